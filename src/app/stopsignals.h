// Ending a program without a window cleanly on the system's stop requests
// (Ctrl-C, SIGTERM from a service manager).
#pragma once

#include <functional>

namespace kelvara {

// Calls `stop` from the event loop, once, when a stop request arrives.
// Needs a running QCoreApplication.
void onStopRequest(std::function<void()> stop);

} // namespace kelvara
