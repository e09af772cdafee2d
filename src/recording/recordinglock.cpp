/*
 * Takes the lock file beside a recording without waiting, and turns a failure into a message for
 * the user. The lock is tried first; its error code, then the state of the folder, decide the
 * wording.
 */
#include "recording/recordinglock.h"

#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace kelvara {

namespace {

QString lockProblem(const QLockFile& lock, const QString& lockPath)
{
    const QFileInfo folder(QFileInfo(lockPath).absolutePath());
    switch (lock.error()) {
    case QLockFile::NoError:
        return {};
    case QLockFile::LockFailedError: {
        qint64 pid = 0;
        QString host, program;
        if (lock.getLockInfo(&pid, &host, &program)) {
            const QString who = program.isEmpty() ? u"process %1"_s.arg(pid)
                                                  : u"%1, process %2"_s.arg(program).arg(pid);
            // Gives, for example, "kelvara, process 4120 on lab2"; the host is left out when
            // empty.
            return u"it is in use by another program (%1%2)"_s.arg(
                who, host.isEmpty() ? QString() : u" on "_s + host);
        }
        return u"it is in use by another program"_s;
    }
    case QLockFile::PermissionError:
        return u"cannot write in %1: permission denied"_s.arg(folder.filePath());
    case QLockFile::UnknownError:
        break;
    }
    // UnknownError names no cause, so the folder is examined. A missing one comes first, since
    // isDir() and isWritable() are false for it too.
    if (!folder.exists())
        return u"the folder %1 does not exist"_s.arg(folder.filePath());
    if (!folder.isDir())
        return u"%1 is not a folder"_s.arg(folder.filePath());
    if (!folder.isWritable())
        return u"cannot write in %1: permission denied"_s.arg(folder.filePath());
    return u"cannot create %1"_s.arg(lockPath);
}

} // namespace

// The caller must keep the result alive: destroying a QLockFile releases it. On failure returns
// null and fills `error`, if given.
std::unique_ptr<QLockFile> lockRecording(const QString& path, QString* error)
{
    const QString lockPath = path + u".lock"_s;
    auto lock = std::make_unique<QLockFile>(lockPath);
    // A lock is stale when its holder is gone, however recent.
    lock->setStaleLockTime(0);
    // Only a lock held elsewhere is worth a removal and a second try.
    if (lock->tryLock(0) || (lock->error() == QLockFile::LockFailedError &&
                             removeAbandonedLock(lockPath) && lock->tryLock(0)))
        return lock;
    if (error)
        *error = lockProblem(*lock, lockPath);
    return nullptr;
}

} // namespace kelvara
