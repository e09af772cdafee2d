/*
 * Builds the topics and payloads for an MQTT broker from samples and alarm states, and checks the
 * address, topic prefix and station name that go into them. parseMqttUrl() returns a target whose
 * prefix has passed topicPrefixProblem(). mqttTopic() joins prefix, station and channel without
 * checking them again, so the checks have to come first. mqttPayload() chooses JSON or InfluxDB
 * line protocol for a sample, while alarms are written as JSON. Set points and temperatures arrive
 * as text and are written as numbers only if jsonNumber() accepts them.
 */
#include "core/mqttmessage.h"

#include "core/isotime.h"
#include "device/reading.h"
#include "device/units.h"

#include <QSysInfo>
#include <QTimeZone>
#include <QUrl>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <iterator>
#include <utility>

using namespace Qt::StringLiterals;

namespace kelvara {

namespace {

// The text itself when it is a JSON number ("-12.5", "130"), else nothing.
std::optional<std::string_view> jsonNumber(std::string_view text)
{
    // `t` is eaten from the front: sign, whole digits, fraction, exponent. Only a text used up
    // completely is a number, so "-12.5" passes while "+5", ".5", "5." and "1e" do not.
    std::string_view t = text;
    const auto digits = [&t] {
        std::size_t n = 0;
        while (n < t.size() && std::isdigit(static_cast<unsigned char>(t[n])))
            ++n;
        t.remove_prefix(n);
        return n;
    };
    if (!t.empty() && t.front() == '-')
        t.remove_prefix(1);
    // Looked at before digits() removes it. JSON allows a leading zero only on its own: "0.5"
    // passes, "05" does not.
    const bool leadingZero = !t.empty() && t.front() == '0';
    const std::size_t whole = digits();
    if (whole == 0 || (leadingZero && whole > 1))
        return std::nullopt;
    if (!t.empty() && t.front() == '.') {
        t.remove_prefix(1);
        if (digits() == 0)
            return std::nullopt;
    }
    if (!t.empty() && (t.front() == 'e' || t.front() == 'E')) {
        t.remove_prefix(1);
        if (!t.empty() && (t.front() == '+' || t.front() == '-'))
            t.remove_prefix(1);
        if (digits() == 0)
            return std::nullopt;
    }
    // The result is a view of the caller's characters, so it is valid only as long as they are.
    return t.empty() ? std::optional<std::string_view>(text) : std::nullopt;
}

void appendJsonString(QByteArray& out, std::string_view text)
{
    out += '"';
    for (char c : text) {
        // Where char is signed, a UTF-8 byte such as 0xc3 is negative and would pass for a control
        // character below. As unsigned it is copied unchanged.
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", u);
            out += escape;
        } else {
            out += c;
        }
    }
    out += '"';
}

void appendNumberOrNull(QByteArray& out, std::string_view text)
{
    // An empty text is no number either, which is how mqttAlarmPayload() gets null for a missing
    // value.
    const auto number = jsonNumber(text);
    if (number)
        out.append(number->data(), qsizetype(number->size()));
    else
        out += "null";
}

void appendInt(QByteArray& out, qint64 value)
{
    // The longest qint64 has 20 characters with its sign, so to_chars() cannot run out of room and
    // `ec` needs no check.
    char digits[24];
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
    Q_UNUSED(ec);
    out.append(digits, end - digits);
}

// A tag of a line. An empty tag value is not allowed, and one that cannot be
// written would spoil the line: either leaves the tag out.
void appendInfluxTag(QByteArray& out, const char* key, std::string_view value)
{
    if (value.empty())
        return;
    const auto escaped = influxEscaped(InfluxPart::TagValue, value);
    if (!escaped)
        return;
    // The comma belongs to the tag, so one left out leaves no gap. The key is written unescaped:
    // callers pass fixed names without special characters.
    out += ',';
    out += key;
    out += '=';
    out += *escaped;
}

// "U+000A".
QString codePointName(char32_t c)
{
    // At least four digits, padded with zeros: 0x1f gives "U+001F". toUpper() is there for the hex
    // letters.
    return u"U+%1"_s.arg(uint(c), 4, 16, QChar(u'0')).toUpper();
}

// A character as a reason names it: "\"/\"", or its number when it does not
// show.
QString characterName(char32_t c)
{
    if (c == U' ')
        return u"a space"_s;
    const bool shows = QChar::isPrint(c) && !QChar::isSpace(c);
    return shows ? u"\"%1\""_s.arg(QString::fromUcs4(&c, 1)) : codePointName(c);
}

// What an MQTT client may not send in a topic: the first such character of
// `text`, described, as the end of "may not hold ..."; empty when none.
QString forbiddenInTopic(QStringView text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar unit = text[i];
        char32_t c = unit.unicode();
        // A valid pair is judged as one code point, and its second half is skipped. A half on its
        // own has no UTF-8 form and is refused below.
        if (unit.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(unit, text[i + 1]);
            ++i;
        } else if (unit.isSurrogate()) {
            return u"%1, half of a UTF-16 pair"_s.arg(codePointName(c));
        }
        if (c == 0)
            return u"U+0000 (NUL)"_s;
        if (c < 0x20 || (c >= 0x7f && c <= 0x9f))
            return u"the control character %1"_s.arg(codePointName(c));
        // The mask finds the last two code points of every plane, such as U+FFFE and U+1FFFF.
        if ((c >= 0xfdd0 && c <= 0xfdef) || (c & 0xfffe) == 0xfffe)
            return u"the noncharacter %1"_s.arg(codePointName(c));
        if (c == 0xfffd)
            return u"U+FFFD, which stands for bytes that were not UTF-8"_s;
    }
    return {};
}

