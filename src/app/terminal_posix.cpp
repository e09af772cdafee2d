#include "app/terminal.h"

#include <unistd.h>

namespace kelvara {

bool isTerminal(int fd)
{
    return ::isatty(fd) == 1;
}

} // namespace kelvara
