// Cost of one sampling tick against the size of the shown history table, and
// the memory a history row takes.
#include "alarm_config.h"
#include "core/alarms.h"
#include "core/history.h"
#include "core/sampler.h"
#include "process_stats.h"
#include "recording/recorder.h"
#include "ui/historyview.h"
#include "ui/readout.h"
#include "ui/trendchart.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QTemporaryDir>
#include <QTreeView>

#include "qt_bench_main.h"

#include <cstdio>
#include <memory>

using namespace kelvara;

namespace {

HistoryRecord sampleRecord(long i)
{
    const QTime t = QTime(0, 0).addSecs(int(i % 86400));
    return {formatSampleTime(t, ":"),
            "K",
            (i % 3) ? "Hi" : "Lo",
            std::to_string(100 + i % 50),
            std::to_string(20 + i % 900) + "." + std::to_string(i % 10),
            Unit::Celsius};
}

// A channel page as the window lays it out: large chart, table beside it;
// the readout and the small chart of the overview page hidden elsewhere.
struct ChannelPageBench
{
    QWidget page;
    QWidget owner;
    CurrentReading current{3, ThermocoupleType::K, LoHi::Lo, 0, Unit::Celsius, 100, 98.4};
    Readout readout{&owner};
    TrendWindows trends;
    HistoryTables history{&owner};
    Sampler sampler{trends, history};
    TrendChart* overviewChart = new TrendChart(trends.overview(3), QStringLiteral("ChartC3"),
                                               QStringLiteral("LineC3"), 3, true, &owner);
    TrendChart* chart = nullptr;
    QAbstractScrollArea* view = nullptr;

    ChannelPageBench(long rows, bool treeView)
    {
        page.resize(896, 480);
        auto* layout = new QHBoxLayout(&page);
        layout->setContentsMargins(0, 0, 0, 0);
        chart = new TrendChart(trends.channelPage(3), QStringLiteral("ChartBigC3"),
                               QStringLiteral("LineBigC3"), 3, false, &page);
        chart->setFixedWidth(473);
        layout->addWidget(chart);
        HistoryModel* model = history.model(3);
        for (long i = 0; i < rows; ++i)
            model->addRecord(sampleRecord(i));
        if (treeView) {
            auto* tree = new QTreeView(&page);
            tree->setUniformRowHeights(true);
            tree->setRootIsDecorated(false);
            tree->setModel(model);
            view = tree;
        } else {
            auto* table = new HistoryView(&page);
            table->setModel(model);
            view = table;
        }
        layout->addWidget(view, 1);
        page.show();
        QApplication::processEvents();
    }

    Recorder recorder;
    AlarmMonitor* alarms = nullptr; // watching the samples, when set

    // What a tick does in the window: show the reading, record it, redraw.
    void tick()
    {
        readout.showReading(current);
        if (const auto sample = sampleOf(current, QDateTime::currentDateTime())) {
            sampler.takeSample(*sample);
            recorder.record(*sample);
            if (alarms) {
                alarms->takeSample(*sample);
                alarms->takeTick(sample->time);
            }
        }
        overviewChart->refresh();
        chart->refresh();
        QApplication::processEvents(); // layout and repaint of what changed
    }
};

// First: the heap has not yet been through the large tables of the other
// benchmarks, whose freed blocks change how glibc places the next ones.
void bytesPerRow(benchmark::State& state)
{
    const long rows = state.range(0);
    for (auto _ : state) {
        auto page = std::make_unique<ChannelPageBench>(0, false);
        HistoryModel* model = page->history.model(3);
        const long before = residentBytes();
        for (long i = 0; i < rows; ++i)
            model->addRecord(sampleRecord(i));
        QApplication::processEvents();
        const long after = residentBytes();
        state.counters["bytes_per_row"] = double(after - before) / double(rows);
    }
}
BENCHMARK(bytesPerRow)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond);

void tickCost(benchmark::State& state)
{
    ChannelPageBench page(state.range(0), state.range(1) != 0);
    for (auto _ : state)
        page.tick();
    state.SetLabel(state.range(1) ? "QTreeView" : "HistoryView");
}

BENCHMARK(tickCost)
    ->ArgsProduct({{1000, 1000000}, {0}})
    ->Args({1000, 1})
    ->Args({1000000, 1})
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(2.0);

// The same tick with every sample also going into a recording (arg 1), side
// by side with the tick without (arg 0), at 1,000 rows; and recording with
// every kind of alarm set on all ten channels (arg 2), none crossed.
void tickRecording(benchmark::State& state)
{
    QTemporaryDir dir(QStringLiteral("kelvara-bench-XXXXXX"));
    ChannelPageBench page(1000, false);
    if (state.range(0) != 0)
        page.recorder.start(dir.filePath(QStringLiteral("tick.kelvara")), {});
    AlarmMonitor monitor;
    if (state.range(0) == 2) {
        if (!monitor.setConfig(everyAlarm()))
            state.SkipWithError("alarms refused");
        page.alarms = &monitor;
    }
    for (auto _ : state)
        page.tick();
    page.recorder.finish();
    state.SetLabel(state.range(0) == 2   ? "recording, alarms"
                   : state.range(0) == 1 ? "recording"
                                         : "not recording");
}
BENCHMARK(tickRecording)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

} // namespace

KELVARA_QT_BENCHMARK_MAIN(QApplication)