// Whether the protocol escapes `c` in that part with a backslash.
bool escapedInInflux(InfluxPart part, char c)
{
    switch (part) {
    case InfluxPart::Measurement:
        return c == ',' || c == ' ';
    case InfluxPart::TagKey:
    case InfluxPart::TagValue:
    case InfluxPart::FieldKey:
        return c == ',' || c == '=' || c == ' ';
    case InfluxPart::FieldString:
        // Inside the quotes of a field string, commas, spaces and equals signs are plain text.
        return c == '"' || c == '\\';
    }
    return false;
}

} // namespace

QString MqttTarget::displayUrl() const
{
    // The prefix is filled in last, so a "%1" within it is not taken for a placeholder.
    return u"%1://%2:%3/%4"_s.arg(tls ? u"mqtts"_s : u"mqtt"_s, host).arg(port).arg(prefix);
}

std::optional<MqttTarget> parseMqttUrl(const QString& text, QString* error)
{
    // `error` may be null, and it is left untouched when parsing succeeds.
    const auto fail = [error](const QString& why) {
        if (error)
            *error = why;
        return std::nullopt;
    };
    // Strict mode makes a malformed address invalid instead of letting QUrl repair it.
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return fail(u"not a broker address: use mqtt://host[:port]/topic-prefix or mqtts://..."_s);
    if (!url.userInfo().isEmpty())
        return fail(u"a user name or password does not belong in the broker address: use "
                    "--mqtt-user, and --mqtt-password-file or the KELVARA_MQTT_PASSWORD "
                    "environment variable"_s);
    MqttTarget t;
    const QString scheme = url.scheme().toLower();
    if (scheme == u"mqtts"_s)
        t.tls = true;
    else if (scheme != u"mqtt"_s)
        return fail(u"the broker address must start with mqtt:// or mqtts://"_s);
    t.host = url.host();
    // The defaults are the standard MQTT ports with and without TLS. They apply only if no port is
    // given, so an explicit ":0" reaches the check below.
    t.port = url.port(t.tls ? 8883 : 1883);
    if (t.port == 0)
        return fail(u"the broker's port is 1 to 65535, not 0"_s);
    if (url.hasQuery() || url.hasFragment())
        return fail(u"the broker address takes no query (\"?\") or fragment (\"#\"): the topic "
                    "prefix may not hold the wildcard \"#\""_s);
    // Decoded as the broker would see it: "%00" is a NUL, "%2B" a "+", and
    // bytes that are not UTF-8 stand out as U+FFFD.
    QString prefix =
        QString::fromUtf8(QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()));
    // Outer slashes go, since mqttTopic() adds its own: "/lab/room/" becomes "lab/room". This
    // comes after decoding, so a "%2F" at either end goes too.
    while (prefix.startsWith(u'/'))
        prefix.remove(0, 1);
    while (prefix.endsWith(u'/'))
        prefix.chop(1);
    if (prefix.isEmpty())
        return fail(u"the broker address needs a topic prefix: mqtt://host/lab"_s);
    const QString problem = topicPrefixProblem(prefix);
    if (!problem.isEmpty())
        return fail(problem);
    t.prefix = prefix;
    return t;
}

QString topicPrefixProblem(const QString& prefix)
{
    if (prefix.isEmpty())
        return u"the topic prefix is empty"_s;
    if (prefix.startsWith(u'$'))
        return u"the topic prefix may not start with \"$\": such topics are the broker's own"_s;
    for (const QChar wildcard : {u'+', u'#'}) {
        if (prefix.contains(wildcard))
            return u"the topic prefix may not hold the wildcard \"%1\""_s.arg(wildcard);
    }
    if (prefix.contains(u"//"_s))
        return u"the topic prefix may not hold an empty level (\"//\")"_s;
    const QString forbidden = forbiddenInTopic(prefix);
    if (!forbidden.isEmpty())
        return u"the topic prefix may not hold "_s + forbidden;
    // The limit is on UTF-8 bytes, not on characters: "é" counts as two.
    if (prefix.toUtf8().size() > MaxTopicBytes)
        return u"the topic prefix is longer than the broker's limit of 65,535 bytes"_s;
    return {};
}

