#include "recording/recorder.h"

#include "core/filelimits.h"
#include "recording/recordinglock.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>
#include <deque>
#include <optional>
#include <vector>

using namespace Qt::StringLiterals;

namespace kelvara {

namespace {

// Samples that waited are written this many to a transaction: one commit
// each would take an hour for a day's backlog.
constexpr std::size_t BatchSize = 1000;

} // namespace

// The writing side, on the recorder's thread: the file, and what waits for
// it while writing fails.
struct Recorder::Writer
{
    struct Item
    {
        // A tick's samples, written in one transaction; none for an event
        // or an alarm's.
        std::vector<Sample> samples;
        QString event;
        QDateTime time;
        std::optional<RecordedAlarm> alarm;
        std::optional<AuditEvent> audit = {};
    };

    Recorder* owner = nullptr;       // its atomics only, and signals emitted on the owner's thread
    HandoffQueue* toOwner = nullptr; // the owner's m_fromWriter
    QString path;
    RecordingFile file;
    std::deque<Item> pending;
    qint64 pendingSamples = 0;
    qint64 pendingAudit = 0;  // notes, settings, acknowledgements waiting
    qint64 pendingAlarms = 0; // alarm rows and lost/found events waiting
    bool held = false;        // writing failed; tried again
    bool stopped = false;     // for good
    qint64 dropped = 0;       // while held
    QTimer* retryTimer = nullptr;

    // Runs `f` on the owner's thread.
    void post(HandoffQueue::Work f) const { toOwner->post(std::move(f)); }

    void add(Item item)
    {
        if (stopped) {
            if (item.samples.empty())
                qWarning("kelvara: an event after the recording stopped is not written");
            else
                post([o = owner, lost = std::move(item.samples)] {
                    for (const Sample& s : lost)
                        Q_EMIT o->sampleDone(s, false);
                });
            return;
        }
        if (!item.samples.empty()) {
            const auto count = qint64(item.samples.size());
            if (pendingSamples + count > owner->m_heldLimit)
                flush(); // there may be room now
            while (pendingSamples > 0 && pendingSamples + count > owner->m_heldLimit)
                dropOldest();
            pendingSamples += count;
        } else {
            countWaiting(item, 1);
        }
        pending.push_back(std::move(item));
        if (held) {
            owner->m_held = pendingSamples;
            post([o = owner] { Q_EMIT o->changed(); });
        }
        flush();
    }

    void countWaiting(const Item& item, qint64 more)
    {
        if (item.audit)
            pendingAudit += more;
        else if (item.samples.empty())
            pendingAlarms += more;
    }

    bool anythingWaiting() const
    {
        return pendingSamples > 0 || pendingAudit > 0 || pendingAlarms > 0;
    }

    // "12 samples, 1 audit events": what waits, for a message.
    QString waitingText() const
    {
        const QLocale english(QLocale::English);
        QStringList parts;
        if (pendingSamples > 0)
            parts << u"%1 samples"_s.arg(english.toString(pendingSamples));
        if (pendingAudit > 0)
            parts << u"%1 audit events (notes, settings, acknowledgements)"_s.arg(
                english.toString(pendingAudit));
        if (pendingAlarms > 0)
            parts << u"%1 alarm and connection events"_s.arg(english.toString(pendingAlarms));
        return parts.join(u", "_s);
    }

    // Drops the oldest waiting sample; the audit and alarm rows around it
    // stay (they are few, and what a lab reads back).
    void dropOldest()
    {
        const auto item =
            std::ranges::find_if(pending, [](const Item& i) { return !i.samples.empty(); });
        if (item == pending.end())
            return;
        Sample s = std::move(item->samples.front());
        item->samples.erase(item->samples.begin());
        if (item->samples.empty())
            pending.erase(item);
        --pendingSamples;
        if (dropped++ == 0)
            post([o = owner] { Q_EMIT o->droppingHeld(); });
        post([o = owner, s = std::move(s)] { Q_EMIT o->sampleDone(s, false); });
    }

