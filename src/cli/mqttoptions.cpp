/*
 * Builds the publishing options with translated help, registers them and reads them back as raw
 * MqttFields or as checked MqttSettings. The same option objects serve for registering and for
 * looking up, so addTo() has to come before parsing and the reading methods after it. settings()
 * has three outcomes: settings, nothing because publishing was not asked for, and nothing with a
 * reason in `error`.
 */
#include "cli/mqttoptions.h"

using namespace Qt::StringLiterals;

namespace kelvara {

// tr() looks its text up right here, so a translator installed after construction does not change
// these help texts.
MqttOptions::MqttOptions()
    : m_url(u"mqtt"_s,
            tr("Publish every sample to this MQTT broker: mqtt://host[:port]/topic-prefix, or "
               "mqtts://... for TLS."),
            u"url"_s),
      m_station(u"station"_s, tr("Station name in topics and messages (default: the host name)."),
                u"name"_s),
      m_format(u"mqtt-format"_s, tr("Message format: json (default) or influx (line protocol)."),
               u"format"_s, u"json"_s),
      m_ca(u"mqtt-ca"_s, tr("TLS: the CA certificate file that signed the broker's."), u"file"_s),
      m_cert(u"mqtt-cert"_s, tr("TLS: a client certificate file."), u"file"_s),
      m_key(u"mqtt-key"_s, tr("TLS: the client certificate's key file."), u"file"_s),
      m_user(u"mqtt-user"_s, tr("User name at the broker."), u"name"_s),
      m_passwordFile(u"mqtt-password-file"_s,
                     tr("Read the broker password from this file (else from the "
                        "KELVARA_MQTT_PASSWORD environment variable)."),
                     u"file"_s)
{}

void MqttOptions::addTo(QCommandLineParser& parser) const
{
    // A build that cannot publish has no publishing options.
    if (KELVARA_WITH_MQTT)
        parser.addOptions(
            {m_url, m_station, m_format, m_ca, m_cert, m_key, m_user, m_passwordFile});
}

MqttFields MqttOptions::fields(const QCommandLineParser& parser) const
{
    // The parser does not know these options in such a build, and asking it for them would bring
    // warnings.
    if (!KELVARA_WITH_MQTT)
        return {};
    return {parser.value(m_url),  parser.value(m_station),     parser.value(m_format),
            parser.value(m_ca),   parser.value(m_cert),        parser.value(m_key),
            parser.value(m_user), parser.value(m_passwordFile)};
}

std::optional<MqttSettings> MqttOptions::settings(const QCommandLineParser& parser,
                                                  QString* error) const
{
    // Writes through `error` without a test, so callers of settings() must pass a valid pointer.
    const auto fail = [error](const QString& why) {
        *error = why;
        return std::nullopt;
    };
    if (!KELVARA_WITH_MQTT)
        return std::nullopt;
    // The other options mean nothing without a broker, so one given alone, such as --mqtt-user, is
    // reported rather than ignored.
    if (!parser.isSet(m_url)) {
        for (const QCommandLineOption* o :
             {&m_station, &m_format, &m_ca, &m_cert, &m_key, &m_user, &m_passwordFile}) {
            if (parser.isSet(*o))
                return fail(tr("--%1 needs --mqtt").arg(o->names().constFirst()));
        }
        return std::nullopt;
    }
    QString why;
    // `why` takes the bare reason, so that the caller's `error` is written on failure alone and
    // with the option's name in front.
    auto s = mqttSettingsFrom(fields(parser), &why);
    if (!s)
        return fail(tr("--mqtt: ") + why);
    return s;
}

} // namespace kelvara