QString stationNameProblem(const QString& station, MqttFormat format)
{
    if (station.isEmpty())
        return u"the station name is empty"_s;
    // size() counts UTF-16 units, so a character outside the basic plane counts as two.
    if (station.size() > MaxStationNameLength)
        return u"the station name is longer than %1 characters"_s.arg(MaxStationNameLength);
    for (const QChar c : {u'/', u'+', u'#'}) {
        if (station.contains(c))
            return u"the station name may not hold \"%1\": it is one level of the topic"_s.arg(c);
    }
    const QString forbidden = forbiddenInTopic(station);
    if (!forbidden.isEmpty())
        return u"the station name may not hold "_s + forbidden;
    // JSON can escape any backslash, so only line protocol restricts them. The rule is the one
    // influxEscaped() applies: a name that passes here is never dropped as a tag.
    if (format == MqttFormat::Influx) {
        const QByteArray bytes = station.toUtf8();
        // Looking at single bytes is enough, because the characters that need an escape are ASCII.
        // A backslash before a comma, a space or "=" is refused; one before a letter passes.
        for (qsizetype i = 0; i < bytes.size(); ++i) {
            if (bytes[i] != '\\')
                continue;
            if (i + 1 == bytes.size())
                return u"the station name may not end with \"\\\" in InfluxDB line protocol: "
                       "it would escape the separator after it"_s;
            if (escapedInInflux(InfluxPart::TagValue, bytes[i + 1]))
                return u"the station name may not have \"\\\" before %1 in InfluxDB line "
                       "protocol: it would escape the escape"_s.arg(
                           characterName(char32_t(static_cast<unsigned char>(bytes[i + 1]))));
        }
    }
    return {};
}

bool isValidStationName(const QString& station)
{
    return stationNameProblem(station).isEmpty();
}

QString defaultStationName()
{
    const QString host = QSysInfo::machineHostName();
    // A machine whose host name is empty or cannot be a topic level gets the fixed name.
    return isValidStationName(host) ? host : u"station"_s;
}

QByteArray mqttTopic(const MqttTarget& target, const QString& station, int channel)
{
    // Prefix "lab", station "bench" and channel 3 give "lab/bench/3".
    QByteArray topic = target.prefix.toUtf8();
    topic += '/';
    topic += station.toUtf8();
    topic += '/';
    appendInt(topic, channel);
    return topic;
}

QByteArray jsonPayload(const Sample& s, const QString& station, const QString& name)
{
    QByteArray out;
    out.reserve(200);
    out += "{\"time\":\"";
    // The time needs no JSON escaping: it holds only digits and punctuation.
    appendIsoTime(out, s.time);
    out += "\",\"station\":";
    appendJsonString(out, station.toStdString());
    out += ",\"channel\":";
    appendInt(out, s.channel);
    out += ",\"name\":";
    // JSON keeps the key and says null, while influxPayload() leaves the tag out.
    if (name.isEmpty())
        out += "null";
    else
        appendJsonString(out, name.toStdString());
    out += ",\"type\":";
    appendJsonString(out, typeText(s.type));
    out += ",\"lo_hi\":";
    appendJsonString(out, loHiText(s.loHi));
    out += ",\"set_point\":";
    appendNumberOrNull(out, wholeNumberText(s.setPoint));
    out += ",\"temperature\":";
    appendNumberOrNull(out, temperatureText(s.temperature, s.unit));
    out += ",\"unit\":";
    appendJsonString(out, unitLetter(s.unit));
    out += ",\"status\":";
    appendInt(out, s.status);
    out += '}';
    return out;
}

