// Process groups on POSIX systems: the program leads a session of its own,
// and the whole group is killed by its id, the program's.
#include "core/processgroup.h"

#include <csignal>

#include <unistd.h>

namespace kelvara {

void startInOwnProcessGroup(QProcess& process)
{
    // In the child, between fork and exec: only async-signal-safe calls. A
    // child just forked leads no group, so setsid() cannot fail there.
    process.setChildProcessModifier([] { ::setsid(); });
}

void killProcessGroup(QProcess& process)
{
    const qint64 pid = process.processId();
    if (pid <= 0)
        return;
    // Until QProcess has reaped it the program's id is taken, so the group
    // of that id is this one's. Before the child reached setsid() there is
    // no such group yet, and nothing of its own started either.
    if (::kill(-pid_t(pid), SIGKILL) != 0)
        process.kill();
}

} // namespace kelvara
