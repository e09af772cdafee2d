// The one way work is handed from one thread to another here.
#pragma once

#include <QObject>

#include <deque>
#include <functional>
#include <mutex>

namespace kelvara {

// Calls queued under a mutex and run, in the order queued, on the thread this
// object lives on (see QObject::moveToThread). What a call captures is handed
// over with it: taking it out under the same mutex orders everything the
// posting thread did before for the thread that runs it. A queued Qt call
// would order it too, but through locks of Qt's own that ThreadSanitizer
// cannot see in a Qt built without it; here it sees every hand-over.
// The queue wakes its thread with a queued call, one at a time.
class HandoffQueue : public QObject
{
    Q_OBJECT
public:
    using Work = std::function<void()>;

    explicit HandoffQueue(QObject* parent = nullptr);
    ~HandoffQueue() override; // what still waits is dropped

    // From any thread: `work` runs on this object's thread after what was
    // posted before. False, and dropped, once the queue is closed.
    bool post(Work work);
    // From another thread than this object's: runs `work` there and waits
    // until it has run. False, and not run, once the queue is closed.
    bool call(Work work);
    // From another thread than this object's: `last` is the last work to
    // run; what is posted from now on is dropped. Waits until it has run, so
    // that afterwards nothing runs on that thread for this queue any more.
    // Not for a queue whose calls run event loops of their own.
    void close(Work last);
    // On this object's thread: runs what waits now, one call after the
    // other, without waiting for the event loop.
    Q_INVOKABLE void runPending();

private:
    bool enqueue(Work work, bool close);
    bool runAndWait(Work work, bool close);

    std::mutex m_mutex;
    std::deque<Work> m_work;
    // A wake is in the event queue. Never a second one: a wake per call,
    // while the thread was busy and did not get back to its loop, piled up
    // in Qt's list of posted events (70 bytes a call, without end while
    // calls kept coming).
    bool m_wakeQueued = false;
    bool m_closed = false;
};

} // namespace kelvara
