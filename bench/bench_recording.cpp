// The recording: what it adds to a tick, its size on disk, loading it back,
// and exporting it as CSV, each against its plain counterpart.
#include "alarm_config.h"
#include "export/csvfile.h"
#include "generated_recording.h"
#include "recording/recorder.h"
#include "recording/recording.h"
#include "recording/restore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <chrono>
#include <cmath>

#include <benchmark/benchmark.h>

#include "qt_bench_main.h"

using namespace kelvara;

namespace {

constexpr long Samples = 1000000;

Sample sampleNumber(long i, const QDateTime& start)
{
    const int channel = int(i % 10) + 1;
    return {start.addSecs(i),
            channel,
            ThermocoupleType::K,
            (i % 3) ? LoHi::Hi : LoHi::Lo,
            int(100 + i % 50),
            (200 + i % 9000) / 10.0,
            (i % 2) ? Unit::Celsius : Unit::Fahrenheit,
            0};
}

// A recording of a million samples, made once.
const QString& bigRecording()
{
    static QTemporaryDir dir(QStringLiteral("kelvara-bench-XXXXXX"));
    static const QString path = [] {
        const QString p = dir.filePath(QStringLiteral("big.kelvara"));
        const QDateTime start = QDateTime::currentDateTime().addSecs(-Samples);
        if (!writeGeneratedRecording(p, Samples, [&](qint64 i) { return sampleNumber(i, start); }))
            qFatal("cannot write %s", qPrintable(p));
        return p;
    }();
    return path;
}

// A tick's own cost with and without recording: the recording's write and
// commit happen on its thread, so the tick only hands the sample over.
void tick(benchmark::State& state)
{
    const bool recording = state.range(0) != 0;
    const bool alarms = state.range(0) == 2;
    QTemporaryDir dir(QStringLiteral("kelvara-bench-XXXXXX"));
    AlarmMonitor monitor;
    if (alarms) {
        // Every kind on every channel, none crossed.
        monitor.setConfig(everyAlarm());
    }
    TrendWindows trends;
    QObject owner;
    HistoryTables history(&owner);
    Sampler sampler(trends, history);
    Recorder recorder;
    if (recording)
        recorder.start(dir.filePath(QStringLiteral("tick.kelvara")), {});
    // The reading on the next channel each tick, its value wandering within
    // the alarms' limits, as a busy process's would.
    CurrentReading reading{3, ThermocoupleType::K, LoHi::Lo, 0, Unit::Celsius, 100, 98.4};
    long i = 0;
    // With alarms, what they take of each tick, timed within it: a ratio
    // from one loop, whatever else the machine does meanwhile.
    using Clock = std::chrono::steady_clock;
    Clock::duration inAlarms{};
    const Clock::time_point loopStart = Clock::now();
    for (auto _ : state) {
        reading.channel = int(i % ChannelCount) + 1;
        reading.temperature = 70 + 20 * std::sin(double(i++) / 3000.0);
        if (const auto sample = sampleOf(reading, QDateTime::currentDateTime())) {
            sampler.takeSample(*sample);
            recorder.record(*sample);
            if (alarms) {
                const Clock::time_point before = Clock::now();
                monitor.takeSample(*sample);
                monitor.takeTick(sample->time);
                inAlarms += Clock::now() - before;
            }
        }
    }
    const Clock::duration loop = Clock::now() - loopStart;
    if (alarms)
        state.counters["alarms_add_percent"] =
            100.0 * double(inAlarms.count()) / double((loop - inAlarms).count());
    const qint64 queued = state.iterations();
    QElapsedTimer drained;
    drained.start();
    while (recording && recorder.samples() < queued && drained.elapsed() < 600000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (recording)
        state.counters["committed_per_s"] = double(queued) * 1000.0 / double(drained.elapsed() + 1);
    state.SetLabel(alarms ? "recording, alarms" : recording ? "recording" : "not recording");
}
BENCHMARK(tick)->Arg(0)->Arg(1)->Arg(2)->Iterations(2000)->Unit(benchmark::kMicrosecond);

void fileBytesPerSample(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(bigRecording());
    state.counters["bytes_per_sample"] = double(QFileInfo(bigRecording()).size()) / double(Samples);
}
BENCHMARK(fileBytesPerSample)->Iterations(1)->Unit(benchmark::kMillisecond);

// The same million samples as a run sampled every channel: ticks of ten a
// second apart, the samples of a tick sharing its time.
void tickFileBytesPerSample(benchmark::State& state)
{
    QTemporaryDir dir(QStringLiteral("kelvara-bench-XXXXXX"));
    const QString path = dir.filePath(QStringLiteral("ticks.kelvara"));
    const QDateTime start = QDateTime::currentDateTime().addSecs(-Samples / ChannelCount);
    for (auto _ : state) {
        if (!writeGeneratedRecording(path, Samples, [&](qint64 i) {
                Sample s = sampleNumber(long(i), start);
                s.time = start.addSecs(i / ChannelCount);
                return s;
            }))
            state.SkipWithError("cannot write the recording");
    }
    state.counters["bytes_per_sample"] = double(QFileInfo(path).size()) / double(Samples);
}
BENCHMARK(tickFileBytesPerSample)->Iterations(1)->Unit(benchmark::kMillisecond);

// The same with every sample calibrated: the value sent kept beside the
// corrected one.
void calibratedFileBytesPerSample(benchmark::State& state)
{
    QTemporaryDir dir(QStringLiteral("kelvara-bench-XXXXXX"));
    const QString path = dir.filePath(QStringLiteral("calibrated.kelvara"));
    const QDateTime start = QDateTime::currentDateTime().addSecs(-Samples / ChannelCount);
    for (auto _ : state) {
        if (!writeGeneratedRecording(path, Samples, [&](qint64 i) {
                Sample s = sampleNumber(long(i), start);
                s.time = start.addSecs(i / ChannelCount);
                s.rawTemperature = *s.temperature;
                *s.temperature -= 0.37;
                return s;
            }))
            state.SkipWithError("cannot write the recording");
    }
    state.counters["bytes_per_sample"] = double(QFileInfo(path).size()) / double(Samples);
}
BENCHMARK(calibratedFileBytesPerSample)->Iterations(1)->Unit(benchmark::kMillisecond);

// Loading a million samples into the tables and the trend windows...
void loadHistory(benchmark::State& state)
{
    bigRecording();
    for (auto _ : state) {
        LiveHistory live;
        RecordingFile file;
        file.open(bigRecording(), true);
        if (!restoreHistory(file, live))
            state.SkipWithError("load failed");
    }
}
BENCHMARK(loadHistory)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// ...against a bare SELECT of the same rows.
void bareSelect(benchmark::State& state)
{
    bigRecording();
    for (auto _ : state) {
        {
            QSqlDatabase db =
                QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bare"));
            db.setDatabaseName(bigRecording());
            db.open();
            QSqlQuery q(db);
            q.setForwardOnly(true);
            q.exec(QStringLiteral("SELECT utc_ms, utc_offset_s, channel, type, lo_hi, set_point, "
                                  "measured, unit, status FROM sample ORDER BY id"));
            long rows = 0;
            while (q.next()) {
                for (int c = 0; c < 9; ++c)
                    benchmark::DoNotOptimize(q.value(c));
                ++rows;
            }
            if (rows != Samples)
                state.SkipWithError("wrong row count");
        }
        QSqlDatabase::removeDatabase(QStringLiteral("bare"));
    }
}
BENCHMARK(bareSelect)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// CSV of a million samples from a history table, against a plain write of
// the same bytes.
const HistoryModel& bigTable()
{
    static HistoryModel* model = [] {
        auto* m = new HistoryModel;
        const QDateTime start = QDateTime::currentDateTime().addSecs(-Samples);
        for (long i = 0; i < Samples; ++i) {
            const Sample s = sampleNumber(i, start);
            m->addRecord(historyRecordOf(s, "00:00:00"), s.time, 0);
        }
        return m;
    }();
    return *model;
}

void csvExport(benchmark::State& state)
{
    QTemporaryDir dir(QStringLiteral("kelvara-bench-XXXXXX"));
    const QString path = dir.filePath(QStringLiteral("channel.csv"));
    bigTable();
    for (auto _ : state) {
        if (writeCsvFile(path, bigTable(), 3) != SaveStatus::Saved)
            state.SkipWithError("save failed");
    }
    state.counters["file_MB"] = double(QFileInfo(path).size()) / 1e6;
}
BENCHMARK(csvExport)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// Formatting the same CSV a chunk at a time, with nothing written.
void csvFormat(benchmark::State& state)
{
    bigTable();
    qsizetype bytes = 0;
    const ByteSink discard = [&bytes](const char*, qsizetype size) {
        bytes += size;
        return true;
    };
    for (auto _ : state)
        benchmark::DoNotOptimize(writeCsv(discard, bigTable(), 3));
}
BENCHMARK(csvFormat)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// Building the same CSV in memory only.
void csvBuild(benchmark::State& state)
{
    bigTable();
    for (auto _ : state)
        benchmark::DoNotOptimize(csvContent(bigTable(), 3));
}
BENCHMARK(csvBuild)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void csvPlainWrite(benchmark::State& state)
{
    const QByteArray content = csvContent(bigTable(), 3);
    QTemporaryDir dir(QStringLiteral("kelvara-bench-XXXXXX"));
    const QString path = dir.filePath(QStringLiteral("plain.csv"));
    for (auto _ : state) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(content) != content.size())
            state.SkipWithError("write failed");
        file.close();
    }
}
BENCHMARK(csvPlainWrite)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// The same bytes made durable the way every save is: a temporary file
// written in one call, flushed to disk and renamed over the old one.
void csvPlainSave(benchmark::State& state)
{
    const QByteArray content = csvContent(bigTable(), 3);
    QTemporaryDir dir(QStringLiteral("kelvara-bench-XXXXXX"));
    const QString path = dir.filePath(QStringLiteral("plain.csv"));
    for (auto _ : state) {
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() ||
            !file.commit())
            state.SkipWithError("save failed");
    }
}
BENCHMARK(csvPlainSave)->Unit(benchmark::kMillisecond)->MinTime(3.0);

} // namespace

KELVARA_QT_BENCHMARK_MAIN(QCoreApplication)
