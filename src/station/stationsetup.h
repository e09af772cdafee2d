// A station as both programs assemble it: the recorder and the publishing
// attached as its sinks, started as configured.
#pragma once

#include "core/alarmaction.h"
#include "core/alarms.h"
#include "core/mqttsettings.h"
#include "core/sampler.h"
#include "core/station.h"
#include "recording/auditevent.h"
#include "recording/recorder.h"
#include "web/httpserver.h"
#include "web/livestate.h"

#include <QObject>
#include <QPointer>

#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace kelvara {

class Publishing; // publish/publishing.h, where the build publishes
class RecordedHistoryModel;

struct StationConfig
{
    enum class Recording
    {
        None,        // nothing on disk
        NewInFolder, // a new file in `recordingPath`, a folder created as needed
        File,        // the file `recordingPath`: created, or continued
    };
    PortSettings port;
    std::chrono::seconds interval{1};
    // What each tick takes: the window's default; the logger samples every
    // channel unless told otherwise.
    SamplingMode sampling = SamplingMode::LastFrame;
    Recording recording = Recording::None;
    QString recordingPath;
    std::optional<MqttSettings> mqtt; // nothing: no publishing
};

// How starting a recording went.
struct RecordingStart
{
    enum class Problem
    {
        None,
        NoFolder,   // the folder for a new file cannot be created
        CannotOpen, // the file cannot be created or continued
    };
    Problem problem = Problem::None;
    QString path;    // the file, or the folder that cannot be created
    QString message; // why not, for a user
    // Recording, but what the window shows of the recording could not be
    // read from it (the tables then keep their rows in memory): why, for a
    // user.
    QString notice = {};
};

// What the recording does, as a status line shows it: a few words, and a tip
// with the file, or why samples wait or none are written.
struct RecordingStatus
{
    QString text;
    QString tip;
};

class StationSetup : public QObject
{
    Q_OBJECT
public:
    explicit StationSetup(QObject* parent = nullptr);
    // Publishing ends, the port is closed, then the recording.
    ~StationSetup() override;

    Station& station() { return m_station; }
    const Station& station() const { return m_station; }
    const Recorder& recorder() const { return m_recorder; }
    // The recording's status in the window's words ("Recording: 1,234
    // samples"), which the live state passes on too. A recording that could
    // not be started is said to be stopped until the next one starts.
    RecordingStatus recordingStatus() const;
    // The alarms, evaluated on every sample and tick. Each transition is
    // recorded, published where publishing, and runs the action where its
    // channel says so.
    AlarmMonitor& alarms() { return m_alarms; }
    const AlarmMonitor& alarms() const { return m_alarms; }
    // A new alarm configuration for the monitor and the action; returns why
    // it cannot be used (nothing then changes), empty otherwise.
    QString applyAlarmConfig(const AlarmConfig& config);
    // New channel settings: names, colours, what is shown, calibrations,
    // applied from the next tick on and recorded as the setting "channels";
    // returns why they cannot be used (nothing then changes), empty
    // otherwise.
    QString applyChannelConfig(const ChannelConfig& config);
    const ChannelConfig& channelConfig() const { return m_station.channelConfig(); }
    // Records that a setting which changes what is recorded changed, with
    // its old and new value (as text or JSON), as an event of the run:
    // "interval", "port" and "alarms" are recorded so as they change; any
    // other setting with one call. Nothing while not recording.
    void recordSettingChange(const QString& setting, const QString& oldValue,
                             const QString& newValue);
    // Records a note at `time` by `by` (a user's name, a token's). Returns
    // why it cannot be (not recording, a text that is none), for a user;
    // empty when it is recorded.
    QString addNote(const QDateTime& time, const QString& text, const QString& by);
    // Null when not publishing.
    Publishing* publishing() const { return m_publishing.get(); }
    // Whether this build can publish at all.
    static constexpr bool CanPublish = KELVARA_WITH_MQTT;

