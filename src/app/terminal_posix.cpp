#include "app/terminal.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace kelvara {

bool isTerminal(int fd)
{
    return ::isatty(fd) == 1;
}

bool isJournalStream(int fd)
{
    // "device:inode" of the journal's stream.
    const QByteArray stream = qgetenv("JOURNAL_STREAM");
    const qsizetype colon = stream.indexOf(':');
    if (colon <= 0)
        return false;
    struct stat st
    {
    };
    if (::fstat(fd, &st) != 0)
        return false;
    bool deviceOk = false;
    bool inodeOk = false;
    const qulonglong device = stream.left(colon).toULongLong(&deviceOk);
    const qulonglong inode = stream.mid(colon + 1).toULongLong(&inodeOk);
    return deviceOk && inodeOk && device == qulonglong(st.st_dev) && inode == qulonglong(st.st_ino);
}

std::FILE* openForAppending(const QString& path, QString* error)
{
    const QByteArray name = QFile::encodeName(path);
    // Without O_NONBLOCK, opening a fifo waits until a reader opens it, which
    // may be never; with it, the open fails at once (ENXIO) instead.
    const int fd =
        ::open(name.constData(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
        const int why = errno;
        struct stat st
        {
        };
        if (why == ENXIO && ::stat(name.constData(), &st) == 0 && S_ISFIFO(st.st_mode))
            *error = u"no program reads the fifo"_s;
        else
            *error = qt_error_string(why);
        return nullptr;
    }
    // Open: from now on writes wait for room as usual.
    const int flags = ::fcntl(fd, F_GETFL);
    std::FILE* file = nullptr;
    if (flags != -1 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != -1)
        file = ::fdopen(fd, "ab");
    if (!file) {
        *error = qt_error_string(errno);
        ::close(fd);
    }
    return file;
}

} // namespace kelvara
