// A program run with everything it starts: a process group of its own, so
// that ending it ends what it left running too.
#pragma once

#include <QProcess>

namespace kelvara {

// Before `process` starts: it is to lead a process group of its own (POSIX:
// a new session, apart from the terminal's signals too), which what it
// starts joins unless it leaves it on purpose.
void startInOwnProcessGroup(QProcess& process);
// Kills `process` and everything still in its group at once (POSIX:
// SIGKILL to the group). On Windows only the process itself is killed: what
// it started runs on.
void killProcessGroup(QProcess& process);

} // namespace kelvara
