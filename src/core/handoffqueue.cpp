#include "core/handoffqueue.h"

#include <QCoreApplication>
#include <QThread>

#include <condition_variable>

namespace kelvara {

HandoffQueue::HandoffQueue(QObject* parent) : QObject(parent) {}

HandoffQueue::~HandoffQueue() = default;

bool HandoffQueue::post(Work work)
{
    return enqueue(std::move(work), false);
}

bool HandoffQueue::call(Work work)
{
    return runAndWait(std::move(work), false);
}

void HandoffQueue::close(Work last)
{
    runAndWait(std::move(last), true);
}

bool HandoffQueue::enqueue(Work work, bool close)
{
    const std::lock_guard lock(m_mutex);
    if (m_closed)
        return false;
    m_closed = close;
    m_work.push_back(std::move(work));
    if (!m_wakeQueued) {
        m_wakeQueued = true;
        // By name: the call is made and deleted inside Qt, which
        // ThreadSanitizer is told to leave to itself (tests/tsan.supp).
        QMetaObject::invokeMethod(this, "runPending", Qt::QueuedConnection);
    }
    return true;
}

bool HandoffQueue::runAndWait(Work work, bool close)
{
    Q_ASSERT(QThread::currentThread() != thread());
    std::mutex mutex;
    std::condition_variable ran;
    bool done = false;
    const auto runThenSay = [&] {
        work();
        const std::lock_guard lock(mutex);
        done = true;
        ran.notify_one();
    };
    if (!enqueue(runThenSay, close))
        return false;
    std::unique_lock lock(mutex);
    ran.wait(lock, [&] { return done; });
    return true;
}

void HandoffQueue::runPending()
{
    {
        // Called by the wake, or before it came: work posted from now on
        // needs another.
        const std::lock_guard lock(m_mutex);
        m_wakeQueued = false;
    }
    for (;;) {
        Work work;
        bool last = false;
        {
            const std::lock_guard lock(m_mutex);
            if (m_work.empty())
                return;
            work = std::move(m_work.front());
            m_work.pop_front();
            last = m_closed && m_work.empty();
            if (last) {
                // Nothing comes after it: no wake is left behind to touch
                // this queue once close() has returned.
                QCoreApplication::removePostedEvents(this, QEvent::MetaCall);
                m_wakeQueued = false;
            } else if (!m_work.empty() && !m_wakeQueued) {
                // Should `work` run an event loop of its own (a modal
                // dialog), what waits, and what is posted meanwhile, runs
                // there, in order.
                m_wakeQueued = true;
                QMetaObject::invokeMethod(this, "runPending", Qt::QueuedConnection);
            }
        }
        work();
        if (last)
            return;
    }
}

} // namespace kelvara
