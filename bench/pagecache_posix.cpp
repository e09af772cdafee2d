/*
 * Evicts a file and its -wal and -shm companions page by page advice, and reads resident memory
 * from /proc/self/status.
 */
#include "pagecache.h"

#include <QFile>

#include <fcntl.h>
#include <unistd.h>

bool dropFromPageCache(const QString& path)
{
    bool dropped = true;
    for (const QString& file :
         {path, path + QStringLiteral("-wal"), path + QStringLiteral("-shm")}) {
        const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY);
        if (fd < 0)
            continue; // no log beside it
        // Written pages first, so that all of them can go.
        ::fdatasync(fd);
        // The call stands before `&& dropped`, so one failure does not keep the later files from
        // their turn.
        dropped = ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0 && dropped;
        ::close(fd);
    }
    return dropped;
}

double residentMb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            bool ok = false;
            // "VmRSS:   20480 kB" leaves "20480", which gives 20 MB.
            const double kb = line.mid(6).trimmed().split(' ').value(0).toDouble(&ok);
            return ok ? kb / 1024 : -1;
        }
    }
    return -1;
}
