// From a frame on a real pseudo-terminal to the alarm it raises shown in the
// window: the thermometer's frames stream at its own pace, or as fast as the
// line takes them (a flood); at random moments channel 3 crosses its high
// limit. Two figures per run, as percentiles over the crossings:
// - frame_to_shown: from the first frame over the limit written to the
//   window's next paint after the transition. Alarms are evaluated at the
//   tick that takes a sample, so this includes the wait for that tick (up to
//   one sampling interval).
// - sampled_frame_to_shown: from the frame whose reading the tick sampled
//   (the one that raised the alarm) to that paint. Each hot frame carries a
//   temperature of its own, 0.1 C above the one before, so the transition's
//   value tells which frame it was; past the last of them (3000 C) the first
//   frame at that temperature counts, which can only make the figure longer.
// - tick_to_shown: from the transition, at the tick, to that paint: what the
//   program adds.
#include "device/frameencoder.h"
#include "device/reading.h"
#include "fakeprompts.h"
#include "paintwatch.h"
#include "pty_posix.h"
#include "ui/mainwindow.h"

#include <QApplication>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <unordered_map>
#include <vector>

#include "percentile.h"
#include "qt_bench_main.h"

using namespace kelvara;
using Clock = std::chrono::steady_clock;

namespace {

double msBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Writes channel 3's frames until stopped; `hot` chooses the temperature:
// 20 C, or from 40 C up by 0.1 C a frame to 3000 C. The time each hot
// temperature was first written is kept.
class FrameStream
{
public:
    static constexpr int HotFrames = 29'601;

