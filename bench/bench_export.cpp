// Saving a million-row history against one plain write of the same bytes to
// the same folder, and the memory the save takes.
#include "history.h"
#include "resultfile.h"

#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <malloc.h>

using namespace kelvara;

namespace {

constexpr long Rows = 1000000;

const HistoryModel& table()
{
    static HistoryModel* model = [] {
        auto* m = new HistoryModel;
        for (long i = 0; i < Rows; ++i) {
            const QTime t = QTime(0, 0).addSecs(int(i % 86400));
            m->addRecord({FormatSampleTime(t, ":"), "K", (i % 3) ? "Hi" : "Lo",
                          std::to_string(100 + i % 50), std::to_string(20 + i % 900) + ".5",
                          (i % 2) ? "C" : "F"});
        }
        return m;
    }();
    return *model;
}

RowAt rows()
{
    return [](qsizetype i) {
        const HistoryRecordView v = table().oldestFirst(i);
        return ResultRow{v.Time, v.Type, v.LoHi, v.SetTemp, v.ReadTemp, v.Unit};
    };
}

// Heap bytes in use (glibc).
long long heapInUse()
{
    const struct mallinfo2 m = mallinfo2();
    return static_cast<long long>(m.uordblks + m.hblkhd);
}

void saveResultFile(benchmark::State& state)
{
    QTemporaryDir dir(QStringLiteral("kelvara-bench-XXXXXX"));
    const QString path = dir.filePath(QStringLiteral("result.txt"));
    const qint64 fileSize = ResultFileContent(Rows, rows()).size();
    // One save with the heap sampled as it goes, for the memory it takes.
    const long long base = heapInUse();
    long long peak = base;
    const RowAt plain = rows();
    const RowAt sampled = [&](qsizetype i) {
        if (i % 50000 == 0)
            peak = std::max(peak, heapInUse());
        return plain(i);
    };
    if (WriteResultFile(path, Rows, sampled) != SaveStatus::Saved)
        state.SkipWithError("save failed");
    for (auto _ : state) {
        if (WriteResultFile(path, Rows, plain) != SaveStatus::Saved)
            state.SkipWithError("save failed");
    }
    state.SetBytesProcessed(state.iterations() * fileSize);
    state.counters["file_MB"] = double(fileSize) / 1e6;
    state.counters["heap_growth_per_file_byte"] = double(peak - base) / double(fileSize);
}
BENCHMARK(saveResultFile)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void buildContent(benchmark::State& state)
{
    const RowAt rowAt = rows();
    for (auto _ : state)
        benchmark::DoNotOptimize(ResultFileContent(Rows, rowAt));
}
BENCHMARK(buildContent)->Unit(benchmark::kMillisecond);

void plainWrite(benchmark::State& state)
{
    const QByteArray content = ResultFileContent(Rows, rows());
    QTemporaryDir dir(QStringLiteral("kelvara-bench-XXXXXX"));
    const QString path = dir.filePath(QStringLiteral("plain.txt"));
    for (auto _ : state) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(content) != content.size())
            state.SkipWithError("write failed");
        file.close();
    }
    state.SetBytesProcessed(state.iterations() * content.size());
}
BENCHMARK(plainWrite)->Unit(benchmark::kMillisecond)->MinTime(3.0);

} // namespace

BENCHMARK_MAIN();
