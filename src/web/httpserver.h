// The HTTP server: the live page, the JSON API, Prometheus metrics and a
// health check, all from a LiveState. libmicrohttpd runs it on threads of
// its own (one per connection, bounded), so a request never waits for the
// station's thread, nor a tick for a request: the station's state crosses
// over only as copies taken under LiveState's lock. Where the settings allow
// it, a client with a token acknowledges and shelves alarms and adds notes:
// each such action is handed to the thread that made the server through a
// HandoffQueue, and answered once it ran there.
#pragma once

#include "core/alarms.h"
#include "web/httpsettings.h"
#include "web/livestate.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace kelvara {

// What a client asked to be done (POST), checked: a channel 1 to 10, an
// alarm kind, a duration, a note's text; and who asked (the token's name).
struct HttpAction
{
    enum class Kind
    {
        Acknowledge,    // channel, alarm
        AcknowledgeAll, // every alarm waiting for it
        Shelve,         // channel, alarm, duration
        Unshelve,       // channel, alarm
        Note,           // text, at timeMs (none: now)
    };
    Kind kind = Kind::Note;
    int channel = 0;
    AlarmKind alarm = AlarmKind::High;
    std::chrono::seconds duration{0};
    QString text;
    std::optional<qint64> timeMs;
    QString by;
};
// How it went: an HTTP status, and the JSON answered (with a status other
// than 200, {"error": "..."}).
struct HttpActionResult
{
    int status = 200;
    QJsonObject body;
};
// Runs an action on the thread that made the server.
using HttpActionHandler = std::function<HttpActionResult(const HttpAction&)>;

class HttpServer
{
public:
    // The limits a client meets (and HttpSettings' timeouts): one address
    // holds at most an eighth of the connections.
    static constexpr unsigned MaxConnections = 128;
    static constexpr unsigned MaxConnectionsPerAddress = 16;
    static constexpr std::size_t MaxRequestBytes =
        std::size_t(16) * 1024; // request line and headers
    static constexpr double RequestsPerSecond = 50;
    static constexpr double RequestBurst = 200;
    static constexpr int KeepAliveSeconds = 15; // a comment on a quiet stream

    // How long a request waits for its action to have run.
    static constexpr std::chrono::seconds ActionTimeout{10};
    // The largest body of an action's request.
    static constexpr std::size_t MaxActionBytes = 8192;

    // `actions` runs what clients ask for where the settings allow it
    // (HttpSettings::allowActions); none: nothing is allowed.
    HttpServer(LiveState& live, QByteArray version, HttpActionHandler actions = {});
    ~HttpServer(); // stops
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Listens as `settings` say; false with `error` when it cannot.
    bool start(const HttpSettings& settings, QString* error);
    void stop();
    // The port listened on (the one chosen when 0 was asked for).
    quint16 port() const;
    // Where a browser finds the page: "http://127.0.0.1:8080/".
    QString url() const;

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

} // namespace kelvara
