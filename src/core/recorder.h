// Writes the samples of a run into a recording on a thread of its own, so
// that waiting for the disk never holds up the window or the tick.
#pragma once

#include "core/recording.h"

#include <QLockFile>
#include <QObject>
#include <QThread>

#include <atomic>
#include <memory>

namespace kelvara {

class Recorder : public QObject
{
    Q_OBJECT
public:
    enum class Status
    {
        Off,       // nothing is recorded
        Recording, // every sample goes to the file
        Stopped,   // recording failed; see stopReason()
    };

    explicit Recorder(QObject* parent = nullptr);
    ~Recorder() override; // ends the run cleanly

    // Opens the recording (creating it, or continuing one) and starts a run.
    // A recording in use by another program is refused.
    RecordingFile::OpenResult start(const QString& path, const RunInfo& info,
                                    QString* error = nullptr);
    // Queues a sample for the file.
    void record(const Sample& sample);
    // Queues a moment of the run ("lost", "found") for the file.
    void recordEvent(const QString& kind);
    // Queues the mark of what a publishing target has acknowledged. Safe to
    // call from another thread while recording.
    void recordPublished(const QString& target, qint64 sampleId);
    // Ends the run and closes the file; waits for every queued sample.
    void finish();

    Status status() const { return m_status; }
    QString path() const { return m_path; }
    qint64 samples() const { return m_samples; } // safe from another thread
    QString stopReason() const { return m_stopReason; }

Q_SIGNALS:
    // The status or the count of samples changed.
    void changed();
    // A sample is in the file. Emitted on the recording's own thread, before
    // changed() is on this object's; samples() counts it already.
    void sampleWritten();
    // Recording stopped on a failure; emitted once.
    void failed(const QString& reason);

private:
    void written();
    void stop(const QString& reason);

    QThread m_thread;
    QObject* m_writer = nullptr;           // lives on m_thread
    std::unique_ptr<RecordingFile> m_file; // used on m_thread only, once started
    std::unique_ptr<QLockFile> m_lock;
    // Read by a publisher on its own thread too.
    std::atomic<Status> m_status = Status::Off;
    QString m_path;
    QString m_stopReason;
    std::atomic<qint64> m_samples = 0;
    std::atomic<bool> m_failed = false;
};

} // namespace kelvara
