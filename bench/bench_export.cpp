// Saving a million-row history against one plain write of the same bytes to
// the same folder, and the memory the save takes.
#include "core/history.h"
#include "export/resultfile.h"

#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace kelvara;

namespace {

constexpr long Rows = 1000000;

const HistoryModel& table()
{
    // Built once, on the first call, and never deleted, so every benchmark here reads the same
    // rows and later calls cost nothing.
    static HistoryModel* model = [] {
        auto* m = new HistoryModel;
        for (long i = 0; i < Rows; ++i) {
            const QTime t = QTime(0, 0).addSecs(int(i % 86400));
            // Row 0 reads 00:00:00, Lo, 100, 20.5, Fahrenheit; row 1 reads 00:00:01, Hi, 101,
            // 21.5, Celsius. The time starts over at row 86400.
            m->addRecord(
                {formatSampleTime(t, ":"), "K", (i % 3) ? "Hi" : "Lo", std::to_string(100 + i % 50),
                 std::to_string(20 + i % 900) + ".5",
                 (i % 2) ? std::optional(Unit::Celsius) : std::optional(Unit::Fahrenheit)});
        }
        return m;
    }();
    return *model;
}

// Heap bytes in use (glibc).
long long heapInUse()
{
    const struct mallinfo2 m = mallinfo2();
    // glibc counts blocks it maps directly, as it does large buffers, in hblkhd and not in
    // uordblks, so both are needed.
    return static_cast<long long>(m.uordblks + m.hblkhd);
}

void saveResultFile(benchmark::State& state)
{
    QTemporaryDir dir(QStringLiteral("kelvara-bench-XXXXXX"));
    const QString path = dir.filePath(QStringLiteral("result.txt"));
    // This call also builds the table, which must exist before the heap's base is read or its rows
    // would count as the save's memory.
    const qint64 fileSize = resultFileContent(table()).size();
    // One save with the heap sampled beside it, for the memory it takes.
    const long long base = heapInUse();
    std::atomic<long long> peak = base;
    std::atomic<bool> saving = true;
    std::thread sampler([&] {
        while (saving) {
            // Only this thread writes the peak while it runs, so the separate load and store lose
            // no update. A rise shorter than the pause can be missed.
            peak = std::max(peak.load(), heapInUse());
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    const SaveStatus sampled = writeResultFile(path, table());
    saving = false;
    // Joined before the result is checked, so the thread has ended and the peak is final when read
    // below.
    sampler.join();
    if (sampled != SaveStatus::Saved)
        state.SkipWithError("save failed");
    for (auto _ : state) {
        if (writeResultFile(path, table()) != SaveStatus::Saved)
            state.SkipWithError("save failed");
    }
    state.SetBytesProcessed(state.iterations() * fileSize);
    state.counters["file_MB"] = double(fileSize) / 1e6;
    state.counters["heap_growth_per_file_byte"] = double(peak - base) / double(fileSize);
}
BENCHMARK(saveResultFile)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void buildContent(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(resultFileContent(table()));
}
BENCHMARK(buildContent)->Unit(benchmark::kMillisecond);

void plainWrite(benchmark::State& state)
{
    // Made ahead of the loop, so the passes time the file work alone.
    const QByteArray content = resultFileContent(table());
    QTemporaryDir dir(QStringLiteral("kelvara-bench-XXXXXX"));
    const QString path = dir.filePath(QStringLiteral("plain.txt"));
    for (auto _ : state) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(content) != content.size())
            state.SkipWithError("write failed");
        // Closing flushes what QFile still buffers, so it belongs to the timed pass.
        file.close();
    }
    state.SetBytesProcessed(state.iterations() * content.size());
}
BENCHMARK(plainWrite)->Unit(benchmark::kMillisecond)->MinTime(3.0);

} // namespace

BENCHMARK_MAIN();
