// Reading a long run: the view of the whole run (open, extent, an envelope
// of every channel at 1920 columns), with the summaries and without (an
// older recording), a table's rows at any position, the bytes a sample takes
// on disk, and what the summaries add to writing a sample.
//
// The recordings are made once, with RecordingFile::appendAll as a program
// writes them, in $KELVARA_BENCH_RECORDINGS if set (kept for the next run)
// or in a temporary folder.
#include "generated_recording.h"
#include "recording/recording.h"
#include "recording/runreader.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimeZone>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>

#include "pagecache.h"
#include "qt_bench_main.h"
#include "sql_helpers.h"

using namespace kelvara;
using namespace Qt::StringLiterals;

namespace {

// Ten channels take turns, a sample a second.
Sample sampleNumber(qint64 i, qint64 startMs)
{
    const int channel = int(i % 10) + 1;
    const double value = 20 + 30 * channel + 8 * std::sin(double(i) / 5000.0) + double(i % 7) / 10;
    return {QDateTime::fromMSecsSinceEpoch(startMs + i * 1000, QTimeZone(3600)),
            channel,
            ThermocoupleType::K,
            LoHi::Hi,
            130,
            value,
            Unit::Celsius,
            0};
}

QString recordingFolder()
{
    static QTemporaryDir temporary(QDir::tempPath() + u"/kelvara-bench-XXXXXX"_s);
    const QString kept = qEnvironmentVariable("KELVARA_BENCH_RECORDINGS");
    if (!kept.isEmpty()) {
        QDir().mkpath(kept);
        return kept;
    }
    return temporary.path();
}

// A recording of `samples` samples, with summaries, or as an older program
// leaves it.
QString recording(qint64 samples, bool summaries)
{
    const QString base = recordingFolder() + u"/run-%1"_s.arg(samples);
    const QString path = base + (summaries ? u".kelvara"_s : u"-older.kelvara"_s);
    if (QFileInfo::exists(path))
        return path;
    if (!QFileInfo::exists(base + u".kelvara"_s)) {
        QElapsedTimer timer;
        timer.start();
        const qint64 startMs = 1'765'000'000'000;
        if (!writeGeneratedRecording(base + u".kelvara"_s, samples,
                                     [&](qint64 i) { return sampleNumber(i, startMs); }))
            qFatal("cannot write %s", qPrintable(base));
        std::fprintf(stderr, "wrote %lld samples in %.1f s (appendAll)\n",
                     static_cast<long long>(samples), double(timer.elapsed()) / 1000);
    }
    if (!summaries) {
        QFile::copy(base + u".kelvara"_s, path);
        makeOlderFormat(path);
    }
    return path;
}

// Open, extent, and every channel at 1920 columns over the whole run.
void wholeRunView(benchmark::State& state)
{
    const qint64 samples = state.range(0);
    const bool summaries = state.range(1) != 0;
    const QString path = recording(samples, summaries);
    qint64 columnsWithSamples = 0;
    for (auto _ : state) {
        RunReader reader;
        if (reader.open(path) != RecordingFile::OpenResult::Opened) {
            state.SkipWithError("cannot open");
            return;
        }
        const RunReader::Extent extent = reader.extent();
        const auto aligned = RunReader::alignedColumnMs((extent.lastMs - extent.firstMs) / 1920);
        const qint64 start = extent.firstMs - extent.firstMs % aligned.bucketMs;
        columnsWithSamples = 0;
        for (int channel = 1; channel <= 10; ++channel) {
            for (const EnvelopeColumn& c : reader.envelope(channel, start, aligned.columnMs, 1920))
                columnsWithSamples += c.count > 0;
        }
    }
    state.counters["columns_with_samples"] = double(columnsWithSamples);
    state.SetLabel(summaries ? "summaries" : "older file");
}
BENCHMARK(wholeRunView)
    ->Args({1'000'000, 1})
    ->Args({1'000'000, 0})
    ->Args({10'000'000, 1})
    ->Args({10'000'000, 0})
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// The same for the recording KELVARA_BENCH_RECORDING names (a file of the
// first format, one a script wrote), with its pages in the page cache or
// (argument 1) dropped from it first: the open and the envelopes apart.
void wholeRunViewOfFile(benchmark::State& state)
{
    const QString path = qEnvironmentVariable("KELVARA_BENCH_RECORDING");
    if (path.isEmpty()) {
        state.SkipWithError("KELVARA_BENCH_RECORDING names no file");
        return;
    }
    const bool cold = state.range(0) != 0;
    double openMs = 0;
    double envelopeMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (cold && !dropFromPageCache(path)) {
            state.SkipWithError("cannot drop the file from the page cache");
            return;
        }
        state.ResumeTiming();
        QElapsedTimer timer;
        timer.start();
        RunReader reader;
        if (reader.open(path) != RecordingFile::OpenResult::Opened) {
            state.SkipWithError("cannot open");
            return;
        }
        openMs += double(timer.nsecsElapsed()) / 1e6;
        timer.restart();
        const RunReader::Extent extent = reader.extent();
        const auto aligned = RunReader::alignedColumnMs((extent.lastMs - extent.firstMs) / 1920);
        const qint64 start = extent.firstMs - extent.firstMs % aligned.bucketMs;
        for (int channel = 1; channel <= 10; ++channel)
            benchmark::DoNotOptimize(reader.envelope(channel, start, aligned.columnMs, 1920));
        envelopeMs += double(timer.nsecsElapsed()) / 1e6;
    }
    state.counters["open_ms"] = openMs / double(state.iterations());
    state.counters["envelopes_ms"] = envelopeMs / double(state.iterations());
    state.SetLabel(cold ? "cold" : "in the page cache");
}
BENCHMARK(wholeRunViewOfFile)
    ->Arg(0)
    ->Arg(1)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// A day's view at an unaligned width somewhere in the run: summaries and
