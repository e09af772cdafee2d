// Secrets on POSIX systems: pages of their own, left out of core dumps
// (MADV_DONTDUMP) and out of swap (mlock) where the system allows it.
#include "core/secretbuffer.h"

#include "core/regularfile.h"

#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

using namespace Qt::StringLiterals;

namespace kelvara {

namespace {

// Rounds the buffer and its closing NUL up to whole pages: 4096 bytes stay 4096 with 4096-byte
// pages and become 16384 with 16384-byte ones. Constructor and destructor both call it, so it must
// give the same length each time.
std::size_t mappedBytes()
{
    const long page = sysconf(_SC_PAGESIZE);
    const std::size_t unit = page > 0 ? std::size_t(page) : 4096;
    return (SecretBuffer::Capacity + 1 + unit - 1) / unit * unit;
}

} // namespace

SecretBuffer::SecretBuffer()
{
    const std::size_t bytes = mappedBytes();
    void* pages = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // m_data stays null, which is what isValid() reports and the other methods test for.
    if (pages == MAP_FAILED)
        return;
    m_data = static_cast<char*>(pages);
#ifdef MADV_DONTDUMP
    m_excludedFromDumps = madvise(pages, bytes, MADV_DONTDUMP) == 0;
#endif
    mlock(pages, bytes); // where the limit allows: never written to swap
}

SecretBuffer::~SecretBuffer()
{
    if (!m_data)
        return;
    const std::size_t bytes = mappedBytes();
    // Wiped before munlock(): once unlocked, the pages could be swapped out with the secret still
    // in them.
    wipeMemory(m_data, bytes);
    munlock(m_data, bytes);
    munmap(m_data, bytes);
}

void keepProcessOutOfDumps()
{
#ifdef __linux__
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#else
    const rlimit none{0, 0};
    // The hard limit drops to 0 too, and an unprivileged process cannot raise it again;
    // isProcessOutOfDumps() therefore tests rlim_max.
    setrlimit(RLIMIT_CORE, &none);
#endif
}

bool isProcessOutOfDumps()
{
#ifdef __linux__
    return prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0;
#else
    rlimit core{};
    return getrlimit(RLIMIT_CORE, &core) == 0 && core.rlim_max == 0;
#endif
}

bool readSecretFile(const QString& path, SecretBuffer& secret, QString* error)
{
    // Cleared before anything can fail, so an earlier secret never survives a failed read.
    secret.clear();
    const auto fail = [&](const QString& why) {
        secret.clear();
        if (error)
            *error = why;
        return false;
    };
    if (!secret.isValid())
        return fail(u"no memory for the secret"_s);
    QFile file;
    QString why;
    if (!openRegularFile(path, file, &why, QIODevice::Unbuffered))
        return fail(u"cannot read %1: %2"_s.arg(path, why));
    // Read here, straight into the secret's buffer: no copy on the way.
    const int fd = file.handle();
    char* data = secret.data();
    std::size_t got = 0;
    bool lineEnded = false;
    // A read may return fewer bytes than asked for, so this goes on until a line end, the end of
    // the file or a full buffer.
    while (got < SecretBuffer::Capacity) {
        const ssize_t n = ::read(fd, data + got, SecretBuffer::Capacity - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(u"cannot read %1: %2"_s.arg(path, qt_error_string(errno)));
        if (n == 0)
            break;
        const void* end = std::memchr(data + got, '\n', std::size_t(n));
        if (end) {
            // Counted from the start of the buffer, not of this read: "ab\ncd" gives 2. What was
            // read past the line end stays in the buffer until setSize() wipes it.
            got = std::size_t(static_cast<const char*>(end) - data);
            lineEnded = true;
            break;
        }
        got += std::size_t(n);
    }
    // A full buffer does not yet mean too long a line: 4095 bytes followed by '\n' or by the end
    // of the file still fit. One more byte, read outside the buffer, decides.
    if (!lineEnded && got == SecretBuffer::Capacity) {
        char next = 0;
        ssize_t n = 0;
        do {
            n = ::read(fd, &next, 1);
        } while (n < 0 && errno == EINTR);
        const bool longer = n == 1 && next != '\n' && next != '\r';
        wipeMemory(&next, 1);
        if (longer)
            return fail(u"the first line of %1 is longer than %2 bytes"_s.arg(path).arg(
                SecretBuffer::Capacity));
    }
    // Drops the '\r' of a CRLF line end: "ab\r\n" arrives here with got at 3 and leaves with 2.
    while (got > 0 && data[got - 1] == '\r')
        --got;
    secret.setSize(got);
    return true;
}

bool readSecretEnvironment(const char* name, SecretBuffer& secret)
{
    secret.clear();
    const char* value = std::getenv(name); // the environment's own copy: no other made
    return value ? secret.assign(value) : true;
}

} // namespace kelvara
