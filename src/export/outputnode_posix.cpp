/*
 * Tells what a path stands for from its stat() mode, and sends produced bytes to a character
 * device or pipe. writeToStream() opens the path without blocking, checks the open descriptor with
 * the same nodeOf() that outputNodeAt() uses, goes back to blocking writes and hands `produce` a
 * sink. The sink records the first errno it meets, which becomes the error text once the
 * descriptor is closed.
 */
#include "export/outputnode.h"

#include <QFile>

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace kelvara {

namespace {

OutputNode nodeOf(mode_t mode)
{
    if (S_ISREG(mode))
        return OutputNode::File;
    if (S_ISDIR(mode))
        return OutputNode::Folder;
    if (S_ISCHR(mode) || S_ISFIFO(mode))
        return OutputNode::Stream;
    return OutputNode::Other;
}

} // namespace

OutputNode outputNodeAt(const QString& path)
{
    struct stat st = {};
    // Every failure of stat() gives Missing: errno is not looked at, so a dangling link counts as
    // nothing yet.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return OutputNode::Missing;
    return nodeOf(st.st_mode);
}

bool standardOutputIs(const QString& path)
{
    struct stat out = {};
    struct stat file = {};
    // Device and inode together identify a file, so a hard link or another spelling of the path
    // matches too.
    return ::fstat(STDOUT_FILENO, &out) == 0 &&
           ::stat(QFile::encodeName(path).constData(), &file) == 0 && out.st_dev == file.st_dev &&
           out.st_ino == file.st_ino;
}

SaveStatus writeToStream(const QString& path, const std::function<bool(const ByteSink&)>& produce,
                         QString* errorText)
{
    reportBrokenPipesAsErrors();
    const auto failed = [errorText](SaveStatus status, const QString& why) {
        if (errorText)
            *errorText = why;
        return status;
    };
    // Without O_NONBLOCK, opening a pipe waits until someone reads it, for
    // ever if nobody does; with it, that open fails with ENXIO at once.
    int fd = -1;
    do
        fd = ::open(QFile::encodeName(path).constData(),
                    O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // Kept at once: building the texts below may change errno.
        const int error = errno;
        if (error == ENXIO)
            return failed(SaveStatus::CannotCreate, u"nobody is reading "_s + path);
        return failed(SaveStatus::CannotCreate,
                      u"cannot open "_s + path + u": "_s + qt_error_string(error));
    }
    // What was opened may not be what was looked at before: check again.
    struct stat st = {};
    const int flags = ::fcntl(fd, F_GETFL);
    if (::fstat(fd, &st) != 0 || nodeOf(st.st_mode) != OutputNode::Stream || flags < 0 ||
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) { // a slow reader is waited for
        ::close(fd);
        return failed(SaveStatus::CannotCreate, u"cannot write to "_s + path);
    }
    int writeError = 0;
    const ByteSink sink = [fd, &writeError](const char* data, qsizetype size) {
        while (size > 0) {
            // A write may take only part: of 10000 bytes with 4096 taken, 5904 go into the next
            // round.
            const ssize_t n = ::write(fd, data, size_t(size));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                // A return of 0 sets no errno, so EIO stands in; going on instead could loop for
                // ever.
                writeError = n < 0 ? errno : EIO;
                return false;
            }
            data += n;
            size -= n;
        }
        return true;
    };
    const bool produced = produce(sink);
    // Looked at only after a successful `produce`, so the errno of a write that stopped it is not
    // replaced.
    if (::close(fd) != 0 && produced && errno != EINTR)
        writeError = errno;
    if (writeError != 0)
        return failed(SaveStatus::WriteError,
                      u"writing "_s + path + u": "_s + qt_error_string(writeError));
    return produced ? SaveStatus::Saved : failed(SaveStatus::WriteError, {});
}

void reportBrokenPipesAsErrors()
{
    static const bool ignored = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
    (void)ignored;
}

} // namespace kelvara
