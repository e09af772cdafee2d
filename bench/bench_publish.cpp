// Publishing to a local Mosquitto broker: how fast a recorded backlog goes
// out, and what publishing adds to the work of a tick.
#include "core/publisher.h"
#include "core/recorder.h"
#include "core/recording.h"
#include "core/sampler.h"
#include "mqtt_helpers.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <ctime>
#include <functional>

#include <benchmark/benchmark.h>

using namespace kelvara;

namespace {

constexpr int Backlog = 100000;
const QString Target = QStringLiteral("bench");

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
        file.setPublishedUpTo(Target, 0);
        std::vector<Sample> samples;
        const QDateTime start = QDateTime::currentDateTime();
        for (int i = 0; i < Backlog; ++i)
            samples.push_back({start.addSecs(i), i % 10 + 1, "K", "Hi", "130",
                               std::to_string(20 + i % 900) + ".5", "C", "0"});
        file.appendAll(samples);
        file.endRun();
    }
    for (auto _ : state) {
        state.PauseTiming();
        Recorder recorder;
        recorder.start(path, {});
        {
            // From the start of the recording each time.
            RecordingFile file;
            file.open(path);
            file.setPublishedUpTo(Target, 0);
        }
        auto publisher = std::make_unique<MqttPublisher>(
            settings(), std::make_unique<RecordingPublishQueue>(path, Target, recorder));
        publisher->start();
        if (!waitFor([&] { return publisher->state() == MqttPublisher::State::Connected; }, 10000))
            state.SkipWithError("no connection");
        state.ResumeTiming();
        if (!waitFor([&] { return publisher->acknowledgedCount() >= Backlog; }))
            state.SkipWithError("backlog not sent");
        state.PauseTiming();
        publisher.reset();
        recorder.finish();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * Backlog);
}
BENCHMARK(backlog)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// A tick and what follows from it on the tick's thread until the sample is
// in the recording (0), and also acknowledged by the broker (1). The CPU
// time column is this thread's own: waiting for the disk or the broker does
// not count.
void tickWork(benchmark::State& state)
{
    const bool publishing = state.range(0) != 0;
    QTemporaryDir dir(QStringLiteral("kelvara-bench-XXXXXX"));
    TrendWindows trends;
    QObject owner;
    HistoryTables history(&owner);
    Sampler sampler(trends, history);
    Recorder recorder;
    recorder.start(dir.filePath(QStringLiteral("tick.kelvara")), {});
    std::unique_ptr<MqttPublisher> publisher;
    if (publishing) {
        publisher = std::make_unique<MqttPublisher>(
            settings(), std::make_unique<RecordingPublishQueue>(recorder.path(), Target, recorder));
        QObject::connect(&recorder, &Recorder::changed, publisher.get(), &MqttPublisher::pump);
        publisher->start();
        waitFor([&] { return publisher->state() == MqttPublisher::State::Connected; }, 10000);
    }
    const CurrentReading reading{"3", "K", "C", "100", "Lo", "98.4", "0"};
    qint64 taken = 0;
    const std::clock_t processStart = std::clock();
    for (auto _ : state) {
        if (const auto sample = sampler.record(reading))
            recorder.record(*sample);
        ++taken;
        waitFor([&] {
            return recorder.samples() >= taken &&
                   (!publisher || publisher->acknowledgedCount() >= taken);
        });
    }
    // Every thread of the process: the writer's and the network's included.
    state.counters["process_cpu_us"] =
        benchmark::Counter(double(std::clock() - processStart) * 1e6 / CLOCKS_PER_SEC,
                           benchmark::Counter::kAvgIterations);
    state.SetLabel(publishing ? "recording and publishing" : "recording");
}
BENCHMARK(tickWork)->Arg(0)->Arg(1)->Iterations(300)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
