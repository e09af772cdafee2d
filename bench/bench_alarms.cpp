// What the alarm engine adds to a station's tick: the tick's sample handed to
// the sinks, then the tick itself, as Station::tick() does, with and without
// an AlarmMonitor watching every kind of alarm on all ten channels.
#include "core/alarms.h"
#include "core/sampler.h"

#include "alarm_config.h"

#include <QCoreApplication>

#include "qt_bench_main.h"

#include <cmath>
#include <memory>
#include <vector>

using namespace kelvara;

namespace {

// Stands for the other sinks: takes the sample and keeps nothing.
class CountingSink : public StationSink
{
public:
    void takeSample(const Sample& sample) override { m_sum += sample.channel; }
    long sum() const { return m_sum; }

private:
    long m_sum = 0;
};

// Ticks 100 ms apart, the reading on the next channel each time; the value
// wanders within the limits (range 0) or across the high limit every few
// minutes (range 1), as a busy process would.
void tick(benchmark::State& state, bool withAlarms)
{
    const bool crossing = state.range(0) == 1;
    CountingSink other;
    AlarmMonitor monitor;
    long transitions = 0;
    QObject::connect(&monitor, &AlarmMonitor::transitioned,
                     [&transitions](const AlarmTransition&) { ++transitions; });
    monitor.setConfig(everyAlarm());
    std::vector<StationSink*> sinks{&other};
    if (withAlarms)
        sinks.push_back(&monitor);

    const qint64 start = QDateTime::currentMSecsSinceEpoch();
    CurrentReading reading{1, ThermocoupleType::K, LoHi::Lo, 0, Unit::Celsius, 100, 20.0};
    long i = 0;
    for (auto _ : state) {
        // As the station's clock gives it: local time.
        const QDateTime now = QDateTime::fromMSecsSinceEpoch(start + i * 100);
        reading.channel = int(i % ChannelCount) + 1;
        const double phase = double(i) / 3000.0;
        reading.temperature = crossing ? 140 + 15 * std::sin(phase) : 70 + 20 * std::sin(phase);
        const std::vector<StationSink*> copy = sinks;
        const auto sample = sampleOf(reading, now);
        if (sample) {
            for (StationSink* sink : copy)
                sink->takeSample(*sample);
        }
        for (StationSink* sink : copy)
            sink->takeTick(now);
        ++i;
    }
    benchmark::DoNotOptimize(other.sum());
    state.SetItemsProcessed(state.iterations());
    state.counters["transitions"] = double(transitions);
}

void tickWithoutAlarms(benchmark::State& state)
{
    tick(state, false);
}

void tickWithAlarms(benchmark::State& state)
{
    tick(state, true);
}

} // namespace

BENCHMARK(tickWithoutAlarms)->Arg(0);
BENCHMARK(tickWithAlarms)->Arg(0)->Arg(1);

KELVARA_QT_BENCHMARK_MAIN(QCoreApplication)
