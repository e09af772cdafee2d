#include "core/filelimits.h"

#include <csignal>

namespace kelvara {

void refuseOversizeWrites()
{
    // By default the signal ends the process, with every unsaved measurement.
    static const bool ignored = [] {
        struct sigaction action
        {
        };
        action.sa_handler = SIG_IGN;
        sigemptyset(&action.sa_mask);
        return ::sigaction(SIGXFSZ, &action, nullptr) == 0;
    }();
    (void)ignored;
}

} // namespace kelvara
