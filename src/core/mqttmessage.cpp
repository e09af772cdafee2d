#include "core/mqttmessage.h"

#include "core/numbers.h"

#include <QSysInfo>
#include <QTimeZone>
#include <QUrl>

#include <cctype>
#include <charconv>
#include <cstdio>

using namespace Qt::StringLiterals;

namespace kelvara {

namespace {

// The text itself when it is a JSON number ("-12.5", "130"), else nothing.
std::optional<std::string_view> jsonNumber(std::string_view text)
{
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
    return t.empty() ? std::optional<std::string_view>(text) : std::nullopt;
}

void appendJsonString(QByteArray& out, std::string_view text)
{
    out += '"';
    for (char c : text) {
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
    const auto number = jsonNumber(text);
    if (number)
        out.append(number->data(), qsizetype(number->size()));
    else
        out += "null";
}

void appendInt(QByteArray& out, qint64 value)
{
    char digits[24];
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
    Q_UNUSED(ec);
    out.append(digits, end - digits);
}

// Line protocol tag keys and values: commas, equals signs and spaces escaped.
void appendInfluxTag(QByteArray& out, const char* key, std::string_view value)
{
    if (value.empty())
        return; // an empty tag value is not allowed: the tag is left out
    out += ',';
    out += key;
    out += '=';
    for (char c : value) {
        if (c == ',' || c == '=' || c == ' ' || c == '\\')
            out += '\\';
        if (c != '\n' && c != '\r')
            out += c;
    }
}

// "2026-12-15T08:14:39.000+01:00": the time in the offset it was taken at.
void appendIsoTime(QByteArray& out, const QDateTime& time)
{
    const int offset = time.offsetFromUtc();
    const qint64 localMs = time.toMSecsSinceEpoch() + qint64(offset) * 1000;
    constexpr qint64 DayMs = 86400000;
    const qint64 days = localMs >= 0 ? localMs / DayMs : (localMs + 1) / DayMs - 1;
    const QDate date = QDate::fromJulianDay(2440588 + days); // 1970-01-01
    const qint64 ms = localMs - days * DayMs;
    const int away = (offset < 0 ? -offset : offset) / 60;
    char text[40];
    const int n = std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02d:%02d",
                                date.year(), date.month(), date.day(), int(ms / 3600000),
                                int(ms / 60000 % 60), int(ms / 1000 % 60), int(ms % 1000),
                                offset < 0 ? '-' : '+', away / 60, away % 60);
    out.append(text, n);
}

int statusOf(const Sample& s)
{
    const auto status = parseWholeNumber(s.Status);
    return status ? int(*status) : 0;
}

} // namespace

QString MqttTarget::displayUrl() const
{
    return u"%1://%2:%3/%4"_s.arg(tls ? u"mqtts"_s : u"mqtt"_s, host).arg(port).arg(prefix);
}

std::optional<MqttTarget> parseMqttUrl(const QString& text, QString* error)
{
    const auto fail = [error](const QString& why) {
        if (error)
            *error = why;
        return std::nullopt;
    };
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
    t.port = url.port(t.tls ? 8883 : 1883);
    if (url.hasQuery() || url.hasFragment())
        return fail(u"the broker address takes no query or fragment"_s);
    QString prefix = url.path();
    while (prefix.startsWith(u'/'))
        prefix.remove(0, 1);
    while (prefix.endsWith(u'/'))
        prefix.chop(1);
    if (prefix.isEmpty())
        return fail(u"the broker address needs a topic prefix: mqtt://host/lab"_s);
    if (prefix.contains(u'+') || prefix.contains(u'#') || prefix.contains(u"//"_s))
        return fail(u"the topic prefix may not hold \"+\", \"#\" or an empty level"_s);
    t.prefix = prefix;
    return t;
}

bool isValidStationName(const QString& station)
{
    if (station.isEmpty() || station.size() > 128)
        return false;
    for (const QChar c : station) {
        if (c == u'/' || c == u'+' || c == u'#' || c.category() == QChar::Other_Control)
            return false;
    }
    return true;
}

QString defaultStationName()
{
    const QString host = QSysInfo::machineHostName();
    return isValidStationName(host) ? host : u"station"_s;
}

QByteArray mqttTopic(const MqttTarget& target, const QString& station, int channel)
{
    QByteArray topic = target.prefix.toUtf8();
    topic += '/';
    topic += station.toUtf8();
    topic += '/';
    appendInt(topic, channel);
    return topic;
}

QByteArray jsonPayload(const Sample& s, const QString& station)
{
    QByteArray out;
    out.reserve(200);
    out += "{\"time\":\"";
    appendIsoTime(out, s.time);
    out += "\",\"station\":";
    appendJsonString(out, station.toStdString());
    out += ",\"channel\":";
    appendInt(out, s.channel);
    out += ",\"type\":";
    appendJsonString(out, s.Type);
    out += ",\"lo_hi\":";
    appendJsonString(out, s.LoHi);
    out += ",\"set_point\":";
    appendNumberOrNull(out, s.SetTemp);
    out += ",\"temperature\":";
    appendNumberOrNull(out, s.ReadTemp);
    out += ",\"unit\":";
    appendJsonString(out, s.Unit);
    out += ",\"status\":";
    appendInt(out, statusOf(s));
    out += '}';
    return out;
}

QByteArray influxPayload(const Sample& s, const QString& station)
{
    QByteArray out = "kelvara";
    out.reserve(160);
    appendInfluxTag(out, "station", station.toStdString());
    appendInfluxTag(out, "channel", std::to_string(s.channel));
    appendInfluxTag(out, "type", s.Type);
    appendInfluxTag(out, "lo_hi", s.LoHi);
    appendInfluxTag(out, "unit", s.Unit);
    out += ' ';
    for (const auto& [name, text] :
         {std::pair{"set_point=", &s.SetTemp}, std::pair{"temperature=", &s.ReadTemp}}) {
        if (const auto number = jsonNumber(*text)) {
            out += name;
            out.append(number->data(), qsizetype(number->size()));
            out += ',';
        }
    }
    out += "status=";
    appendInt(out, statusOf(s));
    out += "i ";
    appendInt(out, s.time.toMSecsSinceEpoch());
    out += "000000";
    return out;
}

QByteArray mqttPayload(MqttFormat format, const Sample& sample, const QString& station)
{
    return format == MqttFormat::Influx ? influxPayload(sample, station)
                                        : jsonPayload(sample, station);
}

} // namespace kelvara
