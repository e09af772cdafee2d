/*
 * Ties a station's sampling to its recorder, alarm monitor, live state, MQTT publisher and HTTP
 * server. Samples reach the recorder, the alarms and the live state as sinks of the station, while
 * signals bring alarm transitions, setting changes and recording state back here to be recorded,
 * published and shown. Setting changes, notes and handled alarms become audit events that pass
 * through recordAudit. configure() belongs before startRecording(), which writes the settings then
 * in force into the recording; finish() shuts the parts down with the recorder last.
 */
#include "station/stationsetup.h"

#include "core/isotime.h"

#if KELVARA_WITH_MQTT
#include "publish/publishing.h"
#endif

#include "recording/recordedhistory.h"
#include "recording/restore.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTimer>

#include <array>

using namespace Qt::StringLiterals;

namespace kelvara {

#if !KELVARA_WITH_MQTT
// Nothing publishes in a build without MQTT.
class Publishing
{
};
#endif

namespace {

// Serves both sides of a port change and the settings of a new run, so the two can be compared key
// by key.
QJsonObject portSettingsObject(const PortSettings& port)
{
    // The enumerations as the `run` table has them.
    return {{u"port"_s, port.portName},           {u"baud_rate"_s, port.baudRate},
            {u"data_bits"_s, int(port.dataBits)}, {u"stop_bits"_s, int(port.stopBits)},
            {u"parity"_s, int(port.parity)},      {u"flow_control"_s, int(port.flowControl)},
            {u"reconnect"_s, port.reconnect}};
}

// The start of the first run of the recording at `path`, in ms since 1970
// UTC; nothing when it cannot be read.
std::optional<qint64> firstRunStartMs(const QString& path)
{
    RecordingFile file;
    if (file.open(path, true, RecordingFile::Check::Header) != RecordingFile::OpenResult::Opened)
        return std::nullopt;
    // The query runs on the file's own named connection, and false keeps Qt from opening that
    // connection by itself. q is declared after file, so it is destroyed first.
    QSqlQuery q(QSqlDatabase::database(file.connectionName(), false));
    // min() over an empty table still returns one row, holding NULL. Without the isNull test that
    // would read as 0, a start in 1970.
    if (!q.exec(u"SELECT min(started_utc_ms) FROM run"_s) || !q.next() || q.isNull(0))
        return std::nullopt;
    return q.value(0).toLongLong();
}

QString compact(const QJsonObject& object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QString compactAlarms(const AlarmConfig& config)
{
    // The JSON is parsed and written again only to drop its whitespace, so the audit trail gets
    // one compact line.
    return QString::fromUtf8(
        QJsonDocument::fromJson(alarmConfigToJson(config)).toJson(QJsonDocument::Compact));
}

QString compactChannels(const ChannelConfig& config)
{
    return QString::fromUtf8(channelConfigToJson(config, true));
}

// Called only from the MQTT branches; the attribute keeps a build without MQTT from warning about
// an unused function.
[[maybe_unused]] std::array<QString, ChannelCount> channelNames(const ChannelConfig& config)
{
    std::array<QString, ChannelCount> names;
    for (int n = 1; n <= ChannelCount; ++n)
        names[channelIndex(n)] = config.channel(n).name;
    return names;
}

QString millisecondsText(std::chrono::milliseconds ms)
{
    // The C locale writes one minute as 60000, without group separators, whatever the user's
    // locale is.
    return QLocale::c().toString(qint64(ms.count()));
}

HttpActionResult refusal(int status, const QString& why)
{
    return {status, {{u"error"_s, why}}};
}

} // namespace

StationSetup::StationSetup(QObject* parent) : QObject(parent)
{
    // A sample is recorded before any alarm it raises.
    m_station.addSink(&m_recorder);
    m_station.addSink(&m_alarms);
    // Readers of the live state are woken with the tick's alarms in place.
    m_station.addSink(&m_live);
    m_actionRunner.setStationName(defaultStationName());
    connect(&m_alarms, &AlarmMonitor::transitioned, this, &StationSetup::onAlarmTransition);
    connect(&m_station, &Station::sampleTaken, this, &StationSetup::publishEvaluatedAlarms);
    connect(&m_station, &Station::stateChanged, this, [this](Station::State state) {
        // Indexed by the numeric value of Station::State, so the order must follow that
        // enumeration: value 1 gives Sampling. at() throws for a state added there but not here,
        // rather than reading past the end.
        static constexpr std::array states{LiveStationState::Idle, LiveStationState::Sampling,
                                           LiveStationState::Paused, LiveStationState::Waiting};
        m_live.setState(states.at(std::size_t(state)));
    });
    // Counts a dropped frame as bad and a decoded, clear or reset frame as good; another result
    // changes neither count.
    connect(&m_station.link(), &PortLink::frameHandled, this, [this](RxResult result) {
        if (result == RxResult::Dropped)
            m_live.countFrame(false);
        else if (result == RxResult::Decoded || result == RxResult::Clear ||
                 result == RxResult::Reset)
            m_live.countFrame(true);
    });
    connect(&m_recorder, &Recorder::changed, this, &StationSetup::updateLiveRecording);
    connect(&m_alarms, &AlarmMonitor::handled, this, &StationSetup::onAlarmHandled);
    // What changes what is recorded is recorded too.
    connect(&m_station, &Station::intervalChanged, this,
            [this](std::chrono::milliseconds before, std::chrono::milliseconds now) {
                recordSettingChange(u"interval"_s, millisecondsText(before), millisecondsText(now));
                updateLiveStation();
            });
    connect(&m_station, &Station::portSettingsChanged, this,
            [this](const PortSettings& before, const PortSettings& now) {
                recordSettingChange(u"port"_s, compact(portSettingsObject(before)),
                                    compact(portSettingsObject(now)));
            });
    connect(&m_station, &Station::samplingModeChanged, this,
            [this](SamplingMode before, SamplingMode now) {
                recordSettingChange(u"sampling"_s, samplingModeName(before), samplingModeName(now));
            });
    updateLiveStation();
    connect(&m_actionRunner, &AlarmActionRunner::finished, this,
            [this](const AlarmActionResult& result) {
                // Recorded before the signal goes out, so a listener finds the result already
                // handed to the recorder.
                m_recorder.recordActionResult(result);
                Q_EMIT alarmActionFinished(result);
            });
}

StationSetup::~StationSetup()
{
    // The server goes first because its handler calls runHttpAction() on this object. The sinks
    // are then taken off the station in the reverse of the order they were added.
    m_http.reset();
    stopPublishing();
    releaseRecordedTables();
    m_station.removeSink(&m_live);
    m_station.removeSink(&m_alarms);
    m_station.removeSink(&m_recorder);
}

QString StationSetup::applyAlarmConfig(const AlarmConfig& config)
{
    // A config with a problem changes nothing and its description is returned; an empty answer
    // means the config is in force.
    if (QString problem = alarmConfigProblem(config); !problem.isEmpty())
        return problem;
    // A copy, since setConfig() replaces the monitor's config and the audit event below needs the
    // old values.
    const AlarmConfig before = m_alarms.config();
    m_alarms.setConfig(config);
    m_actionRunner.setAction(config.action);
    // Applying an equal config again still sets it but leaves no audit event.
    if (!(before == config))
        recordSettingChange(u"alarms"_s, compactAlarms(before), compactAlarms(config));
    return {};
}

QString StationSetup::applyChannelConfig(const ChannelConfig& config)
{
    if (QString problem = channelConfigProblem(config); !problem.isEmpty())
        return problem;
    const ChannelConfig before = m_station.channelConfig();
    m_station.setChannelConfig(config);
    m_live.setChannels(config);
#if KELVARA_WITH_MQTT
    // A running publisher was given the names when it started, so it must be told of new ones
    // here.
    if (m_publishing)
        m_publishing->setChannelNames(channelNames(config));
#endif
    if (!(before == config))
        recordSettingChange(u"channels"_s, compactChannels(before), compactChannels(config));
    return {};
}

void StationSetup::recordSettingChange(const QString& setting, const QString& oldValue,
                                       const QString& newValue)
{
    recordAudit(settingChange(QDateTime::currentDateTime(), setting, oldValue, newValue));
}

void StationSetup::recordAudit(const AuditEvent& event)
{
    // With recording off the event is dropped and auditRecorded is not emitted, so listeners hear
    // only of events handed to the recorder. While the recording is held or stopped the event is
    // still passed on.
    if (m_recorder.status() == Recorder::Status::Off)
        return;
    m_recorder.recordAudit(event);
    Q_EMIT auditRecorded(event);
}

// An empty answer means the note was taken. The text is checked before the recorder's status, so
// with a bad text and nothing recording it is the text that is reported.
QString StationSetup::addNote(const QDateTime& time, const QString& text, const QString& by)
{
    QString problem;
    const std::optional<QString> note = noteText(text, &problem);
    if (!note)
        return problem;
    // A note taken while the recording is held would be lost if it never
    // resumes: it is refused, as a sample is not.
    if (m_recorder.status() == Recorder::Status::Held)
        return QCoreApplication::translate("StationSetup",
                                           "the recording is held: %1; the note is not taken")
            .arg(m_recorder.stopReason());
    if (m_recorder.status() != Recorder::Status::Recording)
        return QCoreApplication::translate("StationSetup", "nothing is being recorded");
    recordAudit(noteEvent(time, *note, by));
    return {};
}

void StationSetup::onAlarmHandled(const AlarmHandling& handling)
{
    // Shelving is the only action that fills newValue, with the time the shelving ends; for the
    // others the kind, channel and alarm say everything.
    AuditEvent e;
    e.time = handling.time;
    e.channel = handling.channel;
    e.alarm = handling.kind;
    e.by = handling.by;
    switch (handling.action) {
    case AlarmHandling::Action::Acknowledged:
        e.kind = AuditEvent::Kind::AlarmAcknowledged;
        break;
    case AlarmHandling::Action::Shelved: {
        e.kind = AuditEvent::Kind::AlarmShelved;
        QByteArray until;
        appendIsoTime(until, handling.shelvedUntil); // with its offset
        e.newValue = QString::fromLatin1(until);
        break;
    }
    case AlarmHandling::Action::Unshelved:
        e.kind = AuditEvent::Kind::AlarmUnshelved;
        break;
    }
    recordAudit(e);
}

HttpActionResult StationSetup::runHttpAction(const HttpAction& action)
{
    // The clock is read once, so the check that a note is not in the future and the time given to
    // a note without one use the same instant.
    const QDateTime now = QDateTime::currentDateTime();
    // Reads the status after the action has been carried out, so the answer holds the resulting
    // state even if the call left it unchanged.
    const auto alarmAnswer = [&] {
        const AlarmStatus status = m_alarms.status(action.channel, action.alarm);
        return HttpActionResult{200,
                                {{u"channel"_s, action.channel},
                                 {u"kind"_s, alarmKindName(action.alarm)},
                                 {u"state"_s, alarmStateName(status.state)}}};
    };
    const auto alarmIsSet = [&] {
        return m_alarms.config().channel(action.channel).isSet(action.alarm);
    };
    switch (action.kind) {
    case HttpAction::Kind::Acknowledge:
        if (!alarmIsSet())
            return refusal(404, u"that alarm is not set"_s);
        m_alarms.acknowledge(action.channel, action.alarm, now, action.by);
        return alarmAnswer();
    // Unlike the single-alarm actions this needs no alarm to be set, and it answers 200 even when
    // nothing was waiting.
    case HttpAction::Kind::AcknowledgeAll: {
        m_alarms.acknowledgeAll(now, action.by);
        return {200, {{u"acknowledged"_s, true}}};
    }
    case HttpAction::Kind::Shelve:
        if (!alarmIsSet())
            return refusal(404, u"that alarm is not set"_s);
        m_alarms.shelve(action.channel, action.alarm, action.duration, now, action.by);
        return alarmAnswer();
    case HttpAction::Kind::Unshelve:
        if (!alarmIsSet())
            return refusal(404, u"that alarm is not set"_s);
        m_alarms.unshelve(action.channel, action.alarm, now, action.by);
        return alarmAnswer();
    case HttpAction::Kind::Note: {
        // A note belongs to the recording's runs: never before its first
        // one began, nor later than now.
        if (action.timeMs && m_recorder.status() == Recorder::Status::Recording) {
            // With a first run begun at 1000 ms, a note at 999 is refused and one at 1000
            // accepted. If the start cannot be read, only the upper bound applies. Outside the
            // recording status the range is not checked, because addNote() refuses the note
            // anyway.
            const std::optional<qint64> firstMs = firstRunStartMs(m_recordingStart.path);
            if (*action.timeMs > now.toMSecsSinceEpoch() || (firstMs && *action.timeMs < *firstMs))
                return refusal(400, u"\"time_ms\" is a time of the recording's runs, from %1 "
                                    "up to now"_s.arg(firstMs ? QLocale::c().toString(*firstMs)
                                                              : u"its start"_s));
        }
        const QDateTime time = action.timeMs ? QDateTime::fromMSecsSinceEpoch(*action.timeMs) : now;
        // The HTTP status follows the recorder: 503 while the recording is held, as it may resume,
        // and 409 otherwise, be it for the text or because nothing is being recorded.
        if (QString problem = addNote(time, action.text, action.by); !problem.isEmpty())
            return refusal(m_recorder.status() == Recorder::Status::Held ? 503 : 409, problem);
        return {200, {{u"time_ms"_s, time.toMSecsSinceEpoch()}, {u"by"_s, action.by}}};
    }
    }
    // Each case above returns, so this is reached only for a kind the switch does not list.
    return refusal(400, u"nothing is done for that"_s);
}

QString StationSetup::runSettingsJson() const
{
    // The alarm and channel configs arrive as JSON text and are parsed back into objects, so they
    // nest in the result instead of appearing as quoted strings.
    return compact(
        {{u"interval_ms"_s, qint64(m_station.interval().count())},
         {u"port"_s, portSettingsObject(m_station.portSettings())},
         {u"sampling"_s, samplingModeName(m_station.samplingMode())},
         {u"alarms"_s, QJsonDocument::fromJson(alarmConfigToJson(m_alarms.config())).object()},
         {u"channels"_s,
          QJsonDocument::fromJson(channelConfigToJson(m_station.channelConfig())).object()}});
}

void StationSetup::onAlarmTransition(const AlarmTransition& transition)
{
    // Recorded before the action is started, so the action's result, recorded when it finishes,
    // comes after the transition that caused it.
    m_recorder.recordAlarm(transition);
    std::array<AlarmState, ChannelCount> byChannel{};
    // The state of each channel is gathered again although one alarm changed, because setAlarms()
    // is handed the whole picture.
    for (int channel = 1; channel <= ChannelCount; ++channel)
        byChannel[channelIndex(channel)] = m_alarms.channelState(channel);
    m_live.addAlarmTransition(transition);
    m_live.setAlarms(m_alarms.activeAlarms(), byChannel);
    publishAlarms(transition.channel, transition.time);
    const AlarmConfig& config = m_alarms.config();
    // The action needs the channel's own runAction and a program to run. isChannel() comes first
    // so that config.channel() is not asked for a number out of range.
    if (isChannel(transition.channel) && config.channel(transition.channel).runAction &&
        !config.action.program.isEmpty())
        m_actionRunner.run(transition);
}

void StationSetup::publishAlarms(int channel, const QDateTime& when)
{
#if KELVARA_WITH_MQTT
    if (!m_publishing || !isChannel(channel))
        return;
    m_publishing->publishAlarms(channel, m_alarms.activeAlarms(channel), when);
    // Marks the channel as published since the publisher started, so publishEvaluatedAlarms() does
    // not send its state a second time.
    m_alarmsPublished[channelIndex(channel)] = true;
#else
    Q_UNUSED(channel);
    Q_UNUSED(when);
#endif
}

// Runs after each sample but publishes at most once per channel and publisher. If channel 3 is
// evaluated at its first sample, that sample publishes its alarms and the second is skipped; later
// news comes from onAlarmTransition().
void StationSetup::publishEvaluatedAlarms(const Sample& sample)
{
    // After a restart the broker holds what the last run left: a channel's
    // "normal" before its alarms are evaluated could hide an alarm on.
    if (m_publishing && isChannel(sample.channel) &&
        !m_alarmsPublished[channelIndex(sample.channel)] && m_alarms.isEvaluated(sample.channel))
        publishAlarms(sample.channel, sample.time);
}

void StationSetup::configure(const StationConfig& config)
{
    // Before a recording starts, any change signal from these setters ends in recordAudit(), which
    // drops it. The values reach the recording through runSettingsJson() instead.
    m_station.applyPortSettings(config.port);
    m_station.setInterval(config.interval);
    m_station.setSamplingMode(config.sampling);
    updateLiveStation();
    // A server started before startRecording() says the recording asked
    // for is to come, not that nothing is recorded.
    if (config.recording != StationConfig::Recording::None &&
        m_recorder.status() == Recorder::Status::Off)
        showRecordingOpening(
            config.recording == StationConfig::Recording::File ? config.recordingPath : QString());
}

// An empty path gives an empty file name: configure() passes one for a new recording in a folder,
// whose name is chosen only in startRecording().
void StationSetup::showRecordingOpening(const QString& path)
{
    LiveRecording opening;
    opening.status = u"opening"_s;
    opening.file = QFileInfo(path).fileName();
    m_live.setRecording(opening);
}

RecordingStart StationSetup::startRecording(const StationConfig& config)
{
    RecordingStart start;
    switch (config.recording) {
    case StationConfig::Recording::None:
        break;
    case StationConfig::Recording::NewInFolder:
        // mkpath() also succeeds when the folder is already there, so this fails only if it is
        // missing and cannot be made.
        if (!QDir().mkpath(config.recordingPath)) {
            start = {RecordingStart::Problem::NoFolder, config.recordingPath,
                     u"cannot create the folder "_s + config.recordingPath};
            break;
        }
        start.path = newRecordingPath(config.recordingPath, QDateTime::currentDateTime());
        break;
    case StationConfig::Recording::File:
        start.path = config.recordingPath;
        break;
    }
    if (config.recording != StationConfig::Recording::None &&
        start.problem == RecordingStart::Problem::None) {
        // A long recording takes a while to check and open: readers are told
        // it is not ready yet rather than that nothing is recorded.
        showRecordingOpening(start.path);
        QString error;
        const auto result = m_recorder.start(start.path, {m_station.portSettings()}, &error);
        // On failure the reason is kept in start and no RunStarted event is written; the caller
        // has to look at start.problem.
        if (result != RecordingFile::OpenResult::Opened) {
            start.problem = RecordingStart::Problem::CannotOpen;
            start.message = describeOpenResult(result, start.path, error);
        } else {
            AuditEvent started;
            started.time = QDateTime::currentDateTime();
            started.kind = AuditEvent::Kind::RunStarted;
            // The full settings are written once here; later setting changes hold only the old and
            // new value of one setting and can be read against these.
            started.newValue = runSettingsJson();
            recordAudit(started);
        }
    }
    // Stored before the live state is updated, because recordingStatus() looks at this problem
    // first. The update also runs after a failure, so "opening" does not stay on show.
    m_recordingStart = start;
    updateLiveRecording();
    return start;
}

// A problem in the result means that nothing is being recorded. A notice means that the recording
// goes on but its earlier samples could not all be shown.
RecordingStart StationSetup::continueRecording(const QString& path, LiveHistory& history)
{
    StationConfig config;
    config.recording = StationConfig::Recording::File;
    config.recordingPath = path;
    RecordingStart start = startRecording(config);
    if (start.problem != RecordingStart::Problem::None)
        return start;
    // The recorder has the file (and checks a long one for damage while it
    // writes): what the window shows of it is read on a connection of its
    // own, the tables as they are shown.
    RecordingFile earlier;
    auto result = earlier.open(path, true, RecordingFile::Check::Header);
    if (result == RecordingFile::OpenResult::Opened && earlier.needsUpgrade()) {
        // Without what the upgrade adds every read would pass over the whole
        // file: read once the recorder is done with it.
        earlier.close();
        // The file is closed while waiting and opened afresh afterwards. The wait may also end
        // without a finished upgrade, in which case the history is read all the same.
        waitForUpgrade();
        result = earlier.open(path, true, RecordingFile::Check::Header);
    }
    // A failed restore is treated like a failed open, so both give their notice through the branch
    // below.
    if (result == RecordingFile::OpenResult::Opened && !restoreHistory(earlier, history))
        result = RecordingFile::OpenResult::Failed;
    if (result != RecordingFile::OpenResult::Opened) {
        start.notice = describeOpenResult(result, path, earlier.error());
        return start;
    }
    start.notice = showRecordedHistory(history);
    return start;
}

void StationSetup::waitForUpgrade()
{
    // Blocks the caller but keeps handling events, so other slots of this object can run before
    // this returns. The loop is also the context of the connections, which therefore end with it.
    QEventLoop loop;
    // An upgrade that fails says nothing more: given up after a silence.
    QTimer silence;
    // Each progress signal starts the timer again, so it limits the gap between two signals and
    // not the length of the whole upgrade.
    silence.setSingleShot(true);
    silence.setInterval(UpgradeSilenceMs);
    connect(&silence, &QTimer::timeout, &loop, &QEventLoop::quit);
    // done >= total also ends the wait when the total is 0.
    connect(&m_recorder, &Recorder::upgradeProgress, &loop, [&](qint64 done, qint64 total) {
        if (done >= total)
            loop.quit();
        else
            silence.start();
    });
    // If the recording stops or is held there may be no more progress, so the wait ends at once
    // rather than after the silence.
    connect(&m_recorder, &Recorder::changed, &loop, [&] {
        if (m_recorder.status() != Recorder::Status::Recording)
            loop.quit();
    });
    // Started before the loop so that an upgrade which was over before the connections were made
    // still lets the wait end.
    silence.start();
    loop.exec();
}

QString StationSetup::showRecordedHistory(LiveHistory& history)
{
    if (m_recorder.status() != Recorder::Status::Recording)
        return {};
    QString problem = showRecordedTables(history.history(), m_recorder, &history.trends());
    // The cast gives null for a table that is not a recorded one, and such a table is skipped.
    // QPointers are kept because a model may be deleted elsewhere before releaseRecordedTables()
    // runs.
    for (int channel = 1; channel <= ChannelCount; ++channel)
        if (auto* table = qobject_cast<RecordedHistoryModel*>(history.history().table(channel)))
            m_recordedTables.emplace_back(table);
    return problem;
}

// Closes the files the tables read from, even if a view still shows the models. Calling it again
// does nothing, as the list is then empty.
void StationSetup::releaseRecordedTables()
{
    for (const QPointer<RecordedHistoryModel>& table : m_recordedTables)
        if (table)
            table->closeFile();
    m_recordedTables.clear();
}

QString StationSetup::recordingRefusal(const QString& path)
{
    // A path with no file yet is not refused, since there is nothing there that could be the wrong
    // kind of file.
    if (!QFileInfo::exists(path))
        return {};
    // What kind of file it is: a damaged recording is refused when it is
    // opened to be written, which checks every page (once, not twice).
    RecordingFile file;
    const auto result = file.open(path, true, RecordingFile::Check::Header);
    if (result == RecordingFile::OpenResult::Opened)
        return {};
    return describeOpenResult(result, path, file.error());
}

QString StationSetup::startPublishing(const std::optional<MqttSettings>& settings)
{
    // Stopping first lets a second call replace the publisher; a call without settings just stops
    // it.
    stopPublishing();
    if (!settings)
        return {};
#if KELVARA_WITH_MQTT
    m_publishing = std::make_unique<Publishing>(&m_recorder, *settings);
    // The names are set before the publisher becomes a sink, so it has them when its first sample
    // arrives.
    m_publishing->setChannelNames(channelNames(m_station.channelConfig()));
    m_station.addSink(m_publishing.get());
    m_actionRunner.setStationName(settings->station);
    connect(m_publishing.get(), &Publishing::progressed, this, &StationSetup::updateLivePublishing);
    connect(m_publishing.get(), &Publishing::stateChanged, this,
            &StationSetup::updateLivePublishing);
    // A new publisher has sent nothing yet, so each channel's alarms are published again once they
    // are evaluated.
    m_alarmsPublished.fill(false);
    updateLiveStation();
    updateLivePublishing();
    return {};
#else
    return u"built without MQTT"_s;
#endif
}

void StationSetup::stopPublishing()
{
#if KELVARA_WITH_MQTT
    if (!m_publishing)
        return;
    // The station holds a plain pointer to the sink, so it must be removed before reset() destroys
    // it. The update that follows then finds no publisher and clears the live state.
    m_station.removeSink(m_publishing.get());
    m_publishing.reset();
    updateLivePublishing();
#endif
}

QString StationSetup::startHttp(const std::optional<HttpSettings>& settings)
{
    // The old server is destroyed before the new one starts, so the same port can be used again.
    // If the new one fails to start, no server is left running.
    m_http.reset();
    if (!settings)
        return {};
    auto server = std::make_unique<HttpServer>(
        m_live, QByteArrayLiteral(KELVARA_VERSION),
        [this](const HttpAction& action) { return runHttpAction(action); });
    QString error;
    if (!server->start(*settings, &error))
        return error;
    // m_http takes over the server only after it has started, so it does not hold one that failed.
    m_http = std::move(server);
    return {};
}

void StationSetup::updateLiveStation()
{
#if KELVARA_WITH_MQTT
    // While publishing, the live state shows the station name from the MQTT settings, the same one
    // the action runner was given.
    const QString name = m_publishing ? m_publishing->settings().station : defaultStationName();
#else
    const QString name = defaultStationName();
#endif
    m_live.setStation(name, m_station.portSettings().portName, m_station.interval().count());
}

RecordingStatus StationSetup::recordingStatus() const
{
    // A failed start outranks the recorder's status, which could not tell why there is no
    // recording.
    switch (m_recordingStart.problem) {
    case RecordingStart::Problem::None:
        break;
    case RecordingStart::Problem::NoFolder:
        return {tr("Recording stopped: no folder"), m_recordingStart.path};
    case RecordingStart::Problem::CannotOpen:
        return {tr("Recording stopped: cannot open the file"), m_recordingStart.path};
    }
    // The English locale groups digits whatever the user's locale is: 12345 samples show as
    // 12,345.
    const QLocale numbers(QLocale::English);
    switch (m_recorder.status()) {
    case Recorder::Status::Off:
        break;
    case Recorder::Status::Recording: {
        QString text = tr("Recording: %1 samples").arg(numbers.toString(m_recorder.samples()));
        if (const QDateTime resumed = m_recorder.resumedAt(); resumed.isValid())
            text += tr(", resumed %1").arg(resumed.toString(u"HH:mm"_s));
        return {text, m_recorder.path()};
    }
    case Recorder::Status::Held:
        return {tr("Recording held: %1 waiting").arg(numbers.toString(m_recorder.heldSamples())),
                m_recorder.stopReason()};
    case Recorder::Status::Stopped:
        return {tr("Recording stopped: ") + m_recorder.stopReason(), m_recorder.path()};
    }
    return {tr("Recording off"), {}};
}

void StationSetup::updateLiveRecording()
{
    // Indexed by Recorder::Status, so the order must follow that enumeration; at() throws for a
    // value beyond the four.
    static constexpr std::array names{"off", "recording", "held", "stopped"};
    LiveRecording recording;
    recording.status = QString::fromLatin1(names.at(std::size_t(m_recorder.status())));
    recording.file = QFileInfo(m_recorder.path()).fileName();
    if (m_recorder.status() != Recorder::Status::Off)
        recording.path = m_recorder.path();
    recording.text = recordingStatus().text;
    // Only a held or stopped recording has a reason to give; otherwise the field stays empty.
    if (m_recorder.status() == Recorder::Status::Held ||
        m_recorder.status() == Recorder::Status::Stopped)
        recording.reason = m_recorder.stopReason();
    m_live.setSamplesRecorded(m_recorder.samples());
    m_live.setRecording(recording);
}

void StationSetup::updateLivePublishing()
{
#if KELVARA_WITH_MQTT
    if (!m_publishing) {
        m_live.setPublishing(std::nullopt);
        return;
    }
    // The order must follow the publisher's state enumeration, whose value is the index here.
    static constexpr std::array names{"connecting", "connected", "refused", "failed"};
    m_live.setPublishing(
        LivePublishing{QString::fromLatin1(names.at(std::size_t(m_publishing->state()))),
                       m_publishing->statusText()});
    m_live.setSamplesPublished(m_publishing->acknowledgedCount());
#endif
}

void StationSetup::finish()
{
    // The order matters: without the server no more actions come in, and without the port no more
    // samples. The recorder ends last, so what the earlier steps bring up can still reach it. The
    // destructor repeats some of these steps, which do nothing the second time.
    m_http.reset();
    m_station.disconnectPort();
    stopPublishing();
    releaseRecordedTables();
    m_recorder.finish();
}

} // namespace kelvara
