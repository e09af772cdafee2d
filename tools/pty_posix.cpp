/*
 * Runs a pseudo-terminal from its master end, so that another program can open the slave path as a
 * terminal, and adds helpers for a symbolic link and for stop signals. open() has to succeed
 * before anything is written; it leaves a non-blocking master descriptor and the slave's path for
 * the other methods. writeAll() repeats writeSome() and waits with poll() when the line is full,
 * while pendingOutput() and hasReader() look at the other end. The link helpers and the stop flag
 * share no state with the class.
 */
#include "pty_posix.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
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
        // The message is built before close(), which could change errno.
        if (error)
            *error = std::string(what) + ": " + std::strerror(errno);
        close();
        return false;
    };
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (m_master < 0)
        return fail("posix_openpt");
    // A program started later must not hold the line open.
    ::fcntl(m_master, F_SETFD, FD_CLOEXEC);
    // The slave cannot be opened until it has been granted and unlocked, so this comes before the
    // open below.
    if (::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0)
        return fail("grantpt/unlockpt");
    const char* name = ::ptsname(m_master);
    if (!name)
        return fail("ptsname");
    // Copied, because ptsname() returns a buffer that a later call may overwrite.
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
    // Marks the terminal as closed, so a second close(), such as the destructor's after a failed
    // open(), does nothing.
    m_master = -1;
}

long PseudoTerminal::writeSome(const char* data, std::size_t size)
{
    const ssize_t n = ::write(m_master, data, size);
    if (n >= 0)
        return static_cast<long>(n);
    // 0 means that nothing was taken this time and the caller may try again; -1 is a real failure.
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
        // Waits only when nothing was accepted. If 6 of 10 bytes go out, the other 4 are tried at
        // once. The timeout applies to each wait, not to the whole call, and on false part of the
        // data may already be sent.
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
    // The master's own output count is always 0 on Linux: ask the slave side
    // how much input it holds.
    if (m_master < 0)
        return 0;
    const int slave = ::open(m_slavePath.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slave < 0)
        return 0;
    int n = 0;
    if (::ioctl(slave, FIONREAD, &n) != 0)
        n = 0;
    ::close(slave);
    return n;
}

bool PseudoTerminal::hasReader() const
{
    // The master reports a hang-up while no program has the slave open.
    pollfd p{m_master, POLLOUT, 0};
    // poll() reports POLLHUP whether asked for or not, and the timeout of 0 makes this an
    // immediate check.
    return m_master >= 0 && ::poll(&p, 1, 0) >= 0 && !(p.revents & POLLHUP);
}

bool PseudoTerminal::waitWritable(int timeoutMs) const
{
    pollfd p{m_master, POLLOUT, 0};
    return m_master >= 0 && ::poll(&p, 1, timeoutMs) > 0 && (p.revents & POLLOUT) &&
           !(p.revents & POLLHUP);
}

namespace {
bool isTerminalLink(const std::string& path)
{
    char target[256];
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
    if (n <= 0)
        return false;
    // readlink() adds no terminator, so the length comes from its result. rfind() from position 0
    // tests the start only: "/dev/pts/3" matches.
    return std::string(target, size_t(n)).rfind("/dev/pts/", 0) == 0;
}
} // namespace

bool makeSymlink(const std::string& target, const std::string& link, std::string* error)
{
    struct stat st
    {
    };
    // lstat() looks at the link itself, so a link whose terminal is gone is still found and
    // replaced.
    if (::lstat(link.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode) || !isTerminalLink(link)) {
            if (error)
                *error = link + " exists and is not a link to a terminal; not replaced";
            return false;
        }
        ::unlink(link.c_str());
    }
    if (::symlink(target.c_str(), link.c_str()) != 0) {
        if (error)
            *error = "cannot create the link " + link + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

void removeSymlinkTo(const std::string& target, const std::string& link)
{
    char current[256];
    const ssize_t n = ::readlink(link.c_str(), current, sizeof current - 1);
    // Removed only while it still points to this target; a link since redirected elsewhere stays.
    if (n > 0 && std::string(current, size_t(n)) == target)
        ::unlink(link.c_str());
}

namespace {
volatile int g_stop = 0;
extern "C" void onStopSignal(int)
{
    // The handler only sets the flag; the program has to look at it through the pointer from
    // installStopSignals().
    g_stop = 1;
}
} // namespace

// SIGPIPE is ignored so that writing to a closed pipe returns an error instead of ending the
// program.
volatile int* installStopSignals()
{
    struct sigaction sa
    {
    };
    sa.sa_handler = onStopSignal;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGHUP, &sa, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    return &g_stop;
}

} // namespace kelvara