    // The port settings, the interval and the sampling mode of `config`; a
    // port in use is reopened with the settings, a closed one stays closed.
    void configure(const StationConfig& config);
    // Records every sample from now on as `config` says. The run is
    // described by the station's port settings.
    RecordingStart startRecording(const StationConfig& config);
    // Records into the file `path` from now on: a new one is created, an
    // existing recording continued. `history` then shows the recording:
    // its trend windows as they were, its tables read from the file. A file
    // an older program wrote is upgraded first: the event loop runs
    // meanwhile (see Recorder::upgradeProgress()).
    RecordingStart continueRecording(const QString& path, LiveHistory& history);
    // While recording, the history tables of `history` read their rows from
    // the recording from now on. Returns why they cannot (they then stay in
    // memory); empty otherwise.
    QString showRecordedHistory(LiveHistory& history);
    // Why the existing file `path` cannot be continued as a recording (it is
    // none, or cannot be read); empty when it can, or when there is none.
    // Only its header is read: damage is found when it is continued.
    static QString recordingRefusal(const QString& path);
    // Publishes every sample from now on as `settings` say, in place of any
    // publishing before; nothing: publishing ends. Returns why it cannot
    // (a build without MQTT); empty otherwise.
    QString startPublishing(const std::optional<MqttSettings>& settings);
    // Serves the live page, the API and the metrics as `settings` say, in
    // place of any server before; nothing: no server. Returns why it cannot
    // (nothing is then served); empty otherwise.
    QString startHttp(const std::optional<HttpSettings>& settings);
    // Null when not serving.
    const HttpServer* http() const { return m_http.get(); }
    // Ends the run: sampling stops, publishing ends (its last
    // acknowledgement recorded), and the recording is closed once every
    // sample given to it is done.
    void finish();

Q_SIGNALS:
    // A run of the alarm action ended (also recorded).
    void alarmActionFinished(const kelvara::AlarmActionResult& result);
    // An audit event was handed to the recording: a setting changed, an
    // alarm acknowledged or shelved by someone, a note.
    void auditRecorded(const kelvara::AuditEvent& event);

private:
    void onAlarmTransition(const AlarmTransition& transition);
    void onAlarmHandled(const AlarmHandling& handling);
    void recordAudit(const AuditEvent& event);
    // What a client of the HTTP server asked for, on this object's thread.
    HttpActionResult runHttpAction(const HttpAction& action);
    // The settings a run starts with, as JSON: interval, port, alarms,
    // channels.
    QString runSettingsJson() const;
    // The alarms of `channel`, as they stand at `when`, retained on the
    // broker. Until then the broker keeps what it had (a state an earlier
    // run left there): each channel's goes out at its first transition, or
    // once its alarms have been evaluated (AlarmMonitor::isEvaluated()),
    // whichever comes first.
    void publishAlarms(int channel, const QDateTime& when);
    void publishEvaluatedAlarms(const Sample& sample);
    void stopPublishing();
    // The station's name, port and interval, the recording's and the
    // publishing's status, as the server shows them.
    void updateLiveStation();
    void updateLiveRecording();
    // The live state's recording as being opened (not to be read yet).
    void showRecordingOpening(const QString& path);
    void updateLivePublishing();
    // Runs the event loop until the recorder has upgraded the file it writes
    // (Recorder::upgradeProgress()), or has stopped, or has said nothing for
    // UpgradeSilenceMs.
    void waitForUpgrade();
    static constexpr int UpgradeSilenceMs = 30'000;
    // The tables reading the recording let go of it, before it is closed.
    void releaseRecordedTables();

    Recorder m_recorder;
    RecordingStart m_recordingStart; // how the last recording started
    AlarmMonitor m_alarms;
    AlarmActionRunner m_actionRunner;
    LiveState m_live;
    Station m_station;
    std::unique_ptr<Publishing> m_publishing;
    // The channels whose alarms this publishing has sent.
    std::array<bool, ChannelCount> m_alarmsPublished{};
    std::unique_ptr<HttpServer> m_http;
    std::vector<QPointer<RecordedHistoryModel>> m_recordedTables;
};

} // namespace kelvara
