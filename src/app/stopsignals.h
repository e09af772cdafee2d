// Ending a program cleanly on the system's stop requests (Ctrl-C, SIGTERM
// from a service manager, a closed terminal), and the signals that would
// otherwise end it in the middle of a write.
#pragma once

#include <functional>

namespace kelvara {

// Calls `stop` from the event loop, once, when a stop request arrives:
// SIGINT, SIGTERM or SIGHUP (on Windows: Ctrl-C, Ctrl-Break, closing the
// console). Needs a running QCoreApplication; a request that arrives before
// the event loop runs is acted on as soon as it does.
void onStopRequest(std::function<void()> stop);

// Makes a write past the file size limit fail with an error (EFBIG) instead
// of ending the process (SIGXFSZ), so that it is reported like a full disk.
// Every program calls it first thing.
void refuseOversizeWrites();

// Makes a write to a pipe or socket whose reader has gone fail with an error
// (EPIPE) instead of ending the process (SIGPIPE).
void ignoreBrokenPipes();

} // namespace kelvara
