// Writes the samples of a run into a recording on a thread of its own, so
// that waiting for the disk never holds up the window or the tick.
#pragma once

#include "core/alarms.h"
#include "core/handoffqueue.h"
#include "core/stationsink.h"
#include "recording/integritycheck.h"
#include "recording/recording.h"

#include <QLockFile>
#include <QObject>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>
#include <span>

namespace kelvara {

// A station's sink: samples and the moments of the run go to the file.
// Everything goes to the writer's thread through one HandoffQueue, and what
// the writer has done comes back through another; no member is used on both
// threads but the atomic counts and the status.
class Recorder : public QObject, public StationSink
{
    Q_OBJECT
public:
    enum class Status
    {
        Off,       // nothing is recorded
        Recording, // every sample goes to the file
        Held,      // writing fails (a full disk...): samples wait in memory, tried again
        Stopped,   // recording ended on a failure no retry can mend; see stopReason()
    };

    // Samples that wait in memory while writing fails, at most; the oldest
    // go when there are more (a tick a second: eleven days).
    static constexpr qint64 HeldLimit = 1'000'000;
    // How often writing is tried again while it fails, besides at each sample.
    static constexpr int RetryIntervalMs = 60'000;

    explicit Recorder(QObject* parent = nullptr);
    ~Recorder() override; // ends the run cleanly

    // Opens the recording (creating it, or continuing one) and starts a run.
    // A recording in use by another program is refused, and so is a damaged
    // one when it can be read through within RecordingFile::QuickCheckBudget;
    // a longer one is read through while it is written, and recording stops
    // (failed(), "damaged: ...") if it is damaged.
    RecordingFile::OpenResult start(const QString& path, const RunInfo& info,
                                    QString* error = nullptr);
    // Queues a sample for the file.
    void record(const Sample& sample);
    // Queues a tick's samples for the file, to be written in one
    // transaction: after a crash all of them are in the file, or none.
    void record(std::span<const Sample> samples);
    // Queues a moment of the run ("lost", "found") for the file.
    void recordEvent(const QString& kind, const QDateTime& when = QDateTime::currentDateTime());
    // Queues an alarm's transition, or how a run of the alarm action ended,
    // as an event of the run.
    void recordAlarm(const AlarmTransition& transition);
    void recordActionResult(const AlarmActionResult& result);
    // Queues what a lab audits (a setting changed, an alarm acknowledged, a
    // note...) as an event of the run. The run's end is recorded by the
    // recorder itself when it ends cleanly.
    void recordAudit(const AuditEvent& event);
    void takeSample(const Sample& sample) override { record(sample); }
    void takeSamples(std::span<const Sample> samples) override { record(samples); }
    void takeEvent(StationEvent event, const QDateTime& when) override;
    // Queues the mark of what a publishing target has acknowledged.
    using PublishedMarks = std::function<void(const QString& target, qint64 sampleId)>;
    // Where the marks of this run go, from any thread, for as long as the
    // run lasts (nothing is kept once it has ended). Taken on this object's
    // thread, or on one it waits for.
    PublishedMarks publishedMarks() const;
    // Ends the run and closes the file; waits for every queued sample, and
    // delivers sampleDone() for each before it returns.
    void finish();
    // For tests: how often writing is tried again while it fails, and how
    // many samples wait at most meanwhile.
    void setRetryInterval(int ms) { m_retryIntervalMs = ms; }
    void setHeldLimit(qint64 samples) { m_heldLimit = samples; }
    // For tests: how long start() reads a continued recording for damage
    // before leaving the rest to the check that runs beside the writer.
    void setCheckBudget(std::chrono::milliseconds budget) { m_checkBudget = budget; }
    // Whether that check is to come or still reading.
    bool checkingIntegrity() const { return m_checkPending; }

    Status status() const { return m_status; }
    QString path() const { return m_path; }
    qint64 samples() const { return m_samples; } // safe from another thread
    // Samples waiting in memory while writing fails.
    qint64 heldSamples() const { return m_held; }
    QString stopReason() const { return m_stopReason; }
    // When recording last resumed after a failure; invalid if it never had to.
    QDateTime resumedAt() const { return m_resumedAt; }

Q_SIGNALS:
    // The status or the count of samples changed.
    void changed();
    // A sample is in the file. Emitted on the recording's own thread, before
    // changed() is on this object's; samples() counts it already.
    void sampleWritten();
    // The recorder is done with a sample given to record(): it is in the
    // file (`inFile`: its commit has returned), or it never will be
    // (recording off, stopped, or a held sample dropped). Every sample given
    // comes out once, in the order given, on this object's thread.
    void sampleDone(const kelvara::Sample& sample, bool inFile);
    // Writing failed: the status says whether samples are held and tried
    // again (Held) or recording ended (Stopped). Emitted once per failure.
    void failed(const QString& reason);
    // Writing works again: `written` samples that waited are in the file;
    // `dropped` older ones were dropped meanwhile.
    void resumed(qint64 written, qint64 dropped);
    // HeldLimit samples wait: the oldest are dropped from now on, until
    // writing works again.
    void droppingHeld();
    // A recording written by an older program gets what this program's reads
    // need (see RecordingFile::upgrade()) on the writer's thread once start()
    // has returned, before any sample is written: `done` of `total` samples
    // so far. The last has done == total; none when nothing was missing.
    void upgradeProgress(qint64 done, qint64 total);

private:
    struct Writer;
    void stopWriter();

    QThread m_thread;
    // To the writer: lives on m_thread while it runs; closed when the run ends.
    std::shared_ptr<HandoffQueue> m_toWriter;
    // From the writer: lives on this object's thread.
    HandoffQueue m_fromWriter;
    // Used on m_thread only, once started, by the work handed to it.
    std::unique_ptr<Writer> m_writer;
    std::unique_ptr<QLockFile> m_lock;
    // Reads a continued recording through for damage while it is written,
    // when that was too long to wait for at start().
    IntegrityCheck m_check;
    bool m_checkPending = false;
    std::chrono::milliseconds m_checkBudget = RecordingFile::QuickCheckBudget;
    // Read by a publisher on its own thread too (status()).
    std::atomic<Status> m_status = Status::Off;
    QString m_path;
    QString m_stopReason;
    QDateTime m_resumedAt;
    std::atomic<qint64> m_samples = 0;
    std::atomic<qint64> m_held = 0;
    std::atomic<int> m_retryIntervalMs = RetryIntervalMs;
    std::atomic<qint64> m_heldLimit = HeldLimit;
};

} // namespace kelvara
