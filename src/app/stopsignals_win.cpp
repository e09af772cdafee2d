// Ctrl-C, Ctrl-Break and closing the console, through the console's handler,
// which runs on a thread of its own: the stop is queued to the event loop.
#include "app/stopsignals.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <windows.h>

namespace kelvara {

namespace {
std::function<void()> g_stop;

BOOL WINAPI onConsoleEvent(DWORD)
{
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [] { g_stop(); }, Qt::QueuedConnection);
    return TRUE;
}
} // namespace

void onStopRequest(std::function<void()> stop)
{
    g_stop = std::move(stop);
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

// Windows has no SIGPIPE: such a write fails with an error already.
void ignoreBrokenPipes() {}

} // namespace kelvara
