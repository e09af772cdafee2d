// The time a client has for a request's line and headers, whatever it
// trickles: a connection whose request has not all come by its deadline is
// cut, so that clients sending a byte now and then (never idle by the idle
// timeout) cannot hold the server's connections. A thread of its own watches
// the deadlines; libmicrohttpd's threads say when a connection opens, when
// its request has come, when its answer is sent and when it closes.
#pragma once

#include "web/sockets.h"

#include <microhttpd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

namespace kelvara {

// Ends both directions of `socket` (its owner then sees the peer gone and
// closes it); the platform's own call.
void cutSocket(MHD_socket socket);

class RequestDeadlines
{
public:
    RequestDeadlines() = default;
    ~RequestDeadlines() { stop(); }
    RequestDeadlines(const RequestDeadlines&) = delete;
    RequestDeadlines& operator=(const RequestDeadlines&) = delete;

    // Watches, giving every request `limit`.
    void start(std::chrono::milliseconds limit);
    // Stops watching and forgets every connection.
    void stop();

    // A connection on `socket` opened: its first request is due within the
    // limit.
    void opened(const void* connection, MHD_socket socket);
    // Its request's line and headers came: no deadline while it is answered.
    void requestCame(const void* connection);
    // Its answer is sent: the next request is due within the limit.
    void answered(const void* connection);
    // It closes, before its socket is closed: forgotten, so that a socket
    // number used again is never cut.
    void closed(const void* connection);

private:
    struct Connection
    {
        MHD_socket socket = MHD_INVALID_SOCKET;
        std::optional<std::chrono::steady_clock::time_point> due;
    };
    void watch();

    std::chrono::milliseconds m_limit{0};
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::unordered_map<const void*, Connection> m_connections;
    std::thread m_thread;
};

} // namespace kelvara
