// Where to publish samples, and what one sample looks like as an MQTT
// message: JSON by default, or InfluxDB line protocol for Telegraf.
#pragma once

#include "core/sample.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace kelvara {

enum class MqttFormat
{
    Json,
    Influx,
};

// mqtt://host[:port]/topic-prefix or mqtts://... (TLS).
struct MqttTarget
{
    QString host;
    int port = 1883;
    bool tls = false;
    QString prefix; // without slashes at either end; may hold inner ones

    // "mqtt://host:port/prefix": never holds a user name or password.
    QString displayUrl() const;
    bool operator==(const MqttTarget&) const = default;
};

// Parses a broker URL. A URL with a user name or password in it is refused
// (a password there would be shown and logged with the URL): `error` says
// where to put them instead.
std::optional<MqttTarget> parseMqttUrl(const QString& url, QString* error);

// Whether a station name can be one level of a topic: not empty, no "/",
// "+", "#" or control characters.
bool isValidStationName(const QString& station);
// This computer's host name, as a station name ("station" when it has none
// that is valid).
QString defaultStationName();

// "<prefix>/<station>/<channel>".
QByteArray mqttTopic(const MqttTarget& target, const QString& station, int channel);

// {"time":"2026-12-15T08:14:39.000+01:00","station":"lab-3","channel":3,
//  "type":"K","lo_hi":"Hi","set_point":130,"temperature":134.5,"unit":"C",
//  "status":0}: the numbers as the table shows them ("." decimals), null
// where the table shows no number.
QByteArray jsonPayload(const Sample& sample, const QString& station);
// kelvara,station=lab-3,channel=3,type=K,lo_hi=Hi,unit=C
//   set_point=130,temperature=134.5,status=0i 1765782879000000000
QByteArray influxPayload(const Sample& sample, const QString& station);
QByteArray mqttPayload(MqttFormat format, const Sample& sample, const QString& station);

} // namespace kelvara
