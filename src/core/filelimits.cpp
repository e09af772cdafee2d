#include "core/filelimits.h"

#include <csignal>

namespace kelvara {

void refuseOversizeWritesQuietly()
{
#ifdef SIGXFSZ
    // By default the signal ends the process, with every unsaved measurement.
    static const bool ignored = std::signal(SIGXFSZ, SIG_IGN) != SIG_ERR;
    (void)ignored;
#endif
}

} // namespace kelvara
