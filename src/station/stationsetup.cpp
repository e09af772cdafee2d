#include "station/stationsetup.h"

#if KELVARA_WITH_MQTT
#include "publish/publishing.h"
#endif

#include "recording/recordedhistory.h"
#include "recording/restore.h"

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace kelvara {

#if !KELVARA_WITH_MQTT
// Nothing publishes in a build without MQTT.
class Publishing
{
};
#endif

StationSetup::StationSetup(QObject* parent) : QObject(parent)
{
    m_station.addSink(&m_recorder);
}

StationSetup::~StationSetup()
{
    stopPublishing();
    releaseRecordedTables();
    m_station.removeSink(&m_recorder);
}

void StationSetup::configure(const StationConfig& config)
{
    m_station.applyPortSettings(config.port);
    m_station.setInterval(config.interval);
}

RecordingStart StationSetup::startRecording(const StationConfig& config)
{
    RecordingStart start;
    switch (config.recording) {
    case StationConfig::Recording::None:
        return start;
    case StationConfig::Recording::NewInFolder:
        if (!QDir().mkpath(config.recordingPath))
            return {RecordingStart::Problem::NoFolder, config.recordingPath,
                    u"cannot create the folder "_s + config.recordingPath};
        start.path = newRecordingPath(config.recordingPath, QDateTime::currentDateTime());
        break;
    case StationConfig::Recording::File:
        start.path = config.recordingPath;
        break;
    }
    QString error;
    const auto result = m_recorder.start(start.path, {m_station.portSettings()}, &error);
    if (result != RecordingFile::OpenResult::Opened) {
        start.problem = RecordingStart::Problem::CannotOpen;
        start.message = describeOpenResult(result, start.path, error);
    }
    return start;
}

RecordingStart StationSetup::continueRecording(const QString& path, LiveHistory& history)
{
    StationConfig config;
    config.recording = StationConfig::Recording::File;
    config.recordingPath = path;
    RecordingStart start = startRecording(config);
    if (start.problem != RecordingStart::Problem::None)
        return start;
    // The recorder has checked the file: what the window shows of it is read
    // on a connection of its own, the tables as they are shown.
    RecordingFile earlier;
    auto result = earlier.open(path, true, RecordingFile::Check::Header);
    if (result == RecordingFile::OpenResult::Opened && earlier.needsUpgrade()) {
        // Without what the upgrade adds every read would pass over the whole
        // file: read once the recorder is done with it.
        earlier.close();
        waitForUpgrade();
        result = earlier.open(path, true, RecordingFile::Check::Header);
    }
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
    QEventLoop loop;
    // An upgrade that fails says nothing more: given up after a silence.
    QTimer silence;
    silence.setSingleShot(true);
    silence.setInterval(UpgradeSilenceMs);
    connect(&silence, &QTimer::timeout, &loop, &QEventLoop::quit);
    connect(&m_recorder, &Recorder::upgradeProgress, &loop, [&](qint64 done, qint64 total) {
        if (done >= total)
            loop.quit();
        else
            silence.start();
    });
    connect(&m_recorder, &Recorder::changed, &loop, [&] {
        if (m_recorder.status() != Recorder::Status::Recording)
            loop.quit();
    });
    silence.start();
    loop.exec();
}

QString StationSetup::showRecordedHistory(LiveHistory& history)
{
    if (m_recorder.status() != Recorder::Status::Recording)
        return {};
    QString problem = showRecordedTables(history.history(), m_recorder, &history.trends());
    for (int channel = 1; channel <= ChannelCount; ++channel)
        if (auto* table = qobject_cast<RecordedHistoryModel*>(history.history().table(channel)))
            m_recordedTables.emplace_back(table);
    return problem;
}

void StationSetup::releaseRecordedTables()
{
    for (const QPointer<RecordedHistoryModel>& table : m_recordedTables)
        if (table)
            table->closeFile();
    m_recordedTables.clear();
}

QString StationSetup::recordingRefusal(const QString& path)
{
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
    stopPublishing();
    if (!settings)
        return {};
#if KELVARA_WITH_MQTT
    m_publishing = std::make_unique<Publishing>(&m_recorder, *settings);
    m_station.addSink(m_publishing.get());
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
    m_station.removeSink(m_publishing.get());
    m_publishing.reset();
#endif
}

void StationSetup::finish()
{
    m_station.disconnectPort();
    stopPublishing();
    releaseRecordedTables();
    m_recorder.finish();
}

} // namespace kelvara
