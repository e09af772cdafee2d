// SIGINT, SIGTERM and SIGHUP through a pipe that the event loop watches: the
// handler only writes a byte, which is safe in a signal handler.
#include "app/stopsignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace kelvara {

namespace {
// Shared with the signal handler, which can be handed no pointer: the event loop reads [0], the
// handler writes [1].
int g_pipe[2] = {-1, -1};

extern "C" void onSignal(int)
{
    const char byte = 1;
    // The write end does not block, so a full pipe makes this fail rather than hang; the bytes
    // already in it wake the event loop just as well.
    [[maybe_unused]] const auto n = ::write(g_pipe[1], &byte, 1);
}

void ignore(int signal)
{
    struct sigaction sa
    {
    };
    sa.sa_handler = SIG_IGN;
    sigemptyset(&sa.sa_mask);
    ::sigaction(signal, &sa, nullptr);
}
} // namespace

void onStopRequest(std::function<void()> stop)
{
    if (::pipe(g_pipe) != 0)
        return;
    ::fcntl(g_pipe[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(g_pipe[1], F_SETFD, FD_CLOEXEC);
    ::fcntl(g_pipe[1], F_SETFL, O_NONBLOCK);
    auto* notifier =
        new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier,
                     [notifier, stop = std::move(stop)] {
                         char byte = 0;
                         [[maybe_unused]] const auto n = ::read(g_pipe[0], &byte, 1);
                         // Later signals still write their byte, but with the notifier off `stop`
                         // does not run a second time.
                         notifier->setEnabled(false);
                         stop();
                     });
    struct sigaction sa
    {
    };
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    // Installed last, when the pipe and its notifier exist: a byte written before the event loop
    // runs waits in the pipe.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(signal, &sa, nullptr);
}

void ignoreBrokenPipes()
{
    ignore(SIGPIPE);
}

} // namespace kelvara
