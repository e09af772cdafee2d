// The read-only HTTP server: the live page, the JSON API, Prometheus metrics
// and a health check, all from a LiveState. libmicrohttpd runs it on threads
// of its own (one per connection, bounded), so a request never waits for
// the station's thread, nor a tick for a request: the station's state
// crosses over only as copies taken under LiveState's lock.
#pragma once

#include "web/httpsettings.h"
#include "web/livestate.h"

#include <QByteArray>
#include <QString>

#include <memory>

namespace kelvara {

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

    HttpServer(LiveState& live, QByteArray version);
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
