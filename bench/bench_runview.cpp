// The run view on a recording of 10 M samples (ten channels, a million
// each, one a second): from opening to the first full view, with the
// summaries the recording keeps and without them (a file of an older
// program), and the time of a frame while panning and zooming at 1920 px,
// ten channels shown; each again with the file's pages dropped from the
// page cache first (the "Cold" ones), as a user opening last month's file
// meets it. For comparison, Qt Charts drawing 1 M points.
// The recordings are made once in the temporary folder (about a minute) and
// kept there; KELVARA_BENCH_RECORDING names another one to use (one a
// script wrote, bench/first_format_recording.py: the "without summaries"
// ones then open it too).
#include "recording/recording.h"
#include "sql_helpers.h"
#include "ui/runchart.h"

#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineSeries>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTimeZone>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>

#include "pagecache.h"
#include "paintwatch.h"
#include "qt_bench_main.h"

using namespace Qt::StringLiterals;
using namespace kelvara;

namespace {

// KELVARA_BENCH_SAMPLES changes it, for a smaller recording to look at.
const qint64 SamplesPerChannel = qEnvironmentVariableIsSet("KELVARA_BENCH_SAMPLES")
                                     ? qEnvironmentVariable("KELVARA_BENCH_SAMPLES").toLongLong()
                                     : 1'000'000;
constexpr qint64 StartMs = 1'797'206'400'000; // 2026-12-14 00:00 UTC

QString makeRecording()
{
    const QString given = qEnvironmentVariable("KELVARA_BENCH_RECORDING");
    if (!given.isEmpty())
        return given;
    const QString path = QDir::temp().filePath(
        u"kelvara-bench-runview-%1.kelvara"_s.arg(SamplesPerChannel * ChannelCount));
    if (QFile::exists(path))
        return path;
    std::fprintf(stderr, "making %s...\n", qPrintable(path));
    const QString part = path + u".part"_s;
    QFile::remove(part);
    RecordingFile file;
    if (file.open(part) != RecordingFile::OpenResult::Opened || !file.beginRun({}))
        qFatal("cannot make %s: %s", qPrintable(part), qPrintable(file.error()));
    std::mt19937 random(7);
    std::normal_distribution<double> noise(0, 0.05);
    std::vector<Sample> chunk;
    chunk.reserve(100'000);
    // The thermometer lost for two hours at 40 %.
    const qint64 lostAt = SamplesPerChannel * 4 / 10;
    for (qint64 i = 0; i < SamplesPerChannel; ++i) {
        const qint64 t = StartMs + i * 1000;
        if (i >= lostAt && i < lostAt + 7200)
            continue;
        for (int n = 1; n <= ChannelCount; ++n) {
            Sample s;
            s.time = QDateTime::fromMSecsSinceEpoch(t, QTimeZone::utc());
            s.channel = n;
            s.unit = Unit::Celsius;
            s.temperature = 20 + n * 5 + 3 * std::sin(double(i) / (3600 + 300 * n)) + noise(random);
            chunk.push_back(s);
        }
        if (chunk.size() >= 100'000) {
            if (!file.appendAll(chunk))
                qFatal("cannot write %s: %s", qPrintable(part), qPrintable(file.error()));
            chunk.clear();
        }
    }
    const auto at = [](qint64 i) {
        return QDateTime::fromMSecsSinceEpoch(StartMs + i * 1000 - 500, QTimeZone::utc());
    };
    if (!file.appendAll(chunk) || !file.appendEvent(u"lost"_s, at(lostAt)) ||
        !file.appendEvent(u"found"_s, at(lostAt + 7200)) || !file.endRun())
        qFatal("cannot write %s: %s", qPrintable(part), qPrintable(file.error()));
    file.close();
    QFile::rename(part, path);
    return path;
}

// The same recording as an older program left it: no summaries.
QString recordingWithoutSummaries()
{
    if (qEnvironmentVariableIsSet("KELVARA_BENCH_RECORDING"))
        return makeRecording();
    const QString source = makeRecording();
    const QString path = source + u".nosummaries"_s;
    if (QFile::exists(path))
        return path;
    QFile::copy(source, path);
    if (!makeOlderFormat(path, true))
        qFatal("cannot drop the summaries of %s", qPrintable(path));
    return path;
}

// Waits as the window's event loop does, asleep until something happens
// (a millisecond's timer at the latest): a loop that polls would take a core
// from the reader's threads.
bool waitUntil(const std::function<bool()>& done, int ms = 600'000)
{
    QElapsedTimer timer;
    timer.start();
    QTimer wake;
    wake.start(1);
    while (!done()) {
        if (timer.elapsed() > ms)
            return false;
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// From open() to the whole recording drawn; then the memory the process
// keeps while it shows it.
void openToFullView(benchmark::State& state, bool summaries, bool cold)
{
    const QString path = summaries ? makeRecording() : recordingWithoutSummaries();
    double resident = 0;
    for (auto _ : state) {
        if (cold && !dropFromPageCache(path)) {
            state.SkipWithError("cannot drop the file from the page cache");
            return;
        }
        RunChart chart;
        chart.resize(1920, 1080);
        chart.show();
        PaintWatch watch;
        chart.installEventFilter(&watch);
        QElapsedTimer timer;
        timer.start();
        chart.open(path);
        if (!waitUntil([&] { return chart.settled(); })) {
            state.SkipWithError("no full view");
            return;
        }
        watch.painted = false;
        chart.update();
        waitUntil([&] { return watch.painted; });
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        resident = std::max(resident, residentMb());
    }
    state.counters["resident_mb"] = resident;
}
void openWithSummaries(benchmark::State& state)
{
    openToFullView(state, true, false);
}
void openWithoutSummaries(benchmark::State& state)
{
    openToFullView(state, false, false);
}
void openWithSummariesCold(benchmark::State& state)
{
    openToFullView(state, true, true);
}
void openWithoutSummariesCold(benchmark::State& state)
{
    openToFullView(state, false, true);
}
BENCHMARK(openWithSummaries)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(openWithoutSummaries)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(openWithSummariesCold)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(openWithoutSummariesCold)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

void reportFrames(benchmark::State& state, std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    const auto at = [&](double q) { return ms[size_t(q * double(ms.size() - 1))]; };
    state.counters["frames"] = double(ms.size());
    state.counters["p50_ms"] = at(0.5);
    state.counters["p99_ms"] = at(0.99);
    state.counters["max_ms"] = ms.back();
}

// A frame: the range moved (or zoomed) and the chart painted at once, from
// whatever the worker delivered last; the worker's answers arrive between
// frames as they would between a user's mouse moves.
void frames(benchmark::State& state, bool zooming, bool cold)
{
    const QString path = makeRecording();
    if (cold && !dropFromPageCache(path)) {
        state.SkipWithError("cannot drop the file from the page cache");
        return;
    }
    RunChart chart;
    chart.resize(1920, 1080);
    chart.show();
    chart.open(path);
    if (!waitUntil([&] { return chart.settled(); })) {
        state.SkipWithError("no full view");
        return;
    }
    std::vector<double> ms;
    for (auto _ : state) {
        ms.clear();
        chart.showAll();
        chart.zoom(1.0 / 16);
        waitUntil([&] { return chart.settled(); });
        for (int i = 0; i < 600; ++i) {
            QElapsedTimer timer;
            timer.start();
            if (zooming) // in about a point, then out again
                chart.zoom(i < 300 ? 0.97 : 1 / 0.97, 0.3);
            else
                chart.pan(i < 300 ? 0.01 : -0.01);
            chart.repaint();
            ms.push_back(double(timer.nsecsElapsed()) / 1e6);
            QApplication::processEvents(QEventLoop::AllEvents, 1);
        }
    }
    reportFrames(state, ms);
}
void panFrames(benchmark::State& state)
{
    frames(state, false, false);
}
void zoomFrames(benchmark::State& state)
{
    frames(state, true, false);
}
void panFramesCold(benchmark::State& state)
{
    frames(state, false, true);
}
void zoomFramesCold(benchmark::State& state)
{
    frames(state, true, true);
}
BENCHMARK(panFrames)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(zoomFrames)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(panFramesCold)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(zoomFramesCold)->Unit(benchmark::kMillisecond)->Iterations(1);

// Qt Charts: a QLineSeries of 1 M points in a QChartView, to its first paint,
// then a redraw.
void qtChartsMillionPoints(benchmark::State& state)
{
    QList<QPointF> points;
    points.reserve(1'000'000);
    for (int i = 0; i < 1'000'000; ++i)
        points.append(QPointF(i, 25 + 3 * std::sin(i / 3600.0)));
    std::vector<double> redraws;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        auto* series = new QLineSeries;
        series->replace(points);
        auto* chart = new QChart;
        chart->addSeries(series);
        chart->createDefaultAxes();
        QChartView view(chart);
        view.resize(1920, 1080);
        PaintWatch watch;
        view.viewport()->installEventFilter(&watch);
        view.show();
        waitUntil([&] { return watch.painted; });
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        for (int i = 0; i < 5; ++i) {
            QElapsedTimer redraw;
            redraw.start();
            chart->scroll(10, 0);
            view.viewport()->repaint();
            redraws.push_back(double(redraw.nsecsElapsed()) / 1e6);
        }
    }
    reportFrames(state, redraws);
}
BENCHMARK(qtChartsMillionPoints)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);

} // namespace

KELVARA_QT_BENCHMARK_MAIN(QApplication)
