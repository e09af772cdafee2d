// kelvara-sim: a simulated thermometer on a pseudo-terminal.
#include "frame_encoder.h"
#include "pty_posix.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QLocale>

#include <chrono>
#include <cstdio>
#include <thread>

using namespace Qt::StringLiterals;
using namespace kelvara;

namespace {

int usageError(const QCommandLineParser& parser, const QString& message)
{
    std::fprintf(stderr, "kelvara-sim: %s\n\n%s", qPrintable(message),
                 qPrintable(parser.helpText()));
    return 2;
}

bool toNumber(const QString& text, double& out, double min, double max)
{
    bool ok = false;
    out = QLocale::c().toDouble(text, &ok);
    return ok && out >= min && out <= max;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(u"kelvara-sim"_s);
    QCoreApplication::setApplicationVersion(QStringLiteral(KELVARA_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        u"Simulated ten-channel thermocouple thermometer. Prints the serial port path "
        "to open, then streams frames for channels 1..10 until Ctrl-C."_s);
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption unitOpt(u"unit"_s, u"C, F or mixed (default: mixed)."_s, u"unit"_s,
                                     u"mixed"_s);
    const QCommandLineOption baudOpt(
        u"baud"_s,
        u"Pace frames as this 8N1 line would, one idle byte time between frames (default 9600)."_s,
        u"rate"_s, u"9600"_s);
    const QCommandLineOption rateOpt(u"rate"_s, u"Frames per second instead of line pacing."_s,
                                     u"fps"_s);
    const QCommandLineOption fastOpt(u"fast"_s, u"Send as fast as the terminal takes the bytes."_s);
    const QCommandLineOption strayOpt(u"stray"_s, u"Chance (0..1) of stray bytes before a frame."_s,
                                      u"p"_s, u"0"_s);
    const QCommandLineOption badEndOpt(
        u"bad-end"_s, u"Chance (0..1) of a frame with wrong end bytes."_s, u"p"_s, u"0"_s);
    const QCommandLineOption hiddenOpt(
        u"hidden"_s, u"Chance (0..1) of a status that hides the value."_s, u"p"_s, u"0"_s);
    const QCommandLineOption clearOpt(
        u"clear-every"_s, u"Send a 0x11 (blank readout) frame every N frames."_s, u"n"_s, u"0"_s);
    const QCommandLineOption resetOpt(
        u"reset-every"_s, u"Send a 0x99 (reset reading) frame every N frames."_s, u"n"_s, u"0"_s);
    const QCommandLineOption replayOpt(
        u"replay"_s, u"Send the frames of a file of hex lines, in a loop."_s, u"file"_s);
    const QCommandLineOption unplugOpt(u"unplug-after"_s,
                                       u"Close the terminal after this many seconds."_s, u"s"_s);
    const QCommandLineOption countOpt(u"count"_s, u"Stop after this many frames."_s, u"n"_s);
    const QCommandLineOption linkOpt(
        u"link"_s, u"Also make a symlink with this name to the port."_s, u"path"_s);
    const QCommandLineOption seedOpt(u"seed"_s, u"Random seed (default 1)."_s, u"n"_s, u"1"_s);
    const QCommandLineOption stdoutOpt(
        u"stdout"_s, u"Write the raw bytes to standard output instead of a terminal."_s);
    parser.addOptions({unitOpt, baudOpt, rateOpt, fastOpt, strayOpt, badEndOpt, hiddenOpt, clearOpt,
                       resetOpt, replayOpt, unplugOpt, countOpt, linkOpt, seedOpt, stdoutOpt});
    if (!parser.parse(QCoreApplication::arguments()))
        return usageError(parser, parser.errorText());
    if (parser.isSet(u"help"_s)) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return 0;
    }
    if (parser.isSet(u"version"_s)) {
        std::printf("kelvara-sim %s\n", KELVARA_VERSION);
        return 0;
    }
    if (!parser.positionalArguments().isEmpty())
        return usageError(parser,
                          u"unexpected argument: "_s + parser.positionalArguments().first());

    SimOptions opt;
    const QString unit = parser.value(unitOpt).toLower();
    if (unit == u"c"_s)
        opt.unit = 'C';
    else if (unit == u"f"_s)
        opt.unit = 'F';
    else if (unit != u"mixed"_s)
        return usageError(parser, u"--unit takes C, F or mixed"_s);

    double baud = 0, rate = 0, unplug = -1, count = -1, seed = 1, clearEvery = 0, resetEvery = 0;
    if (!toNumber(parser.value(baudOpt), baud, 50, 4000000))
        return usageError(parser, u"--baud takes a rate from 50 to 4000000"_s);
    if (parser.isSet(rateOpt) && !toNumber(parser.value(rateOpt), rate, 0.01, 1e7))
        return usageError(parser, u"--rate takes a positive number of frames per second"_s);
    if (!toNumber(parser.value(strayOpt), opt.strayChance, 0, 1) ||
        !toNumber(parser.value(badEndOpt), opt.badEndChance, 0, 1) ||
        !toNumber(parser.value(hiddenOpt), opt.hiddenChance, 0, 1))
        return usageError(parser, u"--stray, --bad-end and --hidden take a chance from 0 to 1"_s);
    if (!toNumber(parser.value(clearOpt), clearEvery, 0, 1e9) ||
        !toNumber(parser.value(resetOpt), resetEvery, 0, 1e9))
        return usageError(parser, u"--clear-every and --reset-every take a whole number"_s);
    opt.clearEvery = static_cast<int>(clearEvery);
    opt.resetEvery = static_cast<int>(resetEvery);
    if (parser.isSet(unplugOpt) && !toNumber(parser.value(unplugOpt), unplug, 0, 1e9))
        return usageError(parser, u"--unplug-after takes a number of seconds"_s);
    if (parser.isSet(countOpt) && !toNumber(parser.value(countOpt), count, 0, 1e15))
        return usageError(parser, u"--count takes a whole number"_s);
    if (!toNumber(parser.value(seedOpt), seed, 0, 4294967295.0))
        return usageError(parser, u"--seed takes a whole number"_s);
    opt.seed = static_cast<std::uint32_t>(seed);
    if (parser.isSet(replayOpt)) {
        QFile file(parser.value(replayOpt));
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "kelvara-sim: cannot read %s: %s\n", qPrintable(file.fileName()),
                         qPrintable(file.errorString()));
            return 2;
        }
        const QByteArray text = file.readAll();
        std::string error;
        auto frames =
            ParseHexFrames(std::string_view(text.constData(), size_t(text.size())), &error);
        if (!frames || frames->empty()) {
            std::fprintf(stderr, "kelvara-sim: %s: %s\n", qPrintable(file.fileName()),
                         frames ? "no frames" : error.c_str());
            return 2;
        }
        opt.replay = std::move(*frames);
    }

    SimThermometer sim(opt);
    volatile int* stop = installStopSignals();
    const long long maxFrames = count < 0 ? -1 : static_cast<long long>(count);

    if (parser.isSet(stdoutOpt)) {
        for (long long sent = 0; !*stop && (maxFrames < 0 || sent < maxFrames); ++sent) {
            const std::string bytes = sim.next();
            if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size())
                return 1;
        }
        return 0;
    }

    PseudoTerminal pty;
    std::string error;
    if (!pty.open(&error)) {
        std::fprintf(stderr, "kelvara-sim: cannot create a terminal: %s\n", error.c_str());
        return 1;
    }
    const std::string link = parser.value(linkOpt).toStdString();
    if (!link.empty() && !makeSymlink(pty.slavePath(), link)) {
        std::fprintf(stderr, "kelvara-sim: cannot create the link %s\n", link.c_str());
        return 1;
    }
    std::printf("%s\n", pty.slavePath().c_str());
    std::fflush(stdout);

    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    // Twelve bytes and one idle byte time per frame, ten bits each.
    const double framePeriod = rate > 0 ? 1.0 / rate : 13.0 * 10.0 / baud;
    const bool fast = parser.isSet(fastOpt);
    auto due = start;
    int status = 0;
    for (long long sent = 0; !*stop && (maxFrames < 0 || sent < maxFrames); ++sent) {
        if (unplug >= 0 && std::chrono::duration<double>(Clock::now() - start).count() >= unplug) {
            std::fprintf(stderr, "kelvara-sim: unplugged\n");
            break;
        }
        const std::string bytes = sim.next();
        if (fast) {
            if (!pty.writeAll(bytes.data(), bytes.size(), 200))
                continue; // nobody reads: the frame is lost, as on a real line
        } else {
            due += std::chrono::duration_cast<Clock::duration>(
                std::chrono::duration<double>(framePeriod));
            std::this_thread::sleep_until(due);
            if (pty.writeSome(bytes.data(), bytes.size()) < 0) {
                status = 1;
                break;
            }
        }
    }
    // Let a reader take what is still buffered before the line goes away.
    for (int i = 0; i < 50 && pty.pendingOutput() > 0 && !*stop && unplug < 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    pty.close();
    if (!link.empty())
        removeFile(link);
    return status;
}
