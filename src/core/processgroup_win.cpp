// Process groups on Windows: none are made; a program is killed alone.
#include "core/processgroup.h"

namespace kelvara {

void startInOwnProcessGroup(QProcess&) {}

void killProcessGroup(QProcess& process)
{
    process.kill();
}

} // namespace kelvara
