// Where to publish samples, and what one sample looks like as an MQTT
// message: JSON by default, or InfluxDB line protocol for Telegraf.
#pragma once

#include "core/alarms.h"
#include "core/sample.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <string_view>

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
// where to put them instead. The path, percent-decoded, is the topic prefix,
// refused as topicPrefixProblem() says.
std::optional<MqttTarget> parseMqttUrl(const QString& text, QString* error);

// The longest topic a broker takes, in bytes of UTF-8.
constexpr qsizetype MaxTopicBytes = 65535;
// The longest station name, in UTF-16 units.
constexpr qsizetype MaxStationNameLength = 128;

// Why `prefix` cannot begin the topics published to, naming the character
// at fault; empty when it can. Refused: nothing, a leading "$" (the
// broker's own topics), the wildcards "+" and "#", an empty level, what an
// MQTT client may not send in a topic (U+0000, control characters U+0001 to
// U+001F and U+007F to U+009F, noncharacters such as U+FFFF, halves of
// UTF-16 pairs, U+FFFD for text that was not UTF-8), more than
// MaxTopicBytes.
QString topicPrefixProblem(const QString& prefix);
// Why `station` cannot name the station in topics and messages of `format`,
// naming the character at fault; empty when it can. Refused: nothing, more
// than MaxStationNameLength, "/", "+", "#", what topicPrefixProblem()
// refuses for a client, and for InfluxDB line protocol a backslash that would
// escape what follows it in a tag value (at the end, or before ",", "=" or
// a space).
QString stationNameProblem(const QString& station, MqttFormat format = MqttFormat::Json);
bool isValidStationName(const QString& station);
// This computer's host name, as a station name ("station" when it has none
// that is valid).
QString defaultStationName();

// "<prefix>/<station>/<channel>".
QByteArray mqttTopic(const MqttTarget& target, const QString& station, int channel);

// {"time":"2026-12-15T08:14:39.000+01:00","station":"lab-3","channel":3,
//  "name":"oven inlet","type":"K","lo_hi":"Hi","set_point":130,
//  "temperature":134.5,"unit":"C","status":0}: the numbers as the table
// shows them ("." decimals), null where the table shows no number; the
// channel's name null where it has none.
QByteArray jsonPayload(const Sample& sample, const QString& station, const QString& name = {});
// kelvara,station=lab-3,channel=3,name=oven\ inlet,type=K,lo_hi=Hi,unit=C
//   set_point=130,temperature=134.5,status=0i 1765782879000000000 (the
// name's tag only where the channel has one)
QByteArray influxPayload(const Sample& sample, const QString& station,
                         const QString& channelName = {});
QByteArray mqttPayload(MqttFormat format, const Sample& sample, const QString& station,
                       const QString& name = {});

// "<prefix>/<station>/<channel>/alarm": the channel's alarms, retained.
QByteArray mqttAlarmTopic(const MqttTarget& target, const QString& station, int channel);

// The alarms of `channel` as they stand at `when`, those not Normal (none:
// all Normal), in the order given:
// {"time":"2026-12-15T08:14:39.000+01:00","station":"lab-3","channel":3,
//  "state":"active_unacknowledged","alarms":[{"kind":"high",
//  "state":"active_unacknowledged","severity":"high",
//  "since":"2026-12-15T08:14:39.000+01:00","value":134.5,"limit":130,
//  "unit":"C"}]}
// "state" is the one that matters most (mostImportantAlarmState(), core/alarms.h); "value",
// "limit" and "unit" are null when the alarm has none; a shelved alarm has
// "shelved_until" too. Numbers are written with "." in every locale.
QByteArray mqttAlarmPayload(int channel, const QList<AlarmStatus>& alarms, const QDateTime& when,
                            const QString& station);
// Of `alarms`, the state that asks most for attention: active and
// unacknowledged, active and acknowledged, cleared and unacknowledged,
// shelved, disabled; Normal when there are none.

// The parts of a line of InfluxDB line protocol that hold text.
enum class InfluxPart
{
    Measurement,
    TagKey,
    TagValue,
    FieldKey,
    FieldString, // without the double quotes around it
};
// `text` as that part of a line, escaped as the line protocol asks:
// commas and spaces in a measurement; commas, equals signs and spaces in tag
// keys, tag values and field keys; double quotes and backslashes in a string
// field. Nothing when it cannot be written: a line break, or outside a string
// field a backslash at the end or before a character escaped there (the
// protocol has no escape for a backslash there, so it would escape the
// escape).
std::optional<QByteArray> influxEscaped(InfluxPart part, std::string_view text);

} // namespace kelvara
