// Receive and decode through the handler, over memory.
#include "device/frameencoder.h"
#include "device/receiver.h"

#include <benchmark/benchmark.h>

#include <cstring>

using namespace kelvara;

namespace {

// Replays one long recording of the simulator's line, without allocating.
class ReplaySource : public ByteSource
{
public:
    explicit ReplaySource(std::string bytes) : m_bytes(std::move(bytes)) {}
    std::int64_t queued() const override { return std::int64_t(m_bytes.size() - m_pos); }
    // A request for more than is left gets a short read, and 0 at the end, so m_pos stops at the
    // size and the unsigned subtraction in queued() does not wrap.
    std::int64_t read(char* dst, std::int64_t maxBytes) override
    {
        const auto n = std::min(maxBytes, queued());
        std::memcpy(dst, m_bytes.data() + m_pos, size_t(n));
        m_pos += size_t(n);
        return n;
    }
    void rewind() { m_pos = 0; }

private:
    std::string m_bytes;
    size_t m_pos = 0;
};

std::string recording(double strayChance)
{
    SimOptions opt;
    opt.strayChance = strayChance;
    SimThermometer sim(opt);
    std::string bytes;
    for (int i = 0; i < 10000; ++i)
        bytes += sim.next();
    return bytes;
}

void receiveAndDecode(benchmark::State& state)
{
    // Built before the timed loop, so encoding isn't measured; an argument of 30 becomes a chance
    // of 0.3.
    ReplaySource source(recording(double(state.range(0)) / 100.0));
    CurrentReading reading;
    std::int64_t frames = 0;
    for (auto _ : state) {
        const auto queued = source.queued();
        // A tail shorter than a frame cannot decode, so the replay starts over; this pass counts
        // as an iteration but adds no frame.
        if (queued < FrameSize) {
            source.rewind();
            continue;
        }
        const RxResult r = receiveFrame(source, queued, reading);
        // Adds 1 only for a decoded frame, so items per second can be below iterations per second.
        frames += r == RxResult::Decoded;
        benchmark::DoNotOptimize(reading);
    }
    state.SetItemsProcessed(frames);
    // The rate divides by the measured time: 8,000,000 frames in one second would show 100,000.
    state.counters["ratio_to_80fps"] =
        benchmark::Counter(double(frames) / 80.0, benchmark::Counter::kIsRate);
}
// Argument: percent of frames preceded by stray bytes.
BENCHMARK(receiveAndDecode)->Arg(0)->Arg(30);

} // namespace

BENCHMARK_MAIN();
