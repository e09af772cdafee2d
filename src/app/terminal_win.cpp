#include "app/terminal.h"

#include <io.h>

namespace kelvara {

bool isTerminal(int fd)
{
    return _isatty(fd) != 0;
}

} // namespace kelvara
