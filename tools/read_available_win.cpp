/*
 * Makes one C runtime read and returns its result unchanged.
 */
#include "read_available.h"

#include <io.h>

namespace kelvara {

long ReadAvailable(int fd, char* buffer, long size)
{
    return _read(fd, buffer, static_cast<unsigned>(size));
}

} // namespace kelvara
