// The alarm settings dialog: one row of limits per channel, the program run
// on an alarm, and the sound. It starts from the current settings; only OK
// applies them, and only when every cell reads and the alarms make sense.
#pragma once

#include "ui/prompts.h"

#include <QDialog>

#include <optional>

class QCheckBox;
class QLineEdit;
class QPlainTextEdit;
class QSpinBox;
class QTableWidget;

namespace kelvara {

class AlarmSettingsDialog : public QDialog
{
    Q_OBJECT
public:
    // The table's columns, left to right.
    enum Column
    {
        HighHighColumn,
        HighColumn,
        LowColumn,
        LowLowColumn,
        RateColumn,
        SensorFaultColumn,
        StaleColumn,
        DeadbandColumn,
        OnDelayColumn,
        OffDelayColumn,
        LatchingColumn,
        SeverityColumn,
        ActionColumn,
        ColumnCount
    };

    // `prompts` asks for the files of Export and Import, and tells what is
    // wrong with them or with the cells.
    AlarmSettingsDialog(const AlarmSettings& current, Prompts& prompts, QWidget* parent = nullptr);

    // The settings confirmed with OK; the starting ones before that.
    const AlarmSettings& settings() const { return m_settings; }

    QTableWidget* table() const { return m_table; }

    // OK: applies the settings when they read, else says why and stays.
    void accept() override;
    // Writes the shown alarms to a file as JSON.
    void exportFile();
    // Shows the alarms of a JSON file (applied only with OK).
    void importFile();

private:
    void showConfig(const AlarmConfig& config);
    // The alarms as the cells say; nothing, with `problem` and the cell
    // focused, when a cell does not read or the alarms do not make sense.
    std::optional<AlarmConfig> readConfig(QString* problem);

    Prompts& m_prompts;
    AlarmSettings m_settings;
    QTableWidget* m_table;
    QLineEdit* m_program;
    QPlainTextEdit* m_arguments;
    QSpinBox* m_timeout;
    QSpinBox* m_minInterval;
    QCheckBox* m_sound;
};

// A decimal number as a user types it: the locale's decimal separator or
// ".", an optional sign. Nothing for anything else.
std::optional<double> parseUserDecimal(const QString& text, const QLocale& locale);

} // namespace kelvara
