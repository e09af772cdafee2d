/*
 * Turns a posted JSON body into an HttpAction and judges the headers that come with it. The server
 * asks isActionPath() before it takes a body at all, then checks the origin, the token and the
 * content type, and only then calls parseAction(). Parsing is strict: an unknown key or a bad
 * value refuses the whole request with a text for the client. No state is kept between calls, and
 * the caller fills in who asked.
 */
#include "web/actionrequests.h"

#include "core/channels.h"
#include "recording/auditevent.h"
#include "recording/recording.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <cmath>

using namespace Qt::StringLiterals;

namespace kelvara {

namespace {

// Both isActionPath() and parseAction() go by these; a path known only to the first would have its
// body read and then be refused.
constexpr std::string_view AcknowledgePath = "/api/v1/alarms/acknowledge";
constexpr std::string_view ShelvePath = "/api/v1/alarms/shelve";
constexpr std::string_view UnshelvePath = "/api/v1/alarms/unshelve";
constexpr std::string_view NotesPath = "/api/v1/notes";

// The longest shelving asked for.
constexpr qint64 MaxShelveSeconds = 86'400;

// A JSON number that is a whole number within [min, max].
std::optional<qint64> wholeNumber(const QJsonValue& value, qint64 min, qint64 max)
{
    // A missing key gives an undefined value, which is no double either, so absent and mistyped
    // values are refused alike.
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // The range is checked while still a double, so the cast below cannot overflow. 3.0 passes as
    // 3, 3.5 does not.
    if (!std::isfinite(number) || number != std::floor(number) || number < double(min) ||
        number > double(max))
        return std::nullopt;
    return qint64(number);
}

} // namespace

bool isActionPath(std::string_view path)
{
    return path == AcknowledgePath || path == ShelvePath || path == UnshelvePath ||
           path == NotesPath;
}

std::optional<HttpAction> parseAction(std::string_view path, const QByteArray& body, QString* error)
{
    // Returns nullopt so that a caller can set the error and leave in one statement; `error` is
    // written without a null check, so it must point to a string.
    const auto refuse = [error](const QString& why) {
        *error = why;
        return std::nullopt;
    };
    QJsonParseError parsed{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &parsed);
    if (parsed.error != QJsonParseError::NoError || !document.isObject())
        return refuse(u"the body is not a JSON object"_s);
    const QJsonObject object = document.object();
    // Refusing unknown keys means a misspelt optional key, such as "time_ms", is reported instead
    // of silently dropped.
    const auto takes = [&](const QSet<QString>& keys) {
        for (auto it = object.begin(); it != object.end(); ++it)
            if (!keys.contains(it.key()))
                return refuse(u"\"%1\" is not taken here"_s.arg(it.key())), false;
        return true;
    };
    HttpAction action;
    // Writes to the action only once both channel and kind are valid; on false the error is
    // already set.
    const auto alarmOf = [&]() -> bool {
        const auto channel = wholeNumber(object.value(u"channel"_s), 1, ChannelCount);
        if (!channel)
            return refuse(u"\"channel\" is 1 to 10"_s), false;
        const auto kind = alarmKindFromName(object.value(u"kind"_s).toString());
        if (!kind)
            return refuse(u"\"kind\" is an alarm's (high_high, high, low, low_low, rate_up, "
                          "rate_down, sensor_fault, stale)"_s),
                   false;
        action.channel = int(*channel);
        action.alarm = *kind;
        return true;
    };
    if (path == AcknowledgePath) {
        if (!takes({u"channel"_s, u"kind"_s, u"all"_s}))
            return std::nullopt;
        if (object.contains(u"all"_s)) {
            // {"all": true} passes; {"all": false} and {"all": true, "channel": 3} do not, so a
            // request never names one alarm and all of them.
            if (object.value(u"all"_s) != QJsonValue(true) || object.size() != 1)
                return refuse(u"\"all\" is true, alone"_s);
            action.kind = HttpAction::Kind::AcknowledgeAll;
            return action;
        }
        action.kind = HttpAction::Kind::Acknowledge;
        return alarmOf() ? std::optional(action) : std::nullopt;
    }
    if (path == ShelvePath) {
        if (!takes({u"channel"_s, u"kind"_s, u"duration_s"_s}) || !alarmOf())
            return std::nullopt;
        // The refusal text below spells out MaxShelveSeconds, so the two must change together.
        const auto seconds = wholeNumber(object.value(u"duration_s"_s), 1, MaxShelveSeconds);
        if (!seconds)
            return refuse(u"\"duration_s\" is 1 to 86400 seconds"_s);
        action.kind = HttpAction::Kind::Shelve;
        action.duration = std::chrono::seconds(*seconds);
        return action;
    }
    if (path == UnshelvePath) {
        if (!takes({u"channel"_s, u"kind"_s}) || !alarmOf())
            return std::nullopt;
        action.kind = HttpAction::Kind::Unshelve;
        return action;
    }
    if (path == NotesPath) {
        if (!takes({u"text"_s, u"time_ms"_s}))
            return std::nullopt;
        if (!object.value(u"text"_s).isString())
            return refuse(u"\"text\" is the note's text"_s);
        QString problem;
        const auto text = noteText(object.value(u"text"_s).toString(), &problem);
        if (!text)
            return refuse(problem);
        action.kind = HttpAction::Kind::Note;
        action.text = *text;
        // The time is optional, but a key that is present must be valid: an explicit null is
        // refused, not taken as absent.
        if (object.contains(u"time_ms"_s)) {
            action.timeMs = wholeNumber(object.value(u"time_ms"_s), RecordingFile::EarliestUtcMs,
                                        RecordingFile::LatestUtcMs);
            if (!action.timeMs)
                return refuse(u"\"time_ms\" is a whole number of milliseconds since 1970"_s);
        }
        return action;
    }
    return refuse(u"nothing is done here"_s);
}

bool isJsonType(const char* contentType)
{
    if (!contentType)
        return false;
    // "Application/JSON; charset=utf-8" is cut at the semicolon and lowered to "application/json".
    const QByteArray type = QByteArray(contentType).split(';').constFirst().trimmed().toLower();
    return type == "application/json";
}

bool comesFromOwnPage(const char* origin, const char* secFetchSite, const char* host, bool tls)
{
    if (secFetchSite && QByteArrayView(secFetchSite) != "same-origin")
        return false;
    if (!origin)
        return true;
    // An Origin was sent but there is no Host to hold it against, so it cannot be matched.
    if (!host)
        return false;
    const QByteArray own = QByteArray(tls ? "https://" : "http://") + QByteArray(host).toLower();
    QByteArray given = QByteArray(origin).toLower();
    // The scheme's own port may be left out of either.
    const auto withoutDefaultPort = [tls](QByteArray text) {
        const QByteArray port = tls ? ":443" : ":80";
        if (text.endsWith(port))
            text.chop(port.size());
        return text;
    };
    return withoutDefaultPort(given) == withoutDefaultPort(own);
}

} // namespace kelvara
