// The channel settings window: per channel its name, colour, whether it is
// shown, and its calibration (an offset or the points of a certificate, the
// certificate's id and due date). It starts from the current settings; only
// OK applies them, and only when every cell reads and the settings make
// sense. Export and Import write and read the JSON file the logger's
// --channels takes.
#pragma once

#include "core/channelconfig.h"
#include "ui/prompts.h"

#include <QDialog>

#include <optional>

class QTableWidget;

namespace kelvara {

class ChannelSettingsWindow : public QDialog
{
    Q_OBJECT
public:
    // The table's columns, left to right.
    enum Column
    {
        NameColumn,
        ColourColumn,
        ShownColumn,
        UnitColumn,
        CorrectionColumn, // an offset ("-0.4"), or points ("0:0.2; 100:99.6")
        CertificateColumn,
        DueColumn,
        ColumnCount
    };

    // `prompts` asks for the files of Export and Import, and tells what is
    // wrong with them or with the cells.
    ChannelSettingsWindow(const ChannelConfig& current, Prompts& prompts,
                          QWidget* parent = nullptr);

    // The settings confirmed with OK; the starting ones before that.
    const ChannelConfig& config() const { return m_config; }
    QTableWidget* table() const { return m_table; }

    // OK: applies the settings when they read, else says why and stays.
    void accept() override;
    // Writes the settings shown to a file as JSON.
    void exportFile();
    // Shows the settings of a JSON file (applied only with OK).
    void importFile();

private:
    void showConfig(const ChannelConfig& config);
    // The settings as the cells say; nothing, with `problem` and the cell
    // focused, when a cell does not read or the settings do not make sense.
    std::optional<ChannelConfig> readConfig(QString* problem);

    Prompts& m_prompts;
    ChannelConfig m_config;
    QTableWidget* m_table;
};

} // namespace kelvara
