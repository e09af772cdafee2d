#include "core/recorder.h"

#include "core/filelimits.h"

#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace kelvara {

Recorder::Recorder(QObject* parent) : QObject(parent) {}

Recorder::~Recorder()
{
    finish();
}

RecordingFile::OpenResult Recorder::start(const QString& path, const RunInfo& info, QString* error)
{
    finish();
    refuseOversizeWritesQuietly();
    auto lock = std::make_unique<QLockFile>(path + u".lock"_s);
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0)) {
        if (error)
            *error = u"it is in use by another program"_s;
        return RecordingFile::OpenResult::Failed;
    }
    // A connection belongs to the thread that opens it: the writer thread
    // opens the file, starts the run and writes from then on.
    m_file = std::make_unique<RecordingFile>();
    m_path = path;
    m_stopReason.clear();
    m_failed = false;
    m_writer = new QObject;
    m_writer->moveToThread(&m_thread);
    connect(&m_thread, &QThread::finished, m_writer, &QObject::deleteLater);
    m_thread.start();
    auto result = RecordingFile::OpenResult::Failed;
    QString why;
    QMetaObject::invokeMethod(
        m_writer,
        [this, &result, &why, info] {
            result = m_file->open(m_path);
            if (result == RecordingFile::OpenResult::Opened) {
                m_samples = m_file->sampleCount();
                if (!m_file->beginRun(info))
                    result = RecordingFile::OpenResult::Failed;
            }
            why = m_file->error();
        },
        Qt::BlockingQueuedConnection);
    if (result != RecordingFile::OpenResult::Opened) {
        if (error)
            *error = why;
        finish();
        return result;
    }
    m_lock = std::move(lock);
    m_status = Status::Recording;
    Q_EMIT changed();
    return RecordingFile::OpenResult::Opened;
}

void Recorder::record(const Sample& sample)
{
    if (m_status != Status::Recording)
        return;
    QMetaObject::invokeMethod(
        m_writer,
        [this, sample] {
            if (m_failed)
                return;
            QString reason;
            const QFileInfo info(m_path);
            constexpr auto anyWrite = QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther;
            if (!info.exists())
                reason = u"the file was removed"_s;
            else if (!(info.permissions() & anyWrite))
                reason = u"the file was made read-only"_s;
            else if (!m_file->append(sample))
                reason = m_file->error();
            if (!reason.isEmpty()) {
                m_failed = true;
                QMetaObject::invokeMethod(
                    this, [this, reason] { stop(reason); }, Qt::QueuedConnection);
                return;
            }
            ++m_samples;
            Q_EMIT sampleWritten();
            QMetaObject::invokeMethod(this, &Recorder::written, Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

void Recorder::recordEvent(const QString& kind)
{
    if (m_status != Status::Recording)
        return;
    const QDateTime now = QDateTime::currentDateTime();
    QMetaObject::invokeMethod(
        m_writer,
        [this, kind, now] {
            if (!m_failed && !m_file->appendEvent(kind, now)) {
                m_failed = true;
                const QString reason = m_file->error();
                QMetaObject::invokeMethod(
                    this, [this, reason] { stop(reason); }, Qt::QueuedConnection);
            }
        },
        Qt::QueuedConnection);
}

void Recorder::recordPublished(const QString& target, qint64 sampleId)
{
    if (m_status != Status::Recording)
        return;
    QMetaObject::invokeMethod(
        m_writer,
        [this, target, sampleId] {
            // A mark that cannot be kept only means samples sent again later.
            if (!m_failed)
                m_file->setPublishedUpTo(target, sampleId);
        },
        Qt::QueuedConnection);
}

void Recorder::written()
{
    Q_EMIT changed();
}

void Recorder::stop(const QString& reason)
{
    if (m_status != Status::Recording)
        return;
    m_status = Status::Stopped;
    m_stopReason = reason;
    Q_EMIT failed(reason);
    Q_EMIT changed();
}

void Recorder::finish()
{
    if (m_thread.isRunning()) {
        QMetaObject::invokeMethod(
            m_writer,
            [this] {
                if (m_file->isOpen())
                    m_file->endRun();
                m_file->close();
            },
            Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
        m_writer = nullptr;
    }
    m_file.reset();
    m_lock.reset();
    if (m_status == Status::Recording)
        m_status = Status::Off;
}

} // namespace kelvara
