// From a frame on a real pseudo-terminal to the alarm it raises shown in the
// window: the thermometer's frames stream at its own pace, or as fast as the
// line takes them (a flood); at random moments channel 3 crosses its high
// limit. Two figures per run, as percentiles over the crossings:
// - frame_to_shown: from the first frame over the limit written to the
//   window's next paint after the transition. Alarms are evaluated at the
//   tick that takes a sample, so this includes the wait for that tick (up to
//   one sampling interval).
// - tick_to_shown: from the transition, at the tick, to that paint: what the
//   program adds.
#include "device/frameencoder.h"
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

// Writes channel 3's frames until stopped; `hot` chooses the temperature.
// The time the first hot frame was written is kept in `hotSince`.
class FrameStream
{
public:
    FrameStream(PseudoTerminal& pty, bool flood) : m_pty(pty), m_flood(flood)
    {
        m_thread = std::thread([this] { run(); });
    }
    ~FrameStream()
    {
        m_stop = true;
        m_thread.join();
    }
    void setHot(bool hot)
    {
        m_hotSince.store(0);
        m_hot = hot;
    }
    // Zero until the first hot frame went out.
    Clock::rep hotSince() const { return m_hotSince.load(); }

private:
    void run()
    {
        const std::string cool = CelsiusFrame(3, 20.0);
        const std::string warm = CelsiusFrame(3, 40.0);
        while (!m_stop) {
            const bool hot = m_hot;
            const std::string& frame = hot ? warm : cool;
            if (m_pty.hasReader() && m_pty.writeAll(frame.data(), frame.size(), 100) && hot &&
                m_hotSince.load() == 0)
                m_hotSince.store(Clock::now().time_since_epoch().count());
            if (!m_flood)
                std::this_thread::sleep_for(std::chrono::microseconds(12'500)); // 80 frames/s
        }
    }

    PseudoTerminal& m_pty;
    const bool m_flood;
    std::atomic<bool> m_stop = false;
    std::atomic<bool> m_hot = false;
    std::atomic<Clock::rep> m_hotSince = 0;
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
    Clock::time_point transitionAt;
    AlarmState lastState = AlarmState::Normal;
    QObject::connect(&setup.alarms(), &AlarmMonitor::transitioned, &window,
                     [&](const AlarmTransition& t) {
                         transitionAt = Clock::now();
                         lastState = t.state;
                         painted.painted = false;
                     });
    FrameStream stream(pty, flood);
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
    std::vector<double> frameToShown, tickToShown;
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
        }
    }
    state.counters["frame_to_shown_p50_ms"] = percentile(frameToShown, 50);
    state.counters["frame_to_shown_p99_ms"] = percentile(frameToShown, 99);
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