    bool write(const Item& item)
    {
        if (!item.samples.empty())
            return file.appendAll(item.samples);
        if (const auto* t = item.alarm ? std::get_if<AlarmTransition>(&*item.alarm) : nullptr)
            return file.appendAlarm(*t);
        if (const auto* r = item.alarm ? std::get_if<AlarmActionResult>(&*item.alarm) : nullptr)
            return file.appendActionResult(*r);
        if (item.audit)
            return file.appendAudit(*item.audit);
        return file.appendEvent(item.event, item.time);
    }

    // The items of the next transaction: whole ticks, up to BatchSize rows
    // (more only for one tick that has more).
    std::size_t nextBatch() const
    {
        std::size_t items = 0;
        std::size_t rows = 0;
        while (items < pending.size()) {
            const std::size_t more = std::max<std::size_t>(1, pending[items].samples.size());
            if (items > 0 && rows + more > BatchSize)
                break;
            rows += more;
            ++items;
        }
        return items;
    }

    // Writes what waits, oldest first; holds it on a failure.
    void flush()
    {
        if (pending.empty() || stopped)
            return;
        const QFileInfo info(path);
        constexpr auto anyWrite = QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther;
        if (!info.exists())
            return stop(u"the file was removed"_s);
        if (!(info.permissions() & anyWrite))
            return hold(u"the file was made read-only"_s);
        const bool wasHeld = held;
        qint64 written = 0;
        while (!pending.empty()) {
            // One item alone is one transaction already: a tick's samples
            // go in together, so that a crash keeps all of them or none.
            const std::size_t n = nextBatch();
            const bool ok = n == 1 ? write(pending.front()) : file.transaction([&] {
                for (std::size_t i = 0; i < n; ++i) {
                    if (!write(pending[i]))
                        return false;
                }
                return true;
            });
            if (!ok) {
                if (file.damaged())
                    return stop(u"damaged: "_s + file.error());
                return hold(file.error());
            }
            QList<Sample> done;
            for (std::size_t i = 0; i < n; ++i) {
                for (Sample& s : pending.front().samples)
                    done.append(std::move(s));
                if (pending.front().samples.empty())
                    countWaiting(pending.front(), -1);
                pending.pop_front();
            }
            pendingSamples -= done.size();
            written += done.size();
            owner->m_samples += done.size();
            if (held)
                owner->m_held = pendingSamples;
            if (!done.isEmpty())
                Q_EMIT owner->sampleWritten();
            post([o = owner, done] {
                for (const Sample& s : done)
                    Q_EMIT o->sampleDone(s, true);
                Q_EMIT o->changed();
            });
        }
        if (!wasHeld)
            return;
        held = false;
        retryTimer->stop();
        owner->m_held = 0;
        post([o = owner, written, lost = std::exchange(dropped, 0)] {
            o->m_status = Status::Recording;
            o->m_stopReason.clear();
            o->m_resumedAt = QDateTime::currentDateTime();
            Q_EMIT o->resumed(written, lost);
            Q_EMIT o->changed();
        });
    }

    void hold(const QString& reason)
    {
        if (held)
            return; // tried again and failed again: said already
        held = true;
        owner->m_held = pendingSamples;
        retryTimer->start(owner->m_retryIntervalMs);
        post([o = owner, reason] {
            o->m_status = Status::Held;
            o->m_stopReason = reason;
            Q_EMIT o->failed(reason);
            Q_EMIT o->changed();
        });
    }

    void stop(const QString& why)
    {
        stopped = true;
        held = false;
        retryTimer->stop();
        const QString reason =
            anythingWaiting()
                ? u"%1; %2 waiting in memory could not be written"_s.arg(why, waitingText())
                : why;
        post([o = owner, reason, lost = takePending()] {
            o->m_status = Status::Stopped;
            o->m_stopReason = reason;
            Q_EMIT o->failed(reason);
            for (const Sample& s : lost)
                Q_EMIT o->sampleDone(s, false);
            Q_EMIT o->changed();
        });
    }

