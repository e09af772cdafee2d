/*
 * Keeps a due time for each connection and cuts the socket of one that runs past it. The server's
 * threads set or clear that time under the mutex, while one watching thread sleeps until the
 * earliest of them; a new deadline wakes it to work that out again.
 */
#include "web/requestdeadlines.h"

namespace kelvara {

void RequestDeadlines::start(std::chrono::milliseconds limit)
{
    // A std::thread still joinable must not be assigned over, so an earlier watch ends first.
    stop();
    m_limit = limit;
    m_stopping = false;
    m_thread = std::thread([this] { watch(); });
}

void RequestDeadlines::stop()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    // Joined without holding the mutex, which watch() needs to return from its wait.
    if (m_thread.joinable())
        m_thread.join();
    const std::lock_guard lock(m_mutex);
    m_connections.clear();
}

void RequestDeadlines::opened(const void* connection, MHD_socket socket)
{
    {
        const std::lock_guard lock(m_mutex);
        m_connections[connection] = {socket, std::chrono::steady_clock::now() + m_limit};
    }
    m_wake.notify_all();
}

void RequestDeadlines::requestCame(const void* connection)
{
    // Needs no wake: at the old time the watcher finds nothing due and sleeps on.
    const std::lock_guard lock(m_mutex);
    if (const auto it = m_connections.find(connection); it != m_connections.end())
        it->second.due.reset();
}

void RequestDeadlines::answered(const void* connection)
{
    {
        const std::lock_guard lock(m_mutex);
        const auto it = m_connections.find(connection);
        if (it == m_connections.end())
            return;
        it->second.due = std::chrono::steady_clock::now() + m_limit;
    }
    m_wake.notify_all();
}

void RequestDeadlines::closed(const void* connection)
{
    const std::lock_guard lock(m_mutex);
    m_connections.erase(connection);
}

void RequestDeadlines::watch()
{
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        const auto now = std::chrono::steady_clock::now();
        auto next = std::chrono::steady_clock::time_point::max();
        // The mutex stays held while cutting, so closed() cannot finish in between and free the
        // socket number for another connection.
        for (auto& [connection, state] : m_connections) {
            if (!state.due)
                continue;
            if (*state.due <= now) {
                // Cut once: its thread closes it and says so.
                cutSocket(state.socket);
                state.due.reset();
                continue;
            }
            next = std::min(next, *state.due);
        }
        // max() here means that no connection has a deadline: sleep until notified.
        if (next == std::chrono::steady_clock::time_point::max())
            m_wake.wait(lock);
        else
            m_wake.wait_until(lock, next);
    }
}

} // namespace kelvara
