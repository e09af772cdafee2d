// kelvara-sim: a simulated thermometer on a pseudo-terminal.
#include "app/commandline.h"
#include "core/filelimits.h"
#include "device/frameencoder.h"
#include "pty_posix.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QLocale>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

using namespace Qt::StringLiterals;
using namespace kelvara;

namespace {

// Parses in the C locale, so the decimal point is a dot whatever the user's settings. Both limits
// are inclusive, and a NaN fails the comparisons. `out` is overwritten even when the result is
// false, so callers must not use it then.
bool toNumber(const QString& text, double& out, double min, double max)
{
    bool ok = false;
    out = QLocale::c().toDouble(text, &ok);
    return ok && out >= min && out <= max;
}

// Like toNumber, but text with a fraction such as "2.5" is refused rather than rounded.
bool toWholeNumber(const QString& text, long long& out, long long min, long long max)
{
    bool ok = false;
    out = QLocale::c().toLongLong(text, &ok);
    return ok && out >= min && out <= max;
}

// The frames of a replay file, read a line at a time: a line longer than any
// frame line could be (a binary file, /dev/zero) ends the reading at once.
bool readReplay(QFile& file, std::vector<std::string>& frames, std::string& error)
{
    // The limit counts the newline too: 1023 characters and a newline pass, while a read that
    // brings 1025 bytes is refused.
    constexpr qint64 MaxLine = 1024;
    int lineNo = 0;
    for (;;) {
        // Not atEnd(): a character device reports no bytes before it is read.
        const QByteArray line = file.readLine(MaxLine + 2); // reads at most MaxLine + 1
        // A blank line still holds its newline, so an empty result means either a read error or
        // the end of the file. The error has to be ruled out first, or a failed read would pass
        // for a complete file.
        if (line.isEmpty() && file.error() != QFile::NoError) {
            error = file.errorString().toStdString();
            return false;
        }
        if (line.isEmpty())
            break;
        ++lineNo;
        if (line.size() > MaxLine) {
            error = "line " + std::to_string(lineNo) + " is too long for a frame";
            return false;
        }
        std::string frame;
        // Only Frame adds to the list and only Bad stops the reading. Any other kind of line is
        // skipped, but it has been counted, so the line numbers in messages match the file.
        const auto kind =
            ParseHexFrameLine(std::string_view(line.constData(), size_t(line.size())), frame);
        if (kind == HexLine::Bad) {
            error = "line " + std::to_string(lineNo) + " is not twelve hex bytes";
            return false;
        }
        if (kind == HexLine::Frame)
            frames.push_back(std::move(frame));
    }
    if (frames.empty()) {
        error = "no frames";
        return false;
    }
    return true;
}

} // namespace

