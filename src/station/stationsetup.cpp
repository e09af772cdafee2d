#include "station/stationsetup.h"

#if KELVARA_WITH_MQTT
#include "publish/publishing.h"
#endif

#include "recording/restore.h"

#include <QDir>
#include <QFileInfo>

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
    RecordingFile::SkippedRows skipped;
    if (QFileInfo::exists(path)) {
        RecordingFile earlier;
        const auto result = earlier.open(path, true);
        if (result != RecordingFile::OpenResult::Opened)
            return {RecordingStart::Problem::CannotOpen, path,
                    describeOpenResult(result, path, earlier.error())};
        if (!restoreHistory(earlier, history))
            return {RecordingStart::Problem::CannotOpen, path,
                    describeOpenResult(RecordingFile::OpenResult::Failed, path, earlier.error())};
        skipped = earlier.skippedRows();
    }
    StationConfig config;
    config.recording = StationConfig::Recording::File;
    config.recordingPath = path;
    RecordingStart start = startRecording(config);
    start.skipped = skipped;
    return start;
}

QString StationSetup::recordingRefusal(const QString& path)
{
    if (!QFileInfo::exists(path))
        return {};
    RecordingFile file;
    const auto result = file.open(path, true);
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
    m_recorder.finish();
}

} // namespace kelvara
