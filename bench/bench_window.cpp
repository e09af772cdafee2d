// From nothing to the first painted main window, in process.
#include "ui/mainwindow.h"
#include "ui/prompts.h"

#include <QApplication>
#include <QElapsedTimer>

#include "paintwatch.h"
#include "qt_bench_main.h"

using namespace kelvara;

namespace {

void startToFirstPaint(benchmark::State& state)
{
    // Built once, ahead of the timed loop, so its construction is not measured; each pass creates
    // and destroys its own window.
    DialogPrompts prompts;
    for (auto _ : state) {
        PaintWatch watch;
        MainWindow window(prompts);
        window.installEventFilter(&watch);
        window.show();
        // show() returns before the window is painted, so events are processed until the filter
        // has seen the paint.
        while (!watch.painted)
            QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
}
BENCHMARK(startToFirstPaint)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

KELVARA_QT_BENCHMARK_MAIN(QApplication)
