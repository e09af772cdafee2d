// POSIX terminals: in non-canonical mode with VTIME 0, poll() and select()
// report a terminal readable once VMIN bytes wait (Linux n_tty, BSD and
// macOS alike); a read that does not block still returns what is there.
#include "device/readbatch.h"

#include <termios.h>

namespace kelvara {

bool setReadWakeThreshold(QSerialPort& port, int bytes)
{
    const int fd = int(port.handle());
    termios t{};
    if (!port.isOpen() || fd < 0 || ::tcgetattr(fd, &t) != 0 || (t.c_lflag & ICANON))
        return false;
    t.c_cc[VMIN] = cc_t(bytes < 1 ? 1 : bytes > 255 ? 255 : bytes);
    t.c_cc[VTIME] = 0;
    return ::tcsetattr(fd, TCSANOW, &t) == 0;
}

} // namespace kelvara
