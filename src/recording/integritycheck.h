// Reads every page of a recording once, for damage, on a thread of its own
// and through a read-only connection of its own: a long recording is checked
// while it is being written, instead of before.
#pragma once

#include <QObject>
#include <QString>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>

struct sqlite3;

namespace kelvara {

class IntegrityCheck : public QObject
{
    Q_OBJECT
public:
    enum class Verdict
    {
        Sound,   // every page read, nothing wrong
        Damaged, // see the reason given
        Stopped, // asked to stop before the end
        Unknown, // could not be read through (not for damage): nothing said
    };

    explicit IntegrityCheck(QObject* parent = nullptr);
    ~IntegrityCheck() override; // stops a check under way

    // Starts reading `path` (a check under way is stopped first).
    void start(const QString& path);
    // Ends a check under way and waits for its thread; finished() is not
    // emitted for it.
    void stop();

    // The check itself, on the calling thread, through an open connection:
    // it ends with Stopped soon after `stopNow()` says so (asked every few
    // milliseconds on another thread; none is started for an empty one).
    // `why` gets SQLite's words, and `code` its result code when the check
    // could not run to its end.
    static Verdict read(sqlite3* db, const std::function<bool()>& stopNow, QString* why,
                        int* code = nullptr);

Q_SIGNALS:
    // The check has read the whole file; on this object's thread.
    void finished(kelvara::IntegrityCheck::Verdict verdict, const QString& why);

private:
    QThread m_thread;
    QObject* m_worker = nullptr; // lives on m_thread
    std::shared_ptr<std::atomic<bool>> m_stop;
};

} // namespace kelvara
