// Every modal box and dialog the window shows goes through this interface, so
// tests answer them without a modal loop.
#pragma once

#include "core/mqttsettings.h"
#include "device/portlink.h"

#include <QCoreApplication>
#include <QString>

#include <optional>

class QWidget;

namespace kelvara {

// What the setup dialog edits: the port, and where samples are published.
struct SetupChoice
{
    PortSettings port;
    MqttFields publish;
    bool operator==(const SetupChoice&) const = default;
};

class Prompts
{
public:
    virtual ~Prompts() = default;
    // Modal box captioned "Warning!", warning icon, OK.
    virtual void warning(QWidget* parent, const QString& text) = 0;
    // The standard error report: error icon, OK, captioned with the title.
    virtual void errorReport(QWidget* parent, const QString& title, const QString& text) = 0;
    // The setup dialog; nothing when cancelled.
    virtual std::optional<SetupChoice> portSetup(QWidget* parent, const SetupChoice& current) = 0;
    // The save dialog; an empty name when cancelled. `csv` tells whether the
    // CSV filter was chosen.
    virtual QString saveFileName(QWidget* parent, bool* csv) = 0;
    // A question answered Yes (true) or No.
    virtual bool question(QWidget* parent, const QString& text) = 0;
};

// The real boxes and dialogs.
class DialogPrompts : public Prompts
{
    Q_DECLARE_TR_FUNCTIONS(DialogPrompts)

public:
    void warning(QWidget* parent, const QString& text) override;
    void errorReport(QWidget* parent, const QString& title, const QString& text) override;
    std::optional<SetupChoice> portSetup(QWidget* parent, const SetupChoice& current) override;
    QString saveFileName(QWidget* parent, bool* csv) override;
    bool question(QWidget* parent, const QString& text) override;
};

} // namespace kelvara
