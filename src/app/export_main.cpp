// kelvara-export: a recording's samples as CSV with dates, or one channel's
// result file, or the moments of its runs (the thermometer lost and found,
// alarms) as CSV, or the statistics of a range, to a file or standard
// output; or a report of a range as a PDF file.
#include "app/commandline.h"
#include "app/terminal.h"
#include "core/channelconfig.h"
#include "core/channels.h"
#include "core/filelimits.h"
#include "core/history.h"
#include "core/numbers.h"
#include "export/atomicsave.h"
#include "export/csvfile.h"
#include "export/outputnode.h"
#include "export/resultfile.h"
#include "recording/channelnames.h"
#include "recording/eventcursor.h"
#include "recording/recording.h"
#include "recording/runreader.h"
#include "recording/runstatistics.h"
#include "recording/samplecursor.h"
#include "report/runreport.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTimeZone>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>
#include <variant>

using namespace Qt::StringLiterals;
using namespace kelvara;

namespace {

// The program's texts, for translation.
struct Export
{
    // Gives the struct a static tr() with the context "Export", so that main can translate its
    // texts without being a QObject.
    Q_DECLARE_TR_FUNCTIONS(Export)
};

// "2026-12-15", "2026-12-15T08:00", "2026-12-15 08:00:00+01:00": local time
// unless an offset is given; a date alone is its first moment.
QDateTime parseTime(const QString& text)
{
    QString t = text.trimmed();
    // Only a space straight after the ten characters of a date like 2026-12-15 becomes the T that
    // ISO 8601 puts there; a shorter text has no time part.
    if (t.size() > 10 && t.at(10) == u' ')
        t[10] = u'T';
    QDateTime time = QDateTime::fromString(t, Qt::ISODateWithMs);
    if (!time.isValid()) {
        // Reached when the text did not parse as a date and time. startOfDay gives the first
        // moment that exists on that day, which is not 00:00 where a clock change skips midnight.
        const QDate date = QDate::fromString(t, Qt::ISODate);
        if (date.isValid())
            time = date.startOfDay();
    }
    // A text that is neither comes back as an invalid QDateTime, which main turns into a usage
    // error.
    return time;
}

// Shows how far a long export has come, on standard error.
class Progress
{
public:
    // A total of 0 or less turns the bar off, which also keeps step() from dividing by 0.
    Progress(qint64 total, bool shown) : m_total(total), m_shown(shown && total > 0) {}
    // The bar redraws over itself with \r and writes no newline, so its line is ended here, once.
    ~Progress()
    {
        if (m_shown)
            std::fputs("\n", stderr);
    }
    // Call once for each sample handled: the percentage is the number of calls against the total
    // given to the constructor.
    void step()
    {
        ++m_done;
        if (!m_shown)
            return;
        const int percent = int(m_done * 100 / m_total);
        // Redraws only when the whole percent changes: with 1,000,000 samples that is once in
        // 10,000 calls. The last sample draws in any case, so the count shown ends at the total.
        if (percent == m_percent && m_done != m_total)
            return;
        m_percent = percent;
        char bar[41];
        // 100 percent fill 40 cells, rounded down: 37 % gives 37 * 40 / 100 = 14. The array's 41st
        // character holds the terminator.
        const int filled = percent * 40 / 100;
        for (int i = 0; i < 40; ++i)
            bar[i] = i < filled ? '#' : '.';
        bar[40] = '\0';
        std::fprintf(stderr, "\r[%s] %3d %%  %lld samples", bar, percent,
                     static_cast<long long>(m_done));
        std::fflush(stderr);
    }

private:
    qint64 m_total;
    bool m_shown;
    qint64 m_done = 0;
    // No percentage equals -1, so the first step draws even at 0 %.
    int m_percent = -1;
};

// Whether the arguments ask for a report: Qt Gui is started only then.
bool asksForReport(int argc, char** argv)
{
    // Reads the raw arguments because the kind of application object must be chosen before the
    // parser can run: the parser takes its arguments from that object.
    for (int i = 1; i < argc; ++i) {
        // After "--" everything is a positional argument, so a recording named --report does not
        // start Qt Gui.
        if (std::strcmp(argv[i], "--") == 0)
            return false;
        // Matches "--report file.pdf" and "--report=file.pdf". The 9 characters compared include
        // the equals sign, so a longer option name that merely begins with --report does not
        // match.
        if (std::strcmp(argv[i], "--report") == 0 || std::strncmp(argv[i], "--report=", 9) == 0)
            return true;
    }
    return false;
}

// A number of kJ/mol above 0, as "83.144" in every locale.
std::optional<double> parseEnergy(const QString& text)
{
    const std::string s = text.trimmed().toStdString();
    double value = 0;
    // from_chars ignores the locale and stops at the first character that does not belong to the
    // number, so `end` must be the end of the text: "83,144" stops at the comma and is refused, as
    // is "83.144 kJ".
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
    // Written as !(value > 0) so that NaN, which from_chars can read and which compares false with
    // everything, is refused too. The upper bound also keeps out infinity.
    if (error != std::errc() || end != s.data() + s.size() || !(value > 0) || value > 1e6)
        return std::nullopt;
    return value;
}

} // namespace