// samples at the column edges.
void unalignedDayView(benchmark::State& state)
{
    const QString path = recording(10'000'000, true);
    RunReader reader;
    reader.open(path);
    const RunReader::Extent extent = reader.extent();
    QRandomGenerator random(3);
    for (auto _ : state) {
        const qint64 start = extent.firstMs + random.bounded(extent.lastMs - extent.firstMs) / 2;
        benchmark::DoNotOptimize(reader.envelope(1 + int(random.bounded(10)), start + 17,
                                                 86'400'000 / 1920 + 333, 1920));
    }
}
BENCHMARK(unalignedDayView)->Unit(benchmark::kMillisecond);

// Fifty rows of a channel from a random position of ten million samples.
void channelRowsAnywhere(benchmark::State& state)
{
    const QString path = recording(10'000'000, true);
    RecordingFile file;
    file.open(path, true, RecordingFile::Check::Header);
    QRandomGenerator random(5);
    const qint64 rows = file.channelRowCount(4);
    for (auto _ : state) {
        const auto got = file.channelRows(4, random.bounded(rows - 50), 50);
        if (got.size() != 50)
            state.SkipWithError("rows missing");
    }
}
BENCHMARK(channelRowsAnywhere)->Unit(benchmark::kMicrosecond);

void fileBytesPerSample(benchmark::State& state)
{
    const qint64 samples = state.range(0);
    const QString path = recording(samples, true);
    for (auto _ : state)
        benchmark::DoNotOptimize(path);
    state.counters["bytes_per_sample"] = double(QFileInfo(path).size()) / double(samples);
}
BENCHMARK(fileBytesPerSample)->Arg(1'000'000)->Arg(10'000'000)->Iterations(1);

// One sample recorded, each its own transaction, as the writer thread does,
// with the summaries and without (a file without their tables).
void sampleWrite(benchmark::State& state)
{
    const bool summaries = state.range(0) != 0;
    QTemporaryDir dir(QDir::tempPath() + u"/kelvara-bench-XXXXXX"_s);
    const QString path = dir.filePath(u"write.kelvara"_s);
    {
        RecordingFile file;
        file.open(path);
    }
    if (!summaries)
        makeOlderFormat(path);
    RecordingFile file;
    file.open(path);
    file.beginRun({});
    qint64 i = 0;
    for (auto _ : state) {
        if (!file.append(sampleNumber(i++, 1'765'000'000'000)))
            state.SkipWithError("append failed");
    }
    state.SetLabel(summaries ? "summaries" : "without summaries");
}
BENCHMARK(sampleWrite)->Arg(0)->Arg(1)->Iterations(2000)->Unit(benchmark::kMicrosecond);

// An older recording given what this program's reads need, once.
void upgradeOlder(benchmark::State& state)
{
    const qint64 samples = state.range(0);
    const QString older = recording(samples, false);
    QTemporaryDir dir(QDir::tempPath() + u"/kelvara-bench-XXXXXX"_s);
    const QString path = dir.filePath(u"upgraded.kelvara"_s);
    for (auto _ : state) {
        state.PauseTiming();
        QFile::remove(path);
        QFile::copy(older, path);
        state.ResumeTiming();
        RecordingFile file;
        file.open(path, false, RecordingFile::Check::Header);
        if (!file.needsUpgrade() || !file.upgrade())
            state.SkipWithError("upgrade failed");
    }
    state.counters["us_per_sample"] =
        benchmark::Counter(double(state.iterations()) * double(samples),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(upgradeOlder)->Arg(1'000'000)->Arg(10'000'000)->Iterations(1)->Unit(benchmark::kSecond);

// Samples written in batches of 100,000 with appendAll (an import, the
// generator), with the summaries and without.
void appendAllThroughput(benchmark::State& state)
{
    const bool summaries = state.range(0) != 0;
    QTemporaryDir dir(QDir::tempPath() + u"/kelvara-bench-XXXXXX"_s);
    const QString path = dir.filePath(u"batch.kelvara"_s);
    {
        RecordingFile file;
        file.open(path);
    }
    if (!summaries)
        makeOlderFormat(path);
    RecordingFile file;
    file.open(path);
    file.beginRun({});
    qint64 i = 0;
    std::vector<Sample> batch;
    for (auto _ : state) {
        state.PauseTiming();
        batch.clear();
        for (int n = 0; n < 100'000; ++n)
            batch.push_back(sampleNumber(i++, 1'765'000'000'000));
        state.ResumeTiming();
        if (!file.appendAll(batch))
            state.SkipWithError("appendAll failed");
    }
    state.counters["us_per_sample"] =
        benchmark::Counter(double(state.iterations()) * 100'000,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetLabel(summaries ? "summaries" : "without summaries");
}
BENCHMARK(appendAllThroughput)->Arg(0)->Arg(1)->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

KELVARA_QT_BENCHMARK_MAIN(QCoreApplication)
