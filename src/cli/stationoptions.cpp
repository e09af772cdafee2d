/*
 * Defines the station's command-line options, checks them and copies the results into settings
 * structures. A program first calls the add...To() methods it wants, then parses, then reads;
 * reading an option that was not added makes the parser warn. http() and sampling() return nothing
 * both for an absent option and for a bad one, and tell the two apart through `error`. fill()
 * reports no problems itself, so a caller that wants messages asks recordingProblem() and
 * sampling() with an `error` first.
 */
#include "cli/stationoptions.h"

#include "recording/recording.h"

using namespace Qt::StringLiterals;

namespace kelvara {

// m_sample gets just its name here, because its help needs the program's default, which
// addSamplingTo() brings. The others are complete and are registered as they stand.
StationOptions::StationOptions(const QString& portHelp, const QString& recordHelp,
                               const QString& httpDocument)
    : m_port(u"port"_s, portHelp, u"name"_s), m_record(u"record"_s, recordHelp, u"file"_s),
      m_noRecord(u"no-record"_s, tr("Record nothing to disk.")), m_sample(u"sample"_s),
      m_http(u"http"_s,
             tr("Serve a live page, a JSON API and Prometheus metrics on this port "
                "([ADDRESS:]PORT; without an address on 127.0.0.1 only). See %1.")
                 .arg(httpDocument),
             u"address:port"_s),
      m_httpToken(u"http-token-file"_s,
                  tr("Ask HTTP clients for a token in this file (Authorization: Bearer): one "
                     "a line, NAME:TOKEN, or a token alone."),
                  u"file"_s),
      m_httpCert(u"http-cert"_s, tr("Serve HTTPS with this certificate (PEM)."), u"file"_s),
      m_httpKey(u"http-key"_s, tr("The HTTPS certificate's private key (PEM)."), u"file"_s),
      m_httpHost(u"http-host"_s,
                 tr("Without a token, answer requests for this host name too (the Host header), "
                    "besides 127.0.0.1, localhost, [::1] and the address served; repeatable. "
                    "With a token every name is answered."),
                 u"name"_s),
      m_httpAllowAcknowledge(u"http-allow-acknowledge"_s,
                             tr("Let HTTP clients with a token acknowledge and shelve alarms and "
                                "add notes, each recorded with the token's name."))
{}

void StationOptions::addHttpTo(QCommandLineParser& parser) const
{
    parser.addOptions(
        {m_http, m_httpToken, m_httpCert, m_httpKey, m_httpHost, m_httpAllowAcknowledge});
}

std::optional<HttpSettings> StationOptions::http(const QCommandLineParser& parser,
                                                 QString* error) const
{
    if (!parser.isSet(m_http)) {
        // An option that depends on the server is refused without it: --http-key key.pem alone
        // gives "--http-key needs --http". The first one found in this order is named.
        for (const QCommandLineOption* o :
             {&m_httpToken, &m_httpCert, &m_httpKey, &m_httpHost, &m_httpAllowAcknowledge}) {
            if (parser.isSet(*o)) {
                *error = tr("--%1 needs --http").arg(o->names().constFirst());
                return std::nullopt;
            }
        }
        return std::nullopt;
    }
    // The option can be present with a blank value, as in --http "", which gets the expected form
    // as its message.
    if (parser.value(m_http).trimmed().isEmpty()) {
        *error = tr("--http takes [ADDRESS:]PORT");
        return std::nullopt;
    }
    QString why;
    // httpSettingsFrom() does the real checking; its reason is passed on with the option's name in
    // front.
    auto settings = httpSettingsFrom(httpFields(parser), &why);
    if (!settings)
        *error = u"--http: "_s + why;
    return settings;
}

HttpFields StationOptions::httpFields(const QCommandLineParser& parser) const
{
    if (!parser.isSet(m_http))
        return {};
    // Filled by position, so the order has to follow HttpFields. values() keeps each --http-host
    // given, where value() would return the last one alone.
    return {parser.value(m_http),      parser.value(m_httpToken),
            parser.value(m_httpCert),  parser.value(m_httpKey),
            parser.values(m_httpHost), parser.isSet(m_httpAllowAcknowledge)};
}

void StationOptions::addSamplingTo(QCommandLineParser& parser, const QString& byDefault) const
{
    // A complete option under m_sample's name. The parser finds options by name, so sampling() can
    // go on asking with m_sample, though that object has neither help nor a value name.
    QCommandLineOption option(m_sample.names(),
                              tr("What each tick samples: last (the reading of the last frame "
                                 "received, whichever channel sent it) or every (for each "
                                 "channel, its latest reading since its sample before; a channel "
                                 "without a new frame is not sampled again). Default: %1.")
                                  .arg(byDefault),
                              u"last|every"_s);
    parser.addOption(option);
}

std::optional<SamplingMode> StationOptions::sampling(const QCommandLineParser& parser,
                                                     QString* error) const
{
    if (!parser.isSet(m_sample))
        return std::nullopt;
    const auto mode = samplingModeNamed(parser.value(m_sample));
    // `error` may be null here, unlike in http(): fill() calls without one.
    if (!mode && error)
        *error = tr("--sample takes last or every");
    return mode;
}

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
    // The parser accepts both together; without this check fill() would let --record win, as it
    // tests that first.
    if (parser.isSet(m_record) && parser.isSet(m_noRecord))
        return tr("--record and --no-record exclude each other");
    return {};
}

std::optional<MqttFields> StationOptions::publishingFields(const QCommandLineParser& parser) const
{
    // False as well in a build without MQTT, so such a build yields nothing here rather than empty
    // fields.
    if (!m_mqtt.isSet(parser))
        return std::nullopt;
    return m_mqtt.fields(parser);
}

void StationOptions::fill(const QCommandLineParser& parser, StationConfig& config) const
{
    if (const auto name = port(parser))
        config.port.portName = *name;
    // Without --sample, or with a name that is no mode, config.sampling keeps the value it came
    // with.
    if (const auto mode = sampling(parser))
        config.sampling = *mode;
    if (parser.isSet(m_record)) {
        config.recording = StationConfig::Recording::File;
        config.recordingPath = parser.value(m_record);
    } else if (parser.isSet(m_noRecord)) {
        // The path is cleared too, so that one already in `config` does not outlive --no-record.
        config.recording = StationConfig::Recording::None;
        config.recordingPath.clear();
    } else {
        // recordingPath holds a folder in this case and a file in the case of --record;
        // config.recording says which.
        config.recording = StationConfig::Recording::NewInFolder;
        config.recordingPath = defaultRecordingFolder();
    }
}

} // namespace kelvara
