/*
 * Retries a read that a signal interrupted, so callers see only data, end of stream or failure.
 */
#include "read_available.h"

#include <cerrno>
#include <unistd.h>

namespace kelvara {

long ReadAvailable(int fd, char* buffer, long size)
{
    for (;;) {
        const ssize_t n = ::read(fd, buffer, static_cast<size_t>(size));
        if (n >= 0)
            return static_cast<long>(n);
        if (errno != EINTR)
            return -1;
    }
}

} // namespace kelvara
