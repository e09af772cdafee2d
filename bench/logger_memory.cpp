// The logger's station as kelvara-logger assembles it (a station on a serial
// port, its recording, a CSV line per sample once it is in the file), ticked
// as fast as the recording takes the samples instead of once a second.
// Prints the resident memory after each count of samples given:
//   samples=<n> rss_mb=<x> growth_mb=<x - after the first count>
// Usage: logger_memory [FOLDER] [COUNT...]   (default: /dev/shm 1000 1000000)
#include "device/frameencoder.h"
#include "export/csvfile.h"
#include "process_stats.h"
#include "pty_posix.h"
#include "station/stationsetup.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cstdio>
#include <vector>

using namespace kelvara;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString folder = args.size() > 1 ? args[1] : QStringLiteral("/dev/shm");
    std::vector<qint64> counts;
    for (qsizetype i = 2; i < args.size(); ++i)
        counts.push_back(args[i].toLongLong());
    if (counts.empty())
        counts = {1000, 1000000};

    PseudoTerminal pty;
    if (!pty.open())
        return std::fprintf(stderr, "no pseudo-terminal\n"), 1;
    QTemporaryDir dir(folder + QStringLiteral("/kelvara-logger-memory-XXXXXX"));
    StationSetup setup;
    StationConfig config;
    config.port.portName = QString::fromStdString(pty.slavePath());
    config.recording = StationConfig::Recording::File;
    config.recordingPath = dir.filePath(QStringLiteral("run.kelvara"));
    setup.configure(config);
    Station& station = setup.station();
    if (!station.connectPort())
        return std::fprintf(stderr, "cannot open %s\n", pty.slavePath().c_str()), 1;
    if (setup.startRecording(config).problem != RecordingStart::Problem::None)
        return std::fprintf(stderr, "cannot record\n"), 1;
    station.pause(); // only the ticks below take samples

    // The CSV lines of the logger's --csv, into nothing.
    std::FILE* csv = std::fopen("/dev/null", "w");
    QObject::connect(&setup.recorder(), &Recorder::sampleDone, &app, [csv](const Sample& s, bool) {
        QByteArray line;
        appendCsvLine(line, s);
        std::fwrite(line.constData(), 1, size_t(line.size()), csv);
        std::fflush(csv);
    });
    // The reading every tick takes: one frame, kept.
    const std::string frame = CelsiusFrame(3, 98.4);
    pty.writeAll(frame.data(), frame.size());
    while (!station.reading().channel)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);

    qint64 taken = 0;
    long first = 0;
    for (const qint64 count : counts) {
        while (taken < count) {
            station.tick();
            ++taken;
            // As at one tick a second: the recorder keeps up.
            if (taken % 256 == 0 || taken == count) {
                while (setup.recorder().samples() < taken)
                    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
                QCoreApplication::processEvents();
            }
        }
        QCoreApplication::processEvents();
        const long rss = residentBytes();
        if (!first)
            first = rss;
        std::printf("samples=%lld rss_mb=%.1f growth_mb=%.1f\n", static_cast<long long>(taken),
                    double(rss) / 1048576.0, double(rss - first) / 1048576.0);
        std::fflush(stdout);
    }
    setup.finish();
    std::fclose(csv);
    return 0;
}
