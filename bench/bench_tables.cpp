// A channel's history table read from a large recording: how long a jump to
// any row takes until the rows are painted.
// The recording: KELVARA_BENCH_RECORDING if set, else one made once in
// /dev/shm with KELVARA_BENCH_ROWS samples (10,000,000 by default), all of
// channel 1.
#include "generated_recording.h"
#include "recording/recordedhistory.h"
#include "recording/recording.h"
#include "ui/historyview.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QScrollBar>

#include <algorithm>
#include <random>

#include "qt_bench_main.h"

using namespace kelvara;

namespace {

const QString& recordingPath()
{
    static const QString path = [] {
        if (const QString given = qEnvironmentVariable("KELVARA_BENCH_RECORDING"); !given.isEmpty())
            return given;
        const qint64 rows = qEnvironmentVariableIsSet("KELVARA_BENCH_ROWS")
                                ? qEnvironmentVariable("KELVARA_BENCH_ROWS").toLongLong()
                                : 10'000'000;
        const QString p = QStringLiteral("/dev/shm/kelvara-bench-table-%1.kelvara").arg(rows);
        if (QFileInfo::exists(p))
            return p;
        const QDateTime start = QDateTime::currentDateTime().addSecs(-rows);
        if (!writeGeneratedRecording(p, rows, [&](qint64 i) {
                return Sample{start.addSecs(i),    1,
                              ThermocoupleType::K, LoHi::Hi,
                              int(100 + i % 50),   (200 + i % 9000) / 10.0,
                              Unit::Celsius,       0};
            }))
            qFatal("cannot write %s", qPrintable(p));
        return p;
    }();
    return path;
}

// A jump to a row anywhere in the table (a drag of the scroll bar, a click
// on it, Ctrl+End), painted: the rows shown are read from the file.
void jumpToAnyRow(benchmark::State& state)
{
    RecordedHistoryModel table(1);
    if (table.open(recordingPath(), ":") != RecordingFile::OpenResult::Opened) {
        state.SkipWithError("cannot open the recording");
        return;
    }
    HistoryView view;
    view.resize(400, 600);
    view.setModel(&table);
    view.show();
    QApplication::processEvents();
    std::mt19937_64 random(7);
    std::uniform_int_distribution<int> anyRow(0, table.rowCount() - 1);
    double slowestMs = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        view.verticalScrollBar()->setValue(anyRow(random));
        view.viewport()->repaint();
        slowestMs = std::max(slowestMs, double(timer.nsecsElapsed()) / 1e6);
    }
    state.counters["rows"] = table.rowCount();
    state.counters["slowest_ms"] = slowestMs;
}
BENCHMARK(jumpToAnyRow)->Unit(benchmark::kMillisecond)->Iterations(200);

// Opening the table on the recording: what the window does once.
void openTable(benchmark::State& state)
{
    for (auto _ : state) {
        RecordedHistoryModel table(1);
        if (table.open(recordingPath(), ":") != RecordingFile::OpenResult::Opened)
            state.SkipWithError("cannot open the recording");
        benchmark::DoNotOptimize(table.rowCount());
    }
}
BENCHMARK(openTable)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

KELVARA_QT_BENCHMARK_MAIN(QApplication)
