#include "recording/integritycheck.h"

#include <QFileInfo>

#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

using namespace Qt::StringLiterals;

namespace kelvara {

IntegrityCheck::IntegrityCheck(QObject* parent) : QObject(parent)
{
    m_worker = new QObject;
    m_worker->moveToThread(&m_thread);
    connect(&m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
}

IntegrityCheck::~IntegrityCheck()
{
    stop();
    if (m_thread.isRunning()) {
        m_thread.quit();
        m_thread.wait();
    } else {
        delete m_worker;
    }
}

void IntegrityCheck::start(const QString& path)
{
    stop();
    m_stop = std::make_shared<std::atomic<bool>>(false);
    if (!m_thread.isRunning())
        m_thread.start(QThread::IdlePriority); // sampling and the window come first
    QMetaObject::invokeMethod(
        m_worker,
        [this, path, stop = m_stop] {
            QString why;
            Verdict verdict = Verdict::Unknown;
            // An absolute path, without SQLITE_OPEN_URI: the name is a
            // file's only. Read only, through the log: what the writer has
            // committed is read too.
            const QByteArray name = QFileInfo(path).absoluteFilePath().toUtf8();
            sqlite3* db = nullptr;
            if (!*stop && sqlite3_open_v2(name.constData(), &db, SQLITE_OPEN_READONLY, nullptr) ==
                              SQLITE_OK) {
                // Pages copied into a small cache, not mapped: a mapped file
                // would count whole in the program's resident memory.
                sqlite3_exec(db, "PRAGMA mmap_size=0", nullptr, nullptr, nullptr);
                sqlite3_busy_timeout(db, 1000);
                verdict = read(
                    db, [&stop] { return stop->load(); }, &why);
            }
            sqlite3_close(db);
            // Dropped if this object is gone, or the check was stopped.
            QMetaObject::invokeMethod(
                this,
                [this, verdict, why, stop] {
                    if (*stop || stop != m_stop)
                        return;
                    Q_EMIT finished(verdict, why);
                },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

void IntegrityCheck::stop()
{
    if (!m_stop || !m_thread.isRunning())
        return;
    *m_stop = true;
    // Wait for the thread to take up what was queued and end it: nothing of
    // the stopped check runs afterwards.
    QMetaObject::invokeMethod(
        m_worker, [] {}, Qt::BlockingQueuedConnection);
}

IntegrityCheck::Verdict IntegrityCheck::read(sqlite3* db, const std::function<bool()>& stopNow,
                                             QString* why, int* code)
{
    // SQLite's integrity check is one step of its program, during which no
    // progress handler is asked, but it notices sqlite3_interrupt() from
    // another thread at once. An interrupt is dropped when a statement
    // starts, so it is given again at every look until the check has ended,
    // and never after: a late one would fail the connection's next
    // statement.
    if (stopNow && stopNow())
        return Verdict::Stopped;
    std::mutex mutex;
    std::condition_variable wake;
    bool done = false;
    // Nothing to watch for without a stop: no thread.
    std::optional<std::thread> watch;
    if (stopNow)
        watch.emplace([&] {
            std::unique_lock lock(mutex);
            while (!done) {
                if (stopNow())
                    sqlite3_interrupt(db);
                wake.wait_for(lock, std::chrono::milliseconds(10));
            }
        });
    sqlite3_stmt* statement = nullptr;
    int rc = sqlite3_prepare_v2(db, "PRAGMA quick_check(1)", -1, &statement, nullptr);
    QString verdict;
    if (rc == SQLITE_OK && stopNow && stopNow()) {
        rc = SQLITE_INTERRUPT; // before it began
    } else if (rc == SQLITE_OK) {
        rc = sqlite3_step(statement);
        if (rc == SQLITE_ROW) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
            verdict = QString::fromUtf8(text ? text : "");
        }
    }
    const int primary = rc == SQLITE_INTERRUPT ? rc : sqlite3_errcode(db) & 0xff;
    const QString message = QString::fromUtf8(sqlite3_errmsg(db));
    {
        const std::lock_guard lock(mutex);
        done = true;
    }
    wake.notify_one();
    if (watch)
        watch->join();
    // An interrupt given after the step, before `done`, is dropped by the
    // connection's next statement: none other runs on it now.
    sqlite3_finalize(statement);
    if (rc == SQLITE_ROW) {
        if (verdict == u"ok"_s)
            return Verdict::Sound;
        if (why) // one line: SQLite's report has one per fault
            *why = verdict.simplified();
        return Verdict::Damaged;
    }
    if (code)
        *code = primary;
    if (why)
        *why = message;
    if (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB)
        return Verdict::Damaged;
    return primary == SQLITE_INTERRUPT ? Verdict::Stopped : Verdict::Unknown;
}

} // namespace kelvara
