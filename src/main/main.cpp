// Program entry. For now a minimal window with the live readout, fed from the
// port named by --port and refreshed every second.
#include "portlink.h"
#include "readout.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QTimer>
#include <QWidget>

using namespace Qt::StringLiterals;
using namespace kelvara;

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption portOpt(u"port"_s, u"Serial port."_s, u"name"_s);
    const QCommandLineOption connectOpt(u"connect"_s, u"Connect at start."_s);
    parser.addOptions({portOpt, connectOpt});
    parser.process(app);

    QWidget window;
    window.setWindowTitle(u"Kelvara"_s);
    window.resize(912, 594);
    // Declared before the link and the timer, whose lambdas refer to it: locals are destroyed in
    // reverse order, so it outlives both.
    TCurrentReading reading;
    Readout readout(&window);
    PortLink link(reading);
    PortSettings settings;
    // Without --port the name stays as PortSettings sets it by default.
    if (parser.isSet(portOpt))
        settings.portName = parser.value(portOpt);
    link.setSettings(settings);
    // Only Clear and Reset touch the readout from here; for other results the timer below shows
    // the current values within about a second.
    QObject::connect(&link, &PortLink::frameHandled, [&](RxResult r) {
        if (r == RxResult::Clear)
            readout.ClearReadout();
        else if (r == RxResult::Reset)
            readout.ResetReading(reading);
    });
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] { readout.ShowReading(reading); });
    tick.start(1000);
    link.open();
    window.show();
    return QApplication::exec();
}