// All options are checked and the replay file is loaded before any output starts, so a bad
// argument leaves no terminal or link behind. After that the run takes one of two paths: raw bytes
// to standard output, or paced frames to a pseudo-terminal.
int main(int argc, char** argv)
{
    refuseOversizeWrites();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(u"kelvara-sim"_s);
    QCoreApplication::setApplicationVersion(QStringLiteral(KELVARA_VERSION));

    ToolCommandLine commandLine(
        "kelvara-sim",
        u"Simulated ten-channel thermocouple thermometer. Prints the serial port path "
        "to open, then streams frames for channels 1..10 until Ctrl-C."_s);
    QCommandLineParser& parser = commandLine.parser();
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
    if (const auto status = commandLine.parse(false))
        return *status;

    SimOptions opt;
    const QString unit = parser.value(unitOpt).toLower();
    // The unit was lowercased above, so "C" and "c" are the same. "mixed" leaves opt.unit at its
    // default.
    if (unit == u"c"_s)
        opt.unit = 'C';
    else if (unit == u"f"_s)
        opt.unit = 'F';
    else if (unit != u"mixed"_s)
        return commandLine.usageError(u"--unit takes C, F or mixed"_s);

    // -1 stands for "not given" in unplug and count, because 0 is a valid value for both: --count
    // 0 sends nothing and --unplug-after 0 ends the run at once.
    double baud = 0, rate = 0, unplug = -1;
    long long count = -1, seed = 1, clearEvery = 0, resetEvery = 0;
    if (!toNumber(parser.value(baudOpt), baud, 50, 4000000))
        return commandLine.usageError(u"--baud takes a rate from 50 to 4000000"_s);
    // The lower limit keeps an accepted rate above zero, so rate > 0 later tells that the option
    // was given and takes precedence over the baud rate.
    if (parser.isSet(rateOpt) && !toNumber(parser.value(rateOpt), rate, 0.01, 1e7))
        return commandLine.usageError(u"--rate takes a positive number of frames per second"_s);
    if (!toNumber(parser.value(strayOpt), opt.strayChance, 0, 1) ||
        !toNumber(parser.value(badEndOpt), opt.badEndChance, 0, 1) ||
        !toNumber(parser.value(hiddenOpt), opt.hiddenChance, 0, 1))
        return commandLine.usageError(
            u"--stray, --bad-end and --hidden take a chance from 0 to 1"_s);
    // The upper limit of 1000000000 fits a 32-bit int, so the casts below lose nothing.
    if (!toWholeNumber(parser.value(clearOpt), clearEvery, 0, 1000000000) ||
        !toWholeNumber(parser.value(resetOpt), resetEvery, 0, 1000000000))
        return commandLine.usageError(u"--clear-every and --reset-every take a whole number"_s);
    opt.clearEvery = static_cast<int>(clearEvery);
    opt.resetEvery = static_cast<int>(resetEvery);
    if (parser.isSet(unplugOpt) && !toNumber(parser.value(unplugOpt), unplug, 0, 1e9))
        return commandLine.usageError(u"--unplug-after takes a number of seconds"_s);
    if (parser.isSet(countOpt) &&
        !toWholeNumber(parser.value(countOpt), count, 0, 1000000000000000LL))
        return commandLine.usageError(u"--count takes a whole number"_s);
    // 4294967295 is the largest 32-bit unsigned value, so the cast below keeps the seed intact.
    if (!toWholeNumber(parser.value(seedOpt), seed, 0, 4294967295LL))
        return commandLine.usageError(u"--seed takes a whole number from 0 to 4294967295"_s);
    opt.seed = static_cast<std::uint32_t>(seed);
    if (parser.isSet(replayOpt)) {
        QFile file(parser.value(replayOpt));
        std::string error;
        if (!file.open(QIODevice::ReadOnly)) {
            return commandLine.fail(
                u"cannot read "_s + file.fileName() + u": "_s + file.errorString(), 2);
        }
        if (!readReplay(file, opt.replay, error)) {
            return commandLine.fail(file.fileName() + u": "_s + QString::fromStdString(error), 2);
        }
    }

    SimThermometer sim(opt);
    volatile int* stop = installStopSignals();
    const long long maxFrames = count;

    if (parser.isSet(stdoutOpt)) {
        bool written = true;
        // This path has no pacing: --baud, --rate, --unplug-after and --link have no effect here.
        // A negative maxFrames means no limit.
        for (long long sent = 0; written && !*stop && (maxFrames < 0 || sent < maxFrames); ++sent) {
            const std::string bytes = sim.next();
            written = std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size();
        }
        // Bytes may still sit in the stdio buffer, so a full disk or closed pipe can show up only
        // at this flush. A run ended by a signal also returns 0 if the flush succeeds.
        if (written && std::fflush(stdout) == 0)
            return 0;
        // A reader that has had enough (| head) is no failure to report.
        if (errno == EPIPE)
            return 1;
        return commandLine.fail(u"cannot write the output: "_s + qt_error_string(errno), 1);
    }

    PseudoTerminal pty;
    std::string error;
    if (!pty.open(&error)) {
        return commandLine.fail(u"cannot create a terminal: "_s + QString::fromStdString(error), 1);
    }
    const std::string link = parser.value(linkOpt).toStdString();
    // The link is made before the path is printed, so a program that waits for that line can
    // already open the port by either name.
    if (!link.empty() && !makeSymlink(pty.slavePath(), link, &error)) {
        return commandLine.fail(QString::fromStdString(error), 2);
    }
    std::printf("%s\n", pty.slavePath().c_str());
    // Output to a pipe is normally block buffered; without the flush, a script reading the path
    // could wait until the simulator ends.
    std::fflush(stdout);

    using Clock = std::chrono::steady_clock;
    // A steady clock keeps the pacing and the unplug time unaffected by changes to the system
    // time.
    const auto start = Clock::now();
    const auto unplugAt = unplug >= 0 ? start + std::chrono::duration_cast<Clock::duration>(
                                                    std::chrono::duration<double>(unplug))
                                      : Clock::time_point::max();
    // Waits until `until`, in short steps so that a signal or the unplug time
    // is acted on at once; false when the run is to end.
    constexpr auto Step = std::chrono::milliseconds(20);
    auto waitUntil = [&](Clock::time_point until) {
        for (;;) {
            const auto now = Clock::now();
            // Tested before the deadline, so a frame due at or after the unplug time is not sent.
            if (*stop || now >= unplugAt)
                return false;
            if (now >= until)
                return true;
            // Sleeps to the earliest of the three times. With --rate 0.01 a frame is due every 100
            // seconds, yet the stop flag is still looked at about every 20 ms.
            std::this_thread::sleep_until(std::min({until, unplugAt, now + Step}));
        }
    };
    // Twelve bytes and one idle byte time per frame, ten bits each.
    const double framePeriod = rate > 0 ? 1.0 / rate : 13.0 * 10.0 / baud;
    const bool fast = parser.isSet(fastOpt);
    auto due = start;
    int status = 0;
    bool running = true;
    for (long long sent = 0; running && (maxFrames < 0 || sent < maxFrames); ++sent) {
        const std::string bytes = sim.next();
        if (fast) {
            // As fast as a reader takes the bytes; while nobody reads, wait.
            std::size_t done = 0;
            // A frame may go out in parts: if 5 of 12 bytes are taken, `done` becomes 5 and the
            // next pass resumes at the sixth byte. The stop flag and the unplug time are tested on
            // each pass, since a busy reader may keep this path from ever calling waitUntil.
            while (running && done < bytes.size()) {
                if (*stop || Clock::now() >= unplugAt) {
                    running = false;
                } else if (!pty.hasReader()) {
                    running = waitUntil(Clock::now() + Step);
                } else if (const long n = pty.writeSome(bytes.data() + done, bytes.size() - done);
                           n < 0) {
                    status = 1;
                    running = false;
                } else if ((done += std::size_t(n)) < bytes.size()) {
                    // Reached when the terminal took only part of the bytes, or none. The result
                    // can be ignored, because the next pass checks for a reader and tries the
                    // write again.
                    pty.waitWritable(int(Step.count()));
                }
            }
        } else {
            // The due time advances from the previous due time, not from now, so small delays do
            // not add up; after a long stall, the late frames go out back to back until the
            // schedule is met. At 9600 baud the period is 130 / 9600 s, about 13.5 ms or 74 frames
            // per second.
            due += std::chrono::duration_cast<Clock::duration>(
                std::chrono::duration<double>(framePeriod));
            running = waitUntil(due);
            // Only a negative result ends the run. Bytes that do not fit are dropped, not retried,
            // so the schedule does not wait for a reader, much as a serial line would not.
            if (running && pty.writeSome(bytes.data(), bytes.size()) < 0) {
                status = 1;
                running = false;
            }
        }
    }
    // Without --unplug-after the unplug time is the clock's maximum, so this is not printed.
    // Unplugging is a requested end and leaves the status at 0.
    if (Clock::now() >= unplugAt)
        std::fprintf(stderr, "kelvara-sim: unplugged\n");
    // Let a reader take what is still buffered before the line goes away.
    for (int i = 0;
         i < 50 && !*stop && Clock::now() < unplugAt && pty.hasReader() && pty.pendingOutput() > 0;
         ++i)
        std::this_thread::sleep_for(Step);
    // The wait above lasts at most 50 steps of 20 ms, about one second, and is skipped after a
    // stop signal or an unplug, so bytes still buffered then may go unread.
    pty.close();
    // Runs after the close, so it relies on the slave path still being held; the link is removed
    // only if it still points there.
    if (!link.empty())
        removeSymlinkTo(pty.slavePath(), link);
    return status;
}