    // The samples that wait, taken out.
    QList<Sample> takePending()
    {
        QList<Sample> out;
        for (Item& item : pending) {
            for (Sample& s : item.samples)
                out.append(std::move(s));
        }
        pending.clear();
        pendingSamples = 0;
        pendingAudit = 0;
        pendingAlarms = 0;
        owner->m_held = 0;
        return out;
    }
};

Recorder::Recorder(QObject* parent) : QObject(parent)
{
    connect(&m_check, &IntegrityCheck::finished, this,
            [this](IntegrityCheck::Verdict verdict, const QString& why) {
                m_checkPending = false;
                if (verdict != IntegrityCheck::Verdict::Damaged || !m_toWriter)
                    return;
                m_toWriter->post([w = m_writer.get(), why] {
                    if (!w->stopped)
                        w->stop(u"damaged: "_s + why);
                });
            });
}

Recorder::~Recorder()
{
    stopWriter();
}

RecordingFile::OpenResult Recorder::start(const QString& path, const RunInfo& info, QString* error)
{
    finish();
    refuseOversizeWrites();
    QString why;
    auto lock = lockRecording(path, &why);
    if (!lock) {
        if (error)
            *error = why;
        return RecordingFile::OpenResult::Failed;
    }
    // A connection belongs to the thread that opens it: the writer thread
    // opens the file, starts the run and writes from then on.
    m_writer = std::make_unique<Writer>();
    m_writer->owner = this;
    m_writer->toOwner = &m_fromWriter;
    m_writer->path = path;
    m_path = path;
    m_stopReason.clear();
    m_resumedAt = {};
    m_held = 0;
    m_toWriter = std::make_shared<HandoffQueue>();
    m_toWriter->moveToThread(&m_thread);
    m_thread.start();
    auto result = RecordingFile::OpenResult::Failed;
    bool checked = false;
    m_toWriter->call([&, w = m_writer.get(), queue = m_toWriter.get()] {
        w->retryTimer = new QTimer(queue);
        QObject::connect(w->retryTimer, &QTimer::timeout, queue, [w] { w->flush(); });
        // A damaged file is refused before anything is written to it when
        // reading it through is quick; a long one is read while written,
        // and recording stops if it is damaged.
        w->file.setCheckBudget(m_checkBudget);
        result = w->file.open(path, false, RecordingFile::Check::Bounded);
        checked = w->file.integrityChecked();
        if (result == RecordingFile::OpenResult::Opened) {
            m_samples = w->file.sampleCount();
            if (!w->file.beginRun(info))
                result = w->file.damaged() ? RecordingFile::OpenResult::Damaged
                                           : RecordingFile::OpenResult::Failed;
        }
        why = w->file.error();
    });
    if (result != RecordingFile::OpenResult::Opened) {
        if (error)
            *error = why;
        stopWriter();
        return result;
    }
    // Queued first: the samples given meanwhile wait behind it.
    m_toWriter->post([w = m_writer.get(), checked] {
        if (w->file.needsUpgrade()) {
            // A file that cannot be upgraded is still written; its readers
            // then read it the slow way.
            w->file.upgrade([w](qint64 done, qint64 total) {
                w->post([o = w->owner, done, total] { Q_EMIT o->upgradeProgress(done, total); });
                return true;
            });
        }
        // Read through after the upgrade: a reader's snapshot held meanwhile
        // would keep the log from being emptied into the file.
        if (!checked) {
            w->post([o = w->owner, path = w->path] {
                if (o->m_toWriter && o->m_path == path)
                    o->m_check.start(path);
            });
        }
    });
    m_lock = std::move(lock);
    m_status = Status::Recording;
    m_checkPending = !checked;
    Q_EMIT changed();
    return RecordingFile::OpenResult::Opened;
}

void Recorder::record(const Sample& sample)
{
    record(std::span(&sample, 1));
}

void Recorder::record(std::span<const Sample> samples)
{
    if (samples.empty())
        return;
    const auto add = [w = m_writer.get(), tick = std::vector(samples.begin(), samples.end())] {
        w->add({tick, {}, {}, {}});
    };
    if (m_toWriter && m_toWriter->post(add))
        return;
    for (const Sample& sample : samples)
        Q_EMIT sampleDone(sample, false);
}

void Recorder::recordEvent(const QString& kind, const QDateTime& when)
{
    if (m_toWriter)
        m_toWriter->post([w = m_writer.get(), kind, when] { w->add({{}, kind, when, {}}); });
}

void Recorder::recordAlarm(const AlarmTransition& transition)
{
    if (m_toWriter)
        m_toWriter->post([w = m_writer.get(), transition] {
            w->add({{}, {}, {}, RecordedAlarm(transition)});
        });
}

void Recorder::recordActionResult(const AlarmActionResult& result)
{
    if (m_toWriter)
        m_toWriter->post([w = m_writer.get(), result] {
            w->add({{}, {}, {}, RecordedAlarm(result)});
        });
}

void Recorder::recordAudit(const AuditEvent& event)
{
    if (m_toWriter)
        m_toWriter->post([w = m_writer.get(), event] {
            w->add({{}, {}, {}, std::nullopt, event});
        });
}

void Recorder::takeEvent(StationEvent event, const QDateTime& when)
{
    switch (event) {
    case StationEvent::Lost:
        recordEvent(u"lost"_s, when);
        break;
    case StationEvent::Found:
        recordEvent(u"found"_s, when);
        break;
    }
}

Recorder::PublishedMarks Recorder::publishedMarks() const
{
    if (m_status != Status::Recording || !m_toWriter)
        return [](const QString&, qint64) {};
    return [queue = m_toWriter, w = m_writer.get()](const QString& target, qint64 sampleId) {
        queue->post([w, target, sampleId] {
            // A mark that cannot be kept only means samples sent again later.
            if (!w->held && !w->stopped)
                w->file.setPublishedUpTo(target, sampleId);
        });
    };
}

void Recorder::stopWriter()
{
    m_check.stop();
    m_checkPending = false;
    if (m_toWriter) {
        // The last work on the writer's thread: nothing handed to it runs
        // after this.
        m_toWriter->close([w = m_writer.get(), this, stopReason = m_stopReason] {
            w->flush(); // once more: the disk may have room now
            if (w->anythingWaiting()) {
                const QString reason = u"%1 waiting in memory could not be written (%2)"_s.arg(
                    w->waitingText(), w->file.error().isEmpty() ? stopReason : w->file.error());
                w->post([o = this, reason, lost = w->takePending()] {
                    o->m_status = Status::Stopped;
                    o->m_stopReason = reason;
                    Q_EMIT o->failed(reason);
                    for (const Sample& s : lost)
                        Q_EMIT o->sampleDone(s, false);
                });
            }
            delete std::exchange(w->retryTimer, nullptr);
            if (w->file.isOpen() && !w->stopped) {
                AuditEvent ended;
                ended.time = QDateTime::currentDateTime();
                ended.kind = AuditEvent::Kind::RunEnded;
                // Its end is in `run` all the same.
                if (!w->file.appendAudit(ended))
                    qWarning("kelvara: the end of the run is not in its events: %s",
                             qPrintable(w->file.error()));
            }
            if (w->file.isOpen())
                w->file.endRun();
            w->file.close();
        });
        m_thread.quit();
        m_thread.wait();
        // Its thread has ended: deleted here, or by the last publisher that
        // holds it (see publishedMarks()).
        m_toWriter.reset();
    }
    m_writer.reset();
    m_lock.reset();
    if (m_status == Status::Recording || m_status == Status::Held)
        m_status = Status::Off;
}

void Recorder::finish()
{
    stopWriter();
    // What the writer said last reaches this thread's receivers now: the
    // last samples' other sinks before anything else ends.
    m_fromWriter.runPending();
    if (m_status == Status::Recording || m_status == Status::Held)
        m_status = Status::Off;
}

} // namespace kelvara
