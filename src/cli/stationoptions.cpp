#include "cli/stationoptions.h"

#include "recording/recording.h"

using namespace Qt::StringLiterals;

namespace kelvara {

StationOptions::StationOptions(const QString& portHelp, const QString& recordHelp)
    : m_port(u"port"_s, portHelp, u"name"_s), m_record(u"record"_s, recordHelp, u"file"_s),
      m_noRecord(u"no-record"_s, tr("Record nothing to disk."))
{}

void StationOptions::addPortTo(QCommandLineParser& parser) const
{
    parser.addOption(m_port);
}

void StationOptions::addRecordingTo(QCommandLineParser& parser) const
{
    parser.addOptions({m_record, m_noRecord});
}

std::optional<QString> StationOptions::port(const QCommandLineParser& parser) const
{
    if (!parser.isSet(m_port))
        return std::nullopt;
    return parser.value(m_port);
}

QString StationOptions::recordingProblem(const QCommandLineParser& parser) const
{
    if (parser.isSet(m_record) && parser.isSet(m_noRecord))
        return tr("--record and --no-record exclude each other");
    return {};
}

std::optional<MqttFields> StationOptions::publishingFields(const QCommandLineParser& parser) const
{
    if (!m_mqtt.isSet(parser))
        return std::nullopt;
    return m_mqtt.fields(parser);
}

void StationOptions::fill(const QCommandLineParser& parser, StationConfig& config) const
{
    if (const auto name = port(parser))
        config.port.portName = *name;
    if (parser.isSet(m_record)) {
        config.recording = StationConfig::Recording::File;
        config.recordingPath = parser.value(m_record);
    } else if (parser.isSet(m_noRecord)) {
        config.recording = StationConfig::Recording::None;
        config.recordingPath.clear();
    } else {
        config.recording = StationConfig::Recording::NewInFolder;
        config.recordingPath = defaultRecordingFolder();
    }
}

} // namespace kelvara
