// Ending a program cleanly on the system's stop requests (Ctrl-C, SIGTERM
// from a service manager, a closed terminal), and the signal that would
// otherwise end it when a pipe's reader has gone. (A write past the file size
// limit: core/filelimits.h.)
#pragma once

#include <functional>

namespace kelvara {

// Calls `stop` from the event loop, once, when a stop request arrives:
// SIGINT, SIGTERM or SIGHUP (on Windows: Ctrl-C, Ctrl-Break, closing the
// console). Needs a running QCoreApplication; a request that arrives before
// the event loop runs is acted on as soon as it does.
void onStopRequest(std::function<void()> stop);

// Makes a write to a pipe or socket whose reader has gone fail with an error
// (EPIPE) instead of ending the process (SIGPIPE).
void ignoreBrokenPipes();

} // namespace kelvara
