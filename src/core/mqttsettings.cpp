#include "core/mqttsettings.h"

#include "core/channels.h"

#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace kelvara {

bool readMqttPassword(const QString& file, Secret* password, QString* error)
{
    password->reset();
    auto secret = std::make_shared<SecretBuffer>();
    if (!secret->isValid()) {
        if (error)
            *error = u"no memory for the password"_s;
        return false;
    }
    if (!file.isEmpty()) {
        if (!readSecretFile(file, *secret, error)) {
            if (error)
                *error = u"the password file: "_s + *error;
            return false;
        }
    } else if (!readSecretEnvironment("KELVARA_MQTT_PASSWORD", *secret)) {
        if (error)
            *error =
                u"the KELVARA_MQTT_PASSWORD environment variable holds more than %1 bytes"_s.arg(
                    SecretBuffer::Capacity);
        return false;
    }
    if (secret->isEmpty())
        return true;
    // The client library copies it where it cannot be wiped: no dumps from
    // here on.
    keepProcessOutOfDumps();
    *password = std::move(secret);
    return true;
}

std::optional<MqttSettings> mqttSettingsFrom(const MqttFields& f, QString* error)
{
    const auto fail = [error](const QString& why) {
        if (error)
            *error = why;
        return std::nullopt;
    };
    MqttSettings s;
    QString why;
    const auto target = parseMqttUrl(f.url, &why);
    if (!target)
        return fail(why);
    s.target = *target;
    if (f.format == u"influx"_s)
        s.format = MqttFormat::Influx;
    else if (!f.format.isEmpty() && f.format != u"json"_s)
        return fail(u"the message format is json or influx"_s);
    if (!f.station.isEmpty())
        s.station = f.station;
    why = stationNameProblem(s.station, s.format);
    if (!why.isEmpty())
        return fail(why);
    if (mqttTopic(s.target, s.station, ChannelCount).size() > MaxTopicBytes)
        return fail(u"the topics (prefix/station/channel) would be longer than the broker's "
                    "limit of 65,535 bytes"_s);
    s.caFile = f.caFile;
    s.certFile = f.certFile;
    s.keyFile = f.keyFile;
    if ((!s.caFile.isEmpty() || !s.certFile.isEmpty()) && !s.target.tls)
        return fail(u"TLS files need an mqtts:// broker address"_s);
    if (s.certFile.isEmpty() != s.keyFile.isEmpty())
        return fail(u"a client certificate and its key go together"_s);
    for (const QString& file : {s.caFile, s.certFile, s.keyFile}) {
        if (!file.isEmpty() && !QFileInfo(file).isReadable())
            return fail(u"cannot read "_s + file);
    }
    s.user = f.user;
    if (!readMqttPassword(f.passwordFile, &s.password, &why))
        return fail(why);
    if (s.password && s.user.isEmpty())
        return fail(u"a password needs a user name"_s);
    return s;
}

} // namespace kelvara
