#include "app/terminal.h"

#include <cerrno>
#include <cstring>
#include <io.h>

namespace kelvara {

bool isTerminal(int fd)
{
    return _isatty(fd) != 0;
}

bool isJournalStream(int)
{
    return false; // no journal here
}

std::FILE* openForAppending(const QString& path, QString* error)
{
    // Opening a file never waits for a reader here.
    std::FILE* file = _wfopen(reinterpret_cast<const wchar_t*>(path.utf16()), L"ab");
    if (!file)
        *error = QString::fromLocal8Bit(std::strerror(errno));
    return file;
}

} // namespace kelvara