    FrameStream(PseudoTerminal& pty, bool flood) : m_pty(pty), m_flood(flood), m_written(HotFrames)
    {
        for (int k = 0; k < HotFrames; ++k) {
            m_hotFrames.push_back(CelsiusFrame(3, 40.0 + k / 10.0));
            // The temperature the program reads from it; of two frames that
            // read alike, the first.
            HexFrame hex;
            for (std::size_t i = 0; i < hex.size(); ++i)
                hex[i] = byteToHex(std::uint8_t(m_hotFrames.back()[i]));
            CurrentReading reading;
            decodeReading(hex, reading);
            if (reading.temperature)
                m_frameOf.emplace(*reading.temperature, k);
        }
        m_thread = std::thread([this] { run(); });
    }
    ~FrameStream()
    {
        m_stop = true;
        m_thread.join();
    }
    // Called while cool frames flow: the writer is then done with the hot.
    void setHot(bool hot)
    {
        if (hot) {
            for (auto& t : m_written)
                t.store(0);
            m_hotCount = 0;
        }
        m_hot = hot;
    }
    // When the first hot frame went out; zero until then.
    Clock::rep hotSince() const { return m_written[0].load(); }
    // When the hot frame that reads as `temperature` went out; zero if none.
    Clock::rep writtenAt(double temperature) const
    {
        const auto it = m_frameOf.find(temperature);
        return it == m_frameOf.end() ? 0 : m_written[std::size_t(it->second)].load();
    }
    // Whether the hot frames reached their last temperature.
    bool reachedLast() const { return m_hotCount >= HotFrames - 1; }

private:
    void run()
    {
        const std::string cool = CelsiusFrame(3, 20.0);
        while (!m_stop) {
            const bool hot = m_hot;
            const int k = std::min(m_hotCount.load(), HotFrames - 1);
            const std::string& frame = hot ? m_hotFrames[std::size_t(k)] : cool;
            if (!m_pty.hasReader()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            // Kept before the write: the program may sample the frame before
            // the write returns here.
            if (hot && m_written[std::size_t(k)].load() == 0)
                m_written[std::size_t(k)].store(Clock::now().time_since_epoch().count());
            if (m_pty.writeAll(frame.data(), frame.size(), 100) && hot && k < HotFrames - 1)
                ++m_hotCount;
            if (!m_flood)
                std::this_thread::sleep_for(std::chrono::microseconds(12'500)); // 80 frames/s
        }
    }

    PseudoTerminal& m_pty;
    const bool m_flood;
    std::vector<std::string> m_hotFrames;
    std::unordered_map<double, int> m_frameOf;
    std::vector<std::atomic<Clock::rep>> m_written;
    std::atomic<bool> m_stop = false;
    std::atomic<bool> m_hot = false;
    std::atomic<int> m_hotCount = 0;
    std::thread m_thread;
};

// Arguments: the sampling interval in ms, whether frames flood the line.
void frameToAlarmShown(benchmark::State& state)
{
    const auto interval = std::chrono::milliseconds(state.range(0));
    const bool flood = state.range(1) != 0;
    const int crossings = state.range(0) >= 1000 ? 20 : 100;
    PseudoTerminal pty;
    if (!pty.open()) {
        state.SkipWithError("no pseudo-terminal");
        return;
    }
    FakePrompts prompts;
    MainWindow window(prompts);
    window.show();
    StationSetup& setup = window.stationSetup();
    AlarmConfig alarms;
    alarms.channel(3).high = 30;
    if (!setup.applyAlarmConfig(alarms).isEmpty()) {
        state.SkipWithError("alarms refused");
        return;
    }
    PortSettings port = setup.station().portSettings();
    port.portName = QString::fromStdString(pty.slavePath());
    setup.station().applyPortSettings(port);
    setup.station().setInterval(interval);
    if (!setup.station().connectPort()) {
        state.SkipWithError("cannot open the pseudo-terminal");
        return;
    }
    auto* const pages = window.findChild<QTabWidget*>(QStringLiteral("PageControl1"));
    PaintWatch painted;
    pages->tabBar()->installEventFilter(&painted);
    FrameStream stream(pty, flood);
    Clock::time_point transitionAt;
    Clock::rep sampledFrameAt = 0;
    AlarmState lastState = AlarmState::Normal;
    QObject::connect(&setup.alarms(), &AlarmMonitor::transitioned, &window,
                     [&](const AlarmTransition& t) {
                         transitionAt = Clock::now();
                         lastState = t.state;
                         sampledFrameAt = t.value ? stream.writtenAt(*t.value) : 0;
                         painted.painted = false;
                     });
    std::mt19937 random(7);
    std::uniform_int_distribution<int> pauseMs(0, int(interval.count()));
    // Waits as the window's event loop does, asleep until something happens
    // (a millisecond's timer at the latest): a loop that polls would take a
    // core from the frames' writer and the program's other threads.
    QTimer wake;
    wake.start(1);
    const auto runUntil = [&](auto done, std::chrono::milliseconds limit) {
        const auto until = Clock::now() + limit;
        while (!done() && Clock::now() < until)
            QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        return done();
    };
    std::vector<double> frameToShown, sampledToShown, tickToShown;
    int atLast = 0;
    for (auto _ : state) {
        for (int i = 0; i < crossings; ++i) {
            // Back to normal, then a while at a random phase of the tick.
            stream.setHot(false);
            if (!runUntil([&] { return lastState == AlarmState::Normal; },
                          interval * 5 + std::chrono::seconds(2))) {
                state.SkipWithError("the alarm did not clear");
                return;
            }
            const auto pause = std::chrono::milliseconds(pauseMs(random));
            runUntil([] { return false; }, pause);
            stream.setHot(true);
            if (!runUntil(
                    [&] {
                        return lastState == AlarmState::ActiveUnacknowledged && painted.painted;
                    },
                    interval * 5 + std::chrono::seconds(2))) {
                state.SkipWithError("the alarm was not shown");
                return;
            }
            const Clock::time_point shown = Clock::now();
            const Clock::time_point hot{Clock::duration(stream.hotSince())};
            frameToShown.push_back(msBetween(hot, shown));
            tickToShown.push_back(msBetween(transitionAt, shown));
            if (sampledFrameAt == 0) {
                state.SkipWithError("the alarm's value is no hot frame's");
                return;
            }
            sampledToShown.push_back(
                msBetween(Clock::time_point{Clock::duration(sampledFrameAt)}, shown));
            atLast += stream.reachedLast() ? 1 : 0;
        }
    }
    state.counters["frame_to_shown_p50_ms"] = percentile(frameToShown, 50);
    state.counters["frame_to_shown_p99_ms"] = percentile(frameToShown, 99);
    state.counters["sampled_frame_to_shown_p50_ms"] = percentile(sampledToShown, 50);
    state.counters["sampled_frame_to_shown_p99_ms"] = percentile(sampledToShown, 99);
    state.counters["crossings_at_last_frame"] = atLast;
    state.counters["tick_to_shown_p50_ms"] = percentile(tickToShown, 50);
    state.counters["tick_to_shown_p99_ms"] = percentile(tickToShown, 99);
    state.SetLabel(flood ? "frame flood" : "80 frames/s");
}
BENCHMARK(frameToAlarmShown)
    ->ArgsProduct({{100, 1000}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

} // namespace

KELVARA_QT_BENCHMARK_MAIN(QApplication)