QByteArray influxPayload(const Sample& s, const QString& station, const QString& channelName)
{
    QByteArray out = "kelvara";
    out.reserve(160);
    appendInfluxTag(out, "station", station.toStdString());
    appendInfluxTag(out, "channel", std::to_string(s.channel));
    if (!channelName.isEmpty())
        appendInfluxTag(out, "name", channelName.toStdString());
    appendInfluxTag(out, "type", typeText(s.type));
    appendInfluxTag(out, "lo_hi", loHiText(s.loHi));
    appendInfluxTag(out, "unit", unitLetter(s.unit));
    // The first unescaped space ends the tags; the next one, after the fields, comes before the
    // timestamp.
    out += ' ';
    const std::string setPoint = wholeNumberText(s.setPoint);
    const std::string temperature = temperatureText(s.temperature, s.unit);
    for (const auto& [name, text] :
         {std::pair{"set_point=", &setPoint}, std::pair{"temperature=", &temperature}}) {
        // Line protocol has no null, so a value that is not a number leaves its field out.
        if (const auto number = jsonNumber(*text)) {
            out += name;
            out.append(number->data(), qsizetype(number->size()));
            out += ',';
        }
    }
    // The status is always written and always last. That gives the line the one field it must
    // have, and lets each field before it end with a comma.
    out += "status=";
    appendInt(out, s.status);
    // The "i" marks an integer; without it the value would be stored as a float.
    out += "i ";
    appendInt(out, s.time.toMSecsSinceEpoch());
    // Six zeros turn milliseconds into the nanoseconds of line protocol: 1500 becomes 1500000000.
    out += "000000";
    return out;
}

QByteArray mqttPayload(MqttFormat format, const Sample& sample, const QString& station,
                       const QString& name)
{
    return format == MqttFormat::Influx ? influxPayload(sample, station, name)
                                        : jsonPayload(sample, station, name);
}

QByteArray mqttAlarmTopic(const MqttTarget& target, const QString& station, int channel)
{
    // One level below the channel's own topic, so a subscription to "lab/+/+" gets the samples
    // without the alarms.
    return mqttTopic(target, station, channel) + "/alarm";
}

QByteArray mqttAlarmPayload(int channel, const QList<AlarmStatus>& alarms, const QDateTime& when,
                            const QString& station)
{
    const auto appendName = [](QByteArray& out, const QString& name) {
        appendJsonString(out, name.toStdString());
    };
    const auto appendTime = [](QByteArray& out, const QDateTime& time) {
        // An invalid time becomes null without quotes, so the quotes are added here and not by the
        // caller.
        if (!time.isValid()) {
            out += "null";
            return;
        }
        out += '"';
        appendIsoTime(out, time);
        out += '"';
    };
    const auto appendNumber = [](QByteArray& out, std::optional<double> v) {
        appendNumberOrNull(out, v ? generalFormat(*v) : std::string());
    };
    QByteArray out;
    out.reserve(120 + 200 * alarms.size());
    out += "{\"time\":";
    appendTime(out, when);
    out += ",\"station\":";
    appendName(out, station);
    out += ",\"channel\":";
    appendInt(out, channel);
    out += ",\"state\":";
    // The state of the channel as a whole, picked from all its alarms; each alarm's own state
    // follows in the list.
    appendName(out, alarmStateName(mostImportantAlarmState(alarms)));
    out += ",\"alarms\":[";
    bool first = true;
    for (const AlarmStatus& a : alarms) {
        // exchange() returns the old value, so only the first alarm goes without a comma in front.
        if (!std::exchange(first, false))
            out += ',';
        out += "{\"kind\":";
        appendName(out, alarmKindName(a.kind));
        out += ",\"state\":";
        appendName(out, alarmStateName(a.state));
        out += ",\"severity\":";
        appendName(out, alarmSeverityName(a.severity));
        out += ",\"since\":";
        appendTime(out, a.since);
        out += ",\"value\":";
        appendNumber(out, a.value);
        out += ",\"limit\":";
        appendNumber(out, a.limit);
        out += ",\"unit\":";
        if (a.unit)
            appendJsonString(out, unitLetter(a.unit));
        else
            out += "null";
        // This key is left out, not set to null, unless the alarm is shelved and has a valid end
        // time.
        if (a.state == AlarmState::Shelved && a.shelvedUntil.isValid()) {
            out += ",\"shelved_until\":";
            appendTime(out, a.shelvedUntil);
        }
        out += '}';
    }
    out += "]}";
    return out;
}

// Returns nothing when the text cannot be written in that part at all, and the caller decides what
// to do; appendInfluxTag() drops the tag. An empty text gives empty bytes, not nothing.
std::optional<QByteArray> influxEscaped(InfluxPart part, std::string_view text)
{
    QByteArray out;
    out.reserve(qsizetype(text.size()) + 8);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n')
            return std::nullopt; // the line would end here
        // Outside a field string a backslash has no escape of its own. Before a comma it would run
        // together with the comma's escape, and at the end it would escape the separator that
        // follows.
        if (c == '\\' && part != InfluxPart::FieldString &&
            (i + 1 == text.size() || escapedInInflux(part, text[i + 1])))
            return std::nullopt;
        // As a tag value, "room 1" comes out with a backslash before the space.
        if (escapedInInflux(part, c))
            out += '\\';
        out += c;
    }
    return out;
}

} // namespace kelvara
