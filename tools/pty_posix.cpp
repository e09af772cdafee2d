#include "pty_posix.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace kelvara {

PseudoTerminal::~PseudoTerminal()
{
    close();
}

bool PseudoTerminal::open(std::string* error)
{
    auto fail = [&](const char* what) {
        if (error)
            *error = std::string(what) + ": " + std::strerror(errno);
        close();
        return false;
    };
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (m_master < 0)
        return fail("posix_openpt");
    if (::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0)
        return fail("grantpt/unlockpt");
    const char* name = ::ptsname(m_master);
    if (!name)
        return fail("ptsname");
    m_slavePath = name;
    // Raw mode on the slave side, so that no byte of a frame is translated.
    const int slave = ::open(name, O_RDWR | O_NOCTTY);
    if (slave < 0)
        return fail("open slave");
    termios tio{};
    if (::tcgetattr(slave, &tio) == 0) {
        ::cfmakeraw(&tio);
        ::tcsetattr(slave, TCSANOW, &tio);
    }
    ::close(slave);
    return true;
}

void PseudoTerminal::close()
{
    if (m_master >= 0)
        ::close(m_master);
    m_master = -1;
}

long PseudoTerminal::writeSome(const char* data, std::size_t size)
{
    const ssize_t n = ::write(m_master, data, size);
    if (n >= 0)
        return static_cast<long>(n);
    return (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? 0 : -1;
}

bool PseudoTerminal::writeAll(const char* data, std::size_t size, int timeoutMs)
{
    while (size > 0) {
        const long n = writeSome(data, size);
        if (n < 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
        if (size > 0 && n == 0) {
            pollfd p{m_master, POLLOUT, 0};
            if (::poll(&p, 1, timeoutMs) <= 0)
                return false;
        }
    }
    return true;
}

int PseudoTerminal::pendingOutput() const
{
    int n = 0;
    if (m_master < 0 || ::ioctl(m_master, TIOCOUTQ, &n) != 0)
        return 0;
    return n;
}

bool makeSymlink(const std::string& target, const std::string& link)
{
    ::unlink(link.c_str());
    return ::symlink(target.c_str(), link.c_str()) == 0;
}

void removeFile(const std::string& path)
{
    ::unlink(path.c_str());
}

namespace {
volatile int g_stop = 0;
extern "C" void onStopSignal(int)
{
    g_stop = 1;
}
} // namespace

volatile int* installStopSignals()
{
    struct sigaction sa
    {
    };
    sa.sa_handler = onStopSignal;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    return &g_stop;
}

} // namespace kelvara
