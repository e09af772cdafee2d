// Every modal box and dialog the window shows goes through this interface, so
// tests answer them without a modal loop.
#pragma once

#include "web/httpserver.h"

#include "core/alarms.h"
#include "core/channelconfig.h"
#include "core/mqttsettings.h"
#include "core/station.h"
#include "device/portlink.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace kelvara {

// What the setup dialog edits: the port, where samples are published, the
// web server, and what each tick samples.
struct SetupChoice
{
    PortSettings port;
    MqttFields publish;
    HttpFields http = {};
    QString serving = {}; // where the web server is found now; empty: off
    SamplingMode sampling = SamplingMode::LastFrame;
    bool operator==(const SetupChoice&) const = default;
};

// What the alarm settings dialog edits: the alarms, and whether the window
// beeps while an alarm waits for its acknowledgement.
struct AlarmSettings
{
    AlarmConfig config;
    bool sound = true;
    bool operator==(const AlarmSettings&) const = default;
};

class Prompts
{
public:
    virtual ~Prompts() = default;
    // Modal box captioned "Warning!", warning icon, OK.
    virtual void warning(QWidget* parent, const QString& text) = 0;
    // The standard error report: error icon, OK, captioned with the title.
    virtual void errorReport(QWidget* parent, const QString& title, const QString& text) = 0;
    // The setup dialog; nothing when cancelled. Its "Alarms..." button calls
    // `showAlarms` with the dialog (no button without it).
    virtual std::optional<SetupChoice>
    portSetup(QWidget* parent, const SetupChoice& current,
              const std::function<void(QWidget*)>& showAlarms = {}) = 0;
    // The alarm settings dialog; nothing when cancelled.
    virtual std::optional<AlarmSettings> alarmSettings(QWidget* parent,
                                                       const AlarmSettings& current) = 0;
    // A file of alarm settings to write (`save`) or to read; an empty name
    // when cancelled.
    virtual QString alarmFileName(QWidget* parent, bool save) = 0;
    // The channel settings window; nothing when cancelled.
    virtual std::optional<ChannelConfig> channelSettings(QWidget* parent,
                                                         const ChannelConfig& current) = 0;
    // A file of channel settings to write (`save`) or to read; an empty name
    // when cancelled.
    virtual QString channelFileName(QWidget* parent, bool save) = 0;
    // The save dialog; an empty name when cancelled. `csv` tells whether the
    // CSV filter was chosen.
    virtual QString saveFileName(QWidget* parent, bool* csv) = 0;
    // A question answered Yes (true) or No.
    virtual bool question(QWidget* parent, const QString& text) = 0;
    // The text of a note at `time`; nothing when cancelled (and by default).
    virtual std::optional<QString> noteText(QWidget* parent, const QDateTime& time)
    {
        Q_UNUSED(parent);
        Q_UNUSED(time);
        return std::nullopt;
    }
};

// The real boxes and dialogs.
class DialogPrompts : public Prompts
{
    Q_DECLARE_TR_FUNCTIONS(DialogPrompts)

public:
    void warning(QWidget* parent, const QString& text) override;
    void errorReport(QWidget* parent, const QString& title, const QString& text) override;
    std::optional<SetupChoice> portSetup(QWidget* parent, const SetupChoice& current,
                                         const std::function<void(QWidget*)>& showAlarms) override;
    std::optional<AlarmSettings> alarmSettings(QWidget* parent,
                                               const AlarmSettings& current) override;
    QString alarmFileName(QWidget* parent, bool save) override;
    std::optional<ChannelConfig> channelSettings(QWidget* parent,
                                                 const ChannelConfig& current) override;
    QString channelFileName(QWidget* parent, bool save) override;
    QString saveFileName(QWidget* parent, bool* csv) override;
    std::optional<QString> noteText(QWidget* parent, const QDateTime& time) override;
    bool question(QWidget* parent, const QString& text) override;
};

} // namespace kelvara
