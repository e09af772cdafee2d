// main() for benchmarks that need a Qt application object: QApplication
// (offscreen unless told) or QCoreApplication, included by the benchmark.
#pragma once

#include <QtGlobal>

#include <benchmark/benchmark.h>

// The platform is set before the application object is built, since Qt reads it during
// construction; a value already in the environment wins. The application takes Qt's own options
// out of argc and argv first, and benchmark::Initialize then takes its options from what is left.
// `app` lives until main returns, so the benchmarks run while it exists.
#define KELVARA_QT_BENCHMARK_MAIN(Application)                                                     \
    int main(int argc, char** argv)                                                                \
    {                                                                                              \
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))                                        \
            qputenv("QT_QPA_PLATFORM", "offscreen");                                               \
        Application app(argc, argv);                                                               \
        benchmark::Initialize(&argc, argv);                                                        \
        benchmark::RunSpecifiedBenchmarks();                                                       \
        benchmark::Shutdown();                                                                     \
        return 0;                                                                                  \
    }
