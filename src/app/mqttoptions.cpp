/*
 * Declares the MQTT options of the command line and turns what the user gave into MqttSettings.
 * addTo() must register them before the parser parses, since fields() and settings() look the
 * values up in that parser by these same option objects. settings() passes the strings that
 * fields() gathers to mqttSettingsFrom() and adds the option's name to its complaint. Without
 * KELVARA_WITH_MQTT nothing is registered or looked up.
 */
#include "app/mqttoptions.h"

using namespace Qt::StringLiterals;

namespace kelvara {

MqttOptions::MqttOptions()
    : m_url(u"mqtt"_s,
            u"Publish every sample to this MQTT broker: mqtt://host[:port]/topic-prefix, or "
            "mqtts://... for TLS."_s,
            u"url"_s),
      m_station(u"station"_s, u"Station name in topics and messages (default: the host name)."_s,
                u"name"_s),
      m_format(u"mqtt-format"_s, u"Message format: json (default) or influx (line protocol)."_s,
               u"format"_s, u"json"_s),
      m_ca(u"mqtt-ca"_s, u"TLS: the CA certificate file that signed the broker's."_s, u"file"_s),
      m_cert(u"mqtt-cert"_s, u"TLS: a client certificate file."_s, u"file"_s),
      m_key(u"mqtt-key"_s, u"TLS: the client certificate's key file."_s, u"file"_s),
      m_user(u"mqtt-user"_s, u"User name at the broker."_s, u"name"_s),
      m_passwordFile(u"mqtt-password-file"_s,
                     u"Read the broker password from this file (else from the "
                     "KELVARA_MQTT_PASSWORD environment variable)."_s,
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
    if (!KELVARA_WITH_MQTT)
        return {};
    // Matched to MqttFields by position, and since each value is a string, the compiler would not
    // notice two swapped. An option not given yields an empty string, except the format, which
    // yields json.
    return {parser.value(m_url),  parser.value(m_station),     parser.value(m_format),
            parser.value(m_ca),   parser.value(m_cert),        parser.value(m_key),
            parser.value(m_user), parser.value(m_passwordFile)};
}

std::optional<MqttSettings> MqttOptions::settings(const QCommandLineParser& parser,
                                                  QString* error) const
{
    const auto fail = [error](const QString& why) {
        *error = why;
        return std::nullopt;
    };
    // Leaves `error` untouched, as does a command line without MQTT options: the caller tells "not
    // wanted" from "wrong" by it.
    if (!KELVARA_WITH_MQTT)
        return std::nullopt;
    if (!parser.isSet(m_url)) {
        // With --station lab but no --mqtt, this reports "--station needs --mqtt"; of several such
        // options the first in this list is named.
        for (const QCommandLineOption* o :
             {&m_station, &m_format, &m_ca, &m_cert, &m_key, &m_user, &m_passwordFile}) {
            if (parser.isSet(*o))
                return fail(u"--%1 needs --mqtt"_s.arg(o->names().constFirst()));
        }
        return std::nullopt;
    }
    QString why;
    auto s = mqttSettingsFrom(fields(parser), &why);
    if (!s)
        return fail(u"--mqtt: "_s + why);
    return s;
}

} // namespace kelvara
