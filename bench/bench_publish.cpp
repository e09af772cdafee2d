// Publishing to a local Mosquitto broker: how fast a recorded backlog goes
// out, and what publishing adds to the work of a tick.
#include "alarm_config.h"
#include "core/alarms.h"
#include "core/sampler.h"
#include "core/station.h"
#include "mqtt_helpers.h"
#include "publish/publisher.h"
#include "publish/publishing.h"
#include "qt_bench_main.h"
#include "recording/recordedhistory.h"
#include "recording/recorder.h"
#include "recording/recording.h"
#include "web/livestate.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <chrono>
#include <cmath>
#include <ctime>
#include <functional>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

using namespace kelvara;

namespace {

constexpr int Backlog = 100000;

kelvara::test::Broker& broker()
{
    static kelvara::test::Broker b;
    static const bool started = b.start();
    if (!started)
        qFatal("the broker did not start");
    return b;
}

MqttSettings settings()
{
    MqttSettings s;
    s.target.host = QStringLiteral("127.0.0.1");
    s.target.port = broker().port();
    s.target.prefix = QStringLiteral("bench");
    s.station = QStringLiteral("lab-3");
    return s;
}

// Runs the event loop, sleeping between events, until `done`.
bool waitFor(const std::function<bool()>& done, int ms = 600000)
{
    QElapsedTimer waited;
    waited.start();
    QTimer poke; // a look at least every 10 ms
    poke.start(10);
    while (!done() && waited.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return done();
}

// 100,000 samples recorded while no broker was there, sent when it is.
void backlog(benchmark::State& state)
{
    QTemporaryDir dir(QStringLiteral("kelvara-bench-XXXXXX"));
    const QString path = dir.filePath(QStringLiteral("backlog.kelvara"));
    {
        RecordingFile file;
        file.open(path);
        file.beginRun({});
        std::vector<Sample> samples;
        const QDateTime start = QDateTime::currentDateTime();
        for (int i = 0; i < Backlog; ++i)
            samples.push_back({start.addSecs(i), i % 10 + 1, ThermocoupleType::K, LoHi::Hi, 130,
                               20 + i % 900 + 0.5, Unit::Celsius, 0});
        file.appendAll(samples);
        file.endRun();
    }
    for (auto _ : state) {
        state.PauseTiming();
        {
            // From the start of the recording each time.
            RecordingFile file;
            file.open(path);
            file.setPublishedUpTo(settings().markName(), 0);
        }
        Recorder recorder;
        recorder.start(path, {});
        auto publishing = std::make_unique<Publishing>(&recorder, settings());
        if (!waitFor([&] { return publishing->state() == MqttPublisher::State::Connected; }, 10000))
            state.SkipWithError("no connection");
        state.ResumeTiming();
        if (!publishing->waitForAcknowledged(Backlog, 600000))
            state.SkipWithError("backlog not sent");
        state.PauseTiming();
        publishing.reset();
        recorder.finish();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * Backlog);
}
BENCHMARK(backlog)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The work of a tick on the tick's thread, without (0) and with (1)
// publishing: the tick alone (second argument 0), or the tick and the
// thread's waking up for the recording's answer (1), as the programs do
// before the next tick. The CPU time column is the tick's thread's own;
// process_cpu_us is every thread's, from the first tick until the broker
// acknowledged the last sample.
void tickWork(benchmark::State& state)
{
    const bool publishing = state.range(0) != 0;
    const bool withWait = state.range(1) != 0;
    QTemporaryDir dir(QStringLiteral("kelvara-bench-XXXXXX"));
    LiveHistory live;
    Sampler& sampler = live.sampler();
    Recorder recorder;
    recorder.start(dir.filePath(QStringLiteral("tick.kelvara")), {});
    // As the programs publish: on a thread of its own, from the recording.
    std::unique_ptr<Publishing> publisher;
    if (publishing) {
        publisher = std::make_unique<Publishing>(&recorder, settings());
        waitFor([&] { return publisher->state() == MqttPublisher::State::Connected; }, 10000);
    }
    const CurrentReading reading{3, ThermocoupleType::K, LoHi::Lo, 0, Unit::Celsius, 100, 98.4};
    qint64 taken = 0;
    const std::clock_t processStart = std::clock();
    for (auto _ : state) {
        if (const auto sample = sampleOf(reading, QDateTime::currentDateTime())) {
            sampler.takeSample(*sample);
            recorder.record(*sample);
        }
        ++taken;
        if (!withWait)
            state.PauseTiming();
        waitFor([&] { return recorder.samples() >= taken; });
        // Ticks are a second apart or more in the programs: the publishing
        // thread is done with a sample before the next tick here too.
        if (withWait)
            state.PauseTiming();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        state.ResumeTiming();
    }
    if (publisher && !publisher->waitForAcknowledged(taken, 10000))
        state.SkipWithError("not acknowledged");
    // Every thread of the process: the writer's and the publisher's included.
    state.counters["process_cpu_us"] =
        benchmark::Counter(double(std::clock() - processStart) * 1e6 / CLOCKS_PER_SEC,
                           benchmark::Counter::kAvgIterations);
    state.SetLabel(publishing ? "recording and publishing" : "recording");
}
BENCHMARK(tickWork)->ArgsProduct({{0, 1}, {0, 1}})->Iterations(300)->Unit(benchmark::kMicrosecond);

// A tick of one channel (the last frame's) against a tick of all ten
// (every channel), with recording, alarms and publishing on, the sinks as
// the window adds them while it records (the logger has all but the
// tables): the recorder, the alarms, the live state of the web server, the
// tables read from the recording and the trend windows, the publishing. The
// ten together (second argument 1, as the station hands them out) or one by
// one (0: each sample its own transaction, as a tick's were recorded
// before). The CPU time column is the tick's thread's own,
// its handing out included; process_cpu_us is every thread's (the writer's
// commit, the publisher's messages, the answers back) per tick, from the
// first tick until the broker acknowledged the last sample. Then
// writer_ticks_per_s: ticks of that size given to the recorder back to
// back, committed a second.
void tickOfChannels(benchmark::State& state)
{
    const int channels = int(state.range(0));
    const bool together = state.range(1) != 0;
    QTemporaryDir dir(QStringLiteral("kelvara-bench-XXXXXX"));
    LiveHistory live;
    AlarmMonitor monitor;
    // Every kind on every channel, none crossed.
    monitor.setConfig(everyAlarm());
    LiveState liveState;
    Recorder recorder;
    recorder.start(dir.filePath(QStringLiteral("tick.kelvara")), {});
    QObject tables;
    if (!showRecordedTables(live.history(), recorder, &tables).isEmpty())
        state.SkipWithError("the tables cannot read the recording");
    Publishing publisher(&recorder, settings());
    if (!waitFor([&] { return publisher.state() == MqttPublisher::State::Connected; }, 10000))
        state.SkipWithError("no connection");
    // As StationSetup and the window add them.
    const std::vector<StationSink*> sinks{&recorder, &monitor, &liveState, live.sink(), &publisher};
    long i = 0;
    const auto tickAt = [&](const QDateTime& time) {
        std::vector<Sample> tick;
        tick.reserve(size_t(channels));
        for (int channel = 1; channel <= channels; ++channel)
            tick.push_back({time, channel, ThermocoupleType::K, LoHi::Lo, 100,
                            70 + 20 * std::sin(double(i) / 3000.0) + channel, Unit::Celsius, 0});
        ++i;
        return tick;
    };
    qint64 taken = 0;
    const std::clock_t processStart = std::clock();
    for (auto _ : state) {
        const QDateTime now = tickTime();
        const std::vector<Sample> tick = tickAt(now);
        for (StationSink* sink : sinks) {
            if (together) {
                sink->takeSamples(tick);
                continue;
            }
            for (const Sample& sample : tick)
                sink->takeSample(sample);
        }
        for (StationSink* sink : sinks)
            sink->takeTick(now);
        taken += channels;
        state.PauseTiming();
        waitFor([&] { return recorder.samples() >= taken; });
        // Ticks are a second apart or more in the programs.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        state.ResumeTiming();
    }
    if (!publisher.waitForAcknowledged(taken, 10000))
        state.SkipWithError("not acknowledged");
    state.counters["process_cpu_us"] =
        benchmark::Counter(double(std::clock() - processStart) * 1e6 / CLOCKS_PER_SEC,
                           benchmark::Counter::kAvgIterations);
    // The writer at full speed: how far it is above one tick a second.
    constexpr int BackToBack = 300;
    QElapsedTimer writing;
    writing.start();
    for (int n = 0; n < BackToBack; ++n) {
        const std::vector<Sample> tick = tickAt(tickTime());
        if (together)
            recorder.takeSamples(tick);
        else
            for (const Sample& sample : tick)
                recorder.takeSample(sample);
    }
    taken += qint64(BackToBack) * channels;
    waitFor([&] { return recorder.samples() >= taken; });
    state.counters["writer_ticks_per_s"] =
        double(BackToBack) * 1e9 / double(std::max<qint64>(writing.nsecsElapsed(), 1));
    state.SetLabel(channels == 1 ? "one channel"
                   : together    ? "every channel"
                                 : "every channel, one by one");
}
BENCHMARK(tickOfChannels)
    ->Args({1, 1})
    ->Args({10, 1})
    ->Args({10, 0})
    ->Iterations(300)
    ->Unit(benchmark::kMicrosecond);

} // namespace

KELVARA_QT_BENCHMARK_MAIN(QCoreApplication)