int main(int argc, char** argv)
{
    refuseOversizeWrites();
    // A report is drawn by Qt Gui, on the platform that needs no display;
    // everything else is Qt Core alone.
    std::unique_ptr<QCoreApplication> application;
    if (asksForReport(argc, argv)) {
        // Must come before the application object, which picks its platform while it is
        // constructed. Unlike a default, this replaces a value already in the environment.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        application = std::make_unique<QGuiApplication>(argc, argv);
    } else {
        application = std::make_unique<QCoreApplication>(argc, argv);
    }
    QCoreApplication::setApplicationName(u"kelvara-export"_s);
    // Set before the command line is parsed, because --version prints it from the application
    // object.
    QCoreApplication::setApplicationVersion(QStringLiteral(KELVARA_VERSION));

    ToolCommandLine commandLine(
        "kelvara-export",
        Export::tr(
            "Writes the samples of a Kelvara recording as CSV with date and time (all channels, "
            "or one), or one channel's history as a result file, or with --events what "
            "happened during its runs, or with --stats the statistics of the range, or with "
            "--report a PDF report of it."));
    // A reference to the parser inside `commandLine`, so the options added here are the ones
    // commandLine.parse() knows.
    QCommandLineParser& parser = commandLine.parser();
    // With a default value, value() gives "csv" when the option is absent, so the checks below
    // compare the text without asking whether it was set.
    const QCommandLineOption formatOpt(u"format"_s, Export::tr("csv (default) or result."),
                                       u"format"_s, u"csv"_s);
    const QCommandLineOption channelOpt(
        u"channel"_s, Export::tr("Only this channel, 1 to 10 (needed for result)."), u"n"_s);
    const QCommandLineOption fromOpt(
        u"from"_s,
        Export::tr("Samples from this time on (ISO 8601, local unless an offset is given)."),
        u"time"_s);
    const QCommandLineOption toOpt(u"to"_s, Export::tr("Samples up to this time."), u"time"_s);
    const QCommandLineOption localTimesOpt(
        u"local-times"_s,
        Export::tr("CSV times as local date and time without offset (2026-12-15T08:14:39), which "
                   "LibreOffice Calc reads as dates and times; the UTC offset in seconds in a "
                   "column of its own (utc_offset_s)."));
    const QCommandLineOption wideOpt(
        u"wide"_s,
        Export::tr("CSV one tick a line: time, then a column for each channel (channel_1 ... "
                   "channel_10) with its temperature, empty where the tick did not sample the "
                   "channel or its sample holds no value; for pandas and spreadsheets."));
    const QCommandLineOption precisionOpt(
        u"time-precision"_s,
        Export::tr("CSV times to the second (s, default) or the millisecond (ms: "
                   "2026-12-15T08:14:39.250+01:00)."),
        u"s|ms"_s, u"s"_s);
    const QCommandLineOption outOpt(
        {u"o"_s, u"output"_s},
        Export::tr("Write to this file (default: standard output). A recording is never replaced."),
        u"file"_s);
    const QCommandLineOption eventsOpt(
        u"events"_s,
        Export::tr("Instead of samples, what happened, in time order, as CSV: the thermometer "
                   "lost and found, alarms' transitions, runs of the alarm action, and what a "
                   "lab audits: runs started and ended, settings changed, alarms acknowledged "
                   "and shelved (by whom), notes. Columns: time, event (lost, found, alarm, "
                   "action, run_started, run_ended, setting_changed, alarm_acknowledged, "
                   "alarm_shelved, alarm_unshelved, note), channel, alarm (high_high, high, "
                   "low, low_low, rate_up, rate_down, sensor_fault, stale), state and previous "
                   "(normal, active_unacknowledged, active_acknowledged, cleared_unacknowledged, "
                   "shelved, disabled), severity, value, limit, unit, outcome (exited, crashed, "
                   "timed_out, failed_to_start, rate_limited), exit_code, setting, old_value, "
                   "new_value, by and text. With --channel: that channel's alarms and audit "
                   "events, every lost and found and every audit event of no channel."));
    const QCommandLineOption statsOpt(
        u"stats"_s,
        Export::tr("Instead of samples, the statistics of each channel over the range, as CSV: "
                   "count, minimum and maximum with their times, mean, standard deviation and "
                   "mean kinetic temperature weighted by the time each sample stands for, the "
                   "time at or above and below each alarm limit, the alarms raised."));
    const QCommandLineOption reportOpt(
        u"report"_s, Export::tr("Write a PDF report of the range to this file."), u"file.pdf"_s);
    const QCommandLineOption alarmsOpt(
        u"alarms"_s,
        Export::tr("The alarm limits for --stats and --report, from this JSON file (default: the "
                   "limits the recording's alarms name)."),
        u"file"_s);
    const QCommandLineOption energyOpt(
        u"activation-energy"_s,
        Export::tr("The activation energy of the mean kinetic temperature, in kJ/mol (default "
                   "83.144)."),
        u"kJ/mol"_s);
    const QCommandLineOption calibrationOpt(
        u"calibration"_s,
        Export::tr("Correct the samples' values by the calibrations in this JSON file (the "
                   "channel settings' format), from the values the thermometer sent, as if they "
                   "had been in force when the samples were taken; a channel the file does not "
                   "calibrate is shown as sent."),
        u"file"_s);
    parser.addOptions({formatOpt, channelOpt, fromOpt, toOpt, localTimesOpt, precisionOpt, wideOpt,
                       eventsOpt, statsOpt, reportOpt, alarmsOpt, energyOpt, calibrationOpt,
                       outOpt});
    // This only describes the argument in the help; how many were given is checked after parsing.
    parser.addPositionalArgument(u"recording"_s, Export::tr("The recording to read."));
    // Tests whether a status is there, not what it is: the 0 after --help ends the program as
    // well.
    if (const auto status = commandLine.parse(true))
        return *status;
    if (parser.positionalArguments().size() != 1)
        return commandLine.usageError(Export::tr("give one recording"));
    const QString format = parser.value(formatOpt);
    if (format != u"csv"_s && format != u"result"_s)
        return commandLine.usageError(Export::tr("--format takes csv or result"));
    // 0 means every channel, here and in the reads below; a channel that was asked for is 1 or
    // more.
    int channel = 0;
    if (parser.isSet(channelOpt)) {
        const auto n = parseWholeNumber(parser.value(channelOpt).toStdString());
        // Refused here because the number is later turned into an array index for the report.
        if (!n || !isChannel(*n))
            return commandLine.usageError(
                Export::tr("--channel takes a channel number from 1 to %1").arg(ChannelCount));
        channel = *n;
    }
    if (format == u"result"_s && channel == 0)
        return commandLine.usageError(Export::tr("a result file is one channel's: give --channel"));
    const bool events = parser.isSet(eventsOpt);
    if (format == u"result"_s && events)
        return commandLine.usageError(Export::tr("--events writes CSV, not a result file"));
    if (format == u"result"_s && parser.isSet(localTimesOpt))
        return commandLine.usageError(Export::tr("--local-times is for CSV"));
    const CsvTimes times =
        parser.isSet(localTimesOpt) ? CsvTimes::LocalAndOffsetColumn : CsvTimes::WithOffset;
    const QString precisionName = parser.value(precisionOpt);
    if (precisionName != u"s"_s && precisionName != u"ms"_s)
        return commandLine.usageError(Export::tr("--time-precision takes s or ms"));
    // Asks isSet rather than comparing the value, which is "s" by default: naming the default
    // explicitly is refused for a result file too.
    if (format == u"result"_s && parser.isSet(precisionOpt))
        return commandLine.usageError(Export::tr("--time-precision is for CSV"));
    const CsvTimePrecision precision =
        precisionName == u"ms"_s ? CsvTimePrecision::Milliseconds : CsvTimePrecision::Seconds;
    const bool wide = parser.isSet(wideOpt);
    if (wide && (format == u"result"_s || events))
        return commandLine.usageError(Export::tr("--wide writes the samples as CSV"));
    // The columns are fixed, one for each channel, so choosing a single channel has no meaning in
    // this layout.
    if (wide && channel != 0)
        return commandLine.usageError(Export::tr("--wide has a column for every channel: give "
                                                 "no --channel"));
    // Stays empty without --calibration, and shownTexts then leaves every value as recorded.
    std::optional<ChannelConfig> calibration;
    if (parser.isSet(calibrationOpt)) {
        // The combination is checked before the file is read, so a wrong use of the option is
        // reported even when the file is unreadable as well.
        if (format != u"csv"_s || events || parser.isSet(statsOpt) || parser.isSet(reportOpt))
            return commandLine.usageError(Export::tr("--calibration is for the samples' CSV"));
        QString why;
        calibration = readChannelConfigFile(parser.value(calibrationOpt), &why);
        // Status 2 is for a request that cannot be carried out as given, such as a missing or
        // unusable input; status 1 is for reading or writing that fails while the output is made.
        if (!calibration)
            return commandLine.fail(parser.value(calibrationOpt) + u": "_s + why, 2);
    }
    // An invalid time means no bound at that end. The statistics replace it with the recording's
    // own first or last moment.
    QDateTime from, to;
    // The assignment happens inside the condition, and only when the option was given, so a time
    // that does not parse stops the program while an absent one stays invalid.
    if (parser.isSet(fromOpt) && !(from = parseTime(parser.value(fromOpt))).isValid())
        return commandLine.usageError(Export::tr("--from is not a time: ") + parser.value(fromOpt));
    if (parser.isSet(toOpt) && !(to = parseTime(parser.value(toOpt))).isValid())
        return commandLine.usageError(Export::tr("--to is not a time: ") + parser.value(toOpt));

    const QString path = parser.positionalArguments().first();
    if (!QFileInfo::exists(path))
        return commandLine.fail(Export::tr("no such file: ") + path, 2);
    const bool stats = parser.isSet(statsOpt);
    const bool report = parser.isSet(reportOpt);
    if ((stats || report) && (events || format != u"csv"_s || parser.isSet(localTimesOpt) || wide ||
                              parser.isSet(precisionOpt)))
        return commandLine.usageError(Export::tr("--stats and --report take no --events, "
                                                 "--format, --local-times, --wide or "
                                                 "--time-precision"));
    if (stats && report)
        return commandLine.usageError(Export::tr("give --stats or --report, not both"));
    if (!stats && !report && (parser.isSet(alarmsOpt) || parser.isSet(energyOpt)))
        return commandLine.usageError(
            Export::tr("--alarms and --activation-energy are for --stats and --report"));
    if (report && parser.isSet(outOpt))
        return commandLine.usageError(Export::tr("--report names its own file: no -o"));
    const QString outName = parser.value(outOpt);
    // Both a missing -o and "-o -" select standard output.
    const bool toStdout = outName.isEmpty() || outName == u"-"_s;
    // The same file under another name (a link, a hard link) too: writing
    // the output would destroy every sample in it.
    std::error_code ignored;
    // Compares the files themselves, not their names. An output that does not exist yet cannot be
    // the recording: the call then gives false, its error goes to `ignored`, and the export goes
    // on.
    if (!toStdout && std::filesystem::equivalent(QFileInfo(path).filesystemFilePath(),
                                                 QFileInfo(outName).filesystemFilePath(), ignored))
        return commandLine.fail(
            outName + Export::tr(" is the recording itself: write to another file"), 2);
    // A shell redirection leaves no name to compare, so standard output has a check of its own.
    if (toStdout && standardOutputIs(path))
        return commandLine.fail(
            Export::tr("standard output is the recording itself: write to another file"), 2);
    const QString reportName = parser.value(reportOpt);
    // A report's file is named by --report instead of -o, so the check above has not covered it.
    if (report && std::filesystem::equivalent(QFileInfo(path).filesystemFilePath(),
                                              QFileInfo(reportName).filesystemFilePath(), ignored))
        return commandLine.fail(
            reportName + Export::tr(" is the recording itself: write to another file"), 2);
    // Has a value exactly when --stats or --report was given; this decides below whether the run
    // reader is opened.
    std::optional<StatisticsRequest> statistics;
    if (stats || report) {
        statistics.emplace();
        if (parser.isSet(energyOpt)) {
            const auto energy = parseEnergy(parser.value(energyOpt));
            if (!energy)
                return commandLine.usageError(
                    Export::tr("--activation-energy takes kJ/mol above 0, as 83.144"));
            // The option is in kJ/mol and the request in J/mol: 83.144 becomes 83144. Without the
            // option the request keeps its own default.
            statistics->activationEnergy = *energy * 1000.0;
        }
        if (parser.isSet(alarmsOpt)) {
            QString why;
            const auto config = readAlarmConfigFile(parser.value(alarmsOpt), &why);
            if (!config)
                return commandLine.fail(parser.value(alarmsOpt) + u": "_s + why, 2);
            // Without --alarms the limits stay as the request was constructed.
            statistics->limits = limitsOf(*config);
        }
    }
    // Opened only for --stats and --report; writeRunReport and produceStatistics read through it.
    RunReader reader;
    if (statistics) {
        const auto openedRun = reader.open(path);
        if (openedRun != RecordingFile::OpenResult::Opened)
            return commandLine.fail(describeOpenResult(openedRun, path, reader.error()), 2);
        const RunReader::Extent extent = reader.extent();
        // An end that was not given comes from the recording's extent. toMs is one past the last
        // moment taken: a recording whose last moment is 5000 gives 5001.
        statistics->fromMs = from.isValid() ? from.toMSecsSinceEpoch() : extent.firstMs;
        // --to is the last moment taken, as for the samples.
        statistics->toMs = to.isValid() ? to.toMSecsSinceEpoch() + 1 : extent.lastMs + 1;
        // Equal times pass, because toMs is already one higher: --from and --to both at 1000 give
        // 1000 and 1001, a range of one millisecond.
        if (statistics->toMs <= statistics->fromMs)
            return commandLine.usageError(Export::tr("--to is before --from"));
    }
    if (report) {
        // The report is complete in this branch and returns, so neither the sample cursor nor the
        // output code below runs for it.
        ReportRequest request;
        request.range = *statistics;
        if (channel != 0) {
            // Clears the whole selection before setting the one channel. Without --channel the
            // request keeps the selection it was made with.
            request.channels.fill(false);
            request.channels[channelIndex(channel)] = true;
        }
        QString why;
        if (!writeRunReport(reader, QFileInfo(path).fileName(), request, reportName, &why))
            return commandLine.fail(why, 1);
        return 0;
    }

    // The statistics read through the run reader alone: the recording is
    // not checked through first, which takes seconds for a long one.
    RecordingFile recording;
    if (!stats) {
        const auto opened = recording.open(path, true);
        if (opened != RecordingFile::OpenResult::Opened)
            return commandLine.fail(describeOpenResult(opened, path, recording.error()), 2);
        // Goes to standard error, so that it cannot end up among the CSV lines on standard output.
        if (!recording.notice().isEmpty())
            std::fprintf(stderr, "kelvara-export: %s\n", qPrintable(recording.notice()));
    }
    // No bar when the samples go to standard output, where both could share a terminal, nor when
    // standard error (descriptor 2) is not a terminal. Events and statistics never call step().
    const bool progressShown = !toStdout && isTerminal(2) && !events && !stats;
    // The samples are counted only when the bar is shown; the 0 passed otherwise is never used.
    // The count takes the same channel and range as the reads below.
    Progress progress(progressShown ? recording.sampleCount(channel, from, to) : 0, progressShown);
    const std::string separator = localeTimeSeparator().toStdString();
    // The producers return false both for a failed read and for a refused write. This flag tells
    // the two apart afterwards, and readError holds the reason for a failed read.
    bool readFailed = false;
    QString readError;
    // CSV reads the rows through SQLite's own interface: the same rows
    // checked the same way, without a QVariant or QDateTime per row.
    SampleCursor cursor(recording);
    // A lambda, so that the number is taken when it is reported, after the rows have been read.
    const auto csvSkippedRows = [&] { return cursor.skippedRows(); };
    // The samples in the order recorded, each to `add`, then `finish`; a
    // tick's samples follow one another with one time.
    const auto readSamples = [&](const auto& add, const auto& finish) {
        // Sets the range for the rows that next() then gives one at a time; a failure here is a
        // read error before any row.
        if (!cursor.select(channel, from, to)) {
            readFailed = true;
            readError = cursor.error();
            return false;
        }
        for (;;) {
            switch (cursor.next()) {
            case SampleCursor::Step::Row:
                // When `add` refuses a row the reading stops with readFailed unset, so main does
                // not blame the recording for it.
                if (!add(cursor.row()))
                    return false;
                progress.step();
                break;
            case SampleCursor::Step::Done:
                // Only a complete read reaches `finish`; after a failed read or a refused row it
                // is not called.
                return finish();
            case SampleCursor::Step::Failed:
                readFailed = true;
                readError = cursor.error();
                return false;
            }
        }
    };
    // The names in force at each sample's time, from the run's events.
    const ChannelNames names = channelNamesOf(recording);
    // With --calibration, the value shown is the one sent, corrected so.
    std::string recalibrated;
    // The texts returned may refer to `recalibrated`, which lives outside the lambda for that
    // reason and is overwritten by the next call. Use them before asking for another row.
    const auto shownTexts = [&](const SampleCursor::Row& r) {
        HistoryRecordView texts = r.texts;
        // Correcting takes both the value the thermometer sent and its unit; a sample that lacks
        // either keeps its recorded text.
        if (calibration && r.sentTemperature && texts.unit) {
            recalibrated = temperatureText(calibration->channel(r.channel).calibration.corrected(
                                               *r.sentTemperature, *texts.unit),
                                           texts.unit);
            texts.ReadTemp = recalibrated;
        }
        return texts;
    };
    const auto produceCsv = [&](const ByteSink& sink) {
        if (wide) {
            WideCsvStream out(sink, times, precision);
            return readSamples(
                [&](const SampleCursor::Row& r) {
                    // A value its status hides is no measurement.
                    return out.add(r.utcMs, r.offsetSeconds, r.channel,
                                   r.status == 0 ? shownTexts(r).ReadTemp : std::string_view());
                },
                [&out] { return out.finish(); });
        }
        CsvStream out(sink, times, precision, CsvNames::Column);
        return readSamples(
            [&](const SampleCursor::Row& r) {
                // The value goes with its status here. The wide form has no column for a status
                // and passes an empty text instead when the status is not 0.
                return out.add(r.utcMs, r.offsetSeconds, r.channel, shownTexts(r), r.status,
                               names.at(r.utcMs, r.channel));
            },
            [&out] { return out.finish(); });
    };
    const bool csv = format == u"csv"_s;
    // What happened, streamed as the samples are: the lost and found and
    // the alarms merged by time as they are read.
    EventCursor eventCursor(recording);
    const auto reportSkipped = [&] {
        // The statistics read through the run reader and use neither cursor, so there is no count
        // to give.
        if (stats)
            return;
        if (events) {
            const RecordingFile::SkippedRows skipped = eventCursor.skippedRows();
            if (skipped.count > 0)
                std::fprintf(stderr, "kelvara-export: %lld rows skipped, not valid events (%s)\n",
                             static_cast<long long>(skipped.count), qPrintable(skipped.first));
            return;
        }
        // Each format has its own reader: CSV rows come through the cursor, result lines through
        // recording.forEachSample, and each keeps its own count.
        const RecordingFile::SkippedRows skipped = csv ? csvSkippedRows() : recording.skippedRows();
        if (skipped.count > 0)
            std::fprintf(stderr, "kelvara-export: %lld rows skipped, not valid samples (%s)\n",
                         static_cast<long long>(skipped.count), qPrintable(skipped.first));
    };
    // Gathers lines in memory and hands them to the sink in blocks of about 1 MiB, instead of
    // making one call for each sample.
    const auto produceResult = [&](const ByteSink& sink) {
        constexpr qsizetype ChunkSize = 1 << 20;
        QByteArray chunk;
        bool written = true;
        readFailed = !recording.forEachSample(
            [&](const Sample& s) {
                // The callback returns nothing and so cannot stop the reading; after a failed
                // write the remaining samples are passed over here.
                if (!written)
                    return;
                const HistoryRecord r =
                    historyRecordOf(s, formatSampleTime(s.time.time(), separator));
                appendResultLine(chunk, {r.Time, r.Type, r.LoHi, r.SetTemp, r.ReadTemp, r.unit});
                progress.step();
                // Tested after a line has been appended, so a block can be longer than ChunkSize
                // by part of a line but never ends inside one.
                if (chunk.size() >= ChunkSize) {
                    written = sink(chunk.constData(), chunk.size());
                    // Empties the block but keeps its memory for the next one.
                    chunk.resize(0);
                }
            },
            channel, from, to);
        if (readFailed)
            readError = recording.error();
        // Writes the last, partly filled block, which is empty when no sample was in range. After
        // a failed read or write nothing more goes out.
        return !readFailed && written && sink(chunk.constData(), chunk.size());
    };
    const auto produceEvents = [&](const ByteSink& sink) {
        EventCsvStream out(sink, times, precision);
        if (!eventCursor.select(channel, from, to)) {
            readFailed = true;
            readError = eventCursor.error();
            return false;
        }
        for (;;) {
            switch (eventCursor.next()) {
            case EventCursor::Step::Row: {
                const RecordedEvent& e = eventCursor.event();
                // Stays false for an event that none of the branches takes, which ends the export:
                // a new alternative of RecordedEvent needs a branch here.
                bool added = false;
                if (const auto* lostOrFound = std::get_if<ThermometerEvent>(&e))
                    added = out.add(lostOrFound->utcMs, thermometerEventName(lostOrFound->kind));
                else if (const auto* transition = std::get_if<AlarmTransition>(&e))
                    added = out.add(*transition);
                else if (const auto* result = std::get_if<AlarmActionResult>(&e))
                    added = out.add(*result);
                else if (const auto* audit = std::get_if<AuditEvent>(&e))
                    added = out.add({audit->time, auditEventKindName(audit->kind), audit->channel,
                                     audit->alarm, audit->setting, audit->oldValue, audit->newValue,
                                     audit->by, audit->text});
                if (!added)
                    return false;
                // Leaves the switch only; the loop goes on to the next event.
                break;
            }
            case EventCursor::Step::Done:
                return out.finish();
            case EventCursor::Step::Failed:
                readFailed = true;
                readError = eventCursor.error();
                return false;
            }
        }
    };
    const auto produceStatistics = [&](const ByteSink& sink) {
        // A failure puts its reason straight into readError, where cannotRead finds it.
        const auto computed = runStatistics(reader, *statistics, &readError);
        if (!computed) {
            readFailed = true;
            return false;
        }
        // A copy, because the computed result is const and the channel filter below changes it.
        RunStatistics shown = *computed;
        if (channel != 0) {
            for (ChannelStatistics& s : shown.channels) {
                if (s.channel != channel)
                    s.count = 0; // left out of the CSV
            }
        }
        // The whole table is built in memory and written in one call, unlike the samples and
        // events, which are streamed.
        const QByteArray text = statisticsCsv(shown);
        return sink(text.constData(), text.size());
    };
    const auto produce = [&](const ByteSink& sink) {
        if (stats)
            return produceStatistics(sink);
        // Events are tested before the format, which is still "csv" when --events is given.
        return events ? produceEvents(sink) : csv ? produceCsv(sink) : produceResult(sink);
    };
    const auto cannotRead = [&] {
        return commandLine.fail(Export::tr("cannot read ") + path + u": "_s + readError, 1);
    };

    if (toStdout) {
        // A reader that stops early (`| head`) closes the pipe: the writes
        // fail with EPIPE instead of the signal ending the program.
        reportBrokenPipesAsErrors();
        int writeError = 0;
        const ByteSink out = [&writeError](const char* data, qsizetype size) {
            // An empty block succeeds too: fwrite returns 0, which equals the size asked for.
            if (std::fwrite(data, 1, size_t(size), stdout) == size_t(size))
                return true;
            // errno can be 0 after a failed write; EIO stands in for it, because a writeError of 0
            // would count as success below.
            writeError = errno != 0 ? errno : EIO;
            return false;
        };
        // fwrite may only have filled the buffer, so an error such as a full disk can show first
        // at this flush. It is skipped when the producer has already failed.
        if (produce(out) && std::fflush(stdout) != 0)
            writeError = errno != 0 ? errno : EIO;
        // Comes before the write errors, so a recording that could not be read is named as the
        // cause.
        if (readFailed)
            return cannotRead();
        if (writeError == EPIPE) // what was wanted has been read: nothing to say
            return 1;
        if (writeError != 0)
            return commandLine.fail(
                Export::tr("writing standard output: ") + qt_error_string(writeError), 1);
        // Told only once the output is complete; a failed export reports its error alone.
        reportSkipped();
        return 0;
    }
    QString why;
    // The producer runs inside this call, and its false does not say whether reading or writing
    // failed. That is why readFailed is looked at before `saved`.
    const SaveStatus saved = saveAtomically(outName, produce, &why);
    if (readFailed)
        return cannotRead();
    switch (saved) {
    case SaveStatus::Saved:
        reportSkipped();
        return 0;
    case SaveStatus::IsRecording:
        // Status 2, as for the earlier checks that the output is not the recording.
        return commandLine.fail(why, 2);
    case SaveStatus::CannotCreate:
    case SaveStatus::WriteError:
        break;
    }
    // Reached for both kinds of failed save; the general message stands in when the save gave no
    // reason.
    return commandLine.fail(why.isEmpty() ? Export::tr("cannot write ") + outName : why, 1);
}
