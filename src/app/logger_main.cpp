// kelvara-logger: the station without a window. Samples a thermometer into a
// recording, optionally also as CSV lines, reconnecting by itself. It keeps
// nothing of the samples in memory: no tables, no charts.
#include "app/commandline.h"
#include "app/documentation.h"
#include "app/stopsignals.h"
#include "app/terminal.h"
#include "cli/stationoptions.h"
#include "core/filelimits.h"
#include "core/isotime.h"
#include "core/logtext.h"
#include "core/numbers.h"
#include "export/csvfile.h"
#include "station/stationsetup.h"
#if KELVARA_WITH_MQTT
#include "publish/publishing.h"
#endif

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <memory>
#include <utility>

using namespace Qt::StringLiterals;
using namespace kelvara;

namespace {

// The logger's texts, for translation.
struct Logger
{
    Q_DECLARE_TR_FUNCTIONS(Logger)
};

// "2026-12-15T08:14:39.000+01:00": a time with the offset it was taken at.
QString isoTime(const QDateTime& time)
{
    QByteArray text;
    appendIsoTime(text, time);
    return QString::fromLatin1(text);
}

// What the logger tells its user on standard error: on a terminal one status
// line kept up to date, otherwise one line per event. Every text is written
// with its control characters escaped: a port path, a file name or a broker's
// message in it cannot end the line and start one of its own.
class Report
{
public:
    Report(bool quiet, bool terminal)
        : m_quiet(quiet), m_terminal(terminal), m_journal(!terminal && isJournalStream(2))
    {}

    void event(const QString& text)
    {
        if (m_quiet)
            return;
        if (m_terminal) {
            m_state = text;
            refresh();
        } else {
            std::fprintf(stderr, "%skelvara-logger: %s\n", m_journal ? "<6>" : "",
                         qPrintable(escapeControlCharacters(text)));
            std::fflush(stderr);
        }
    }
    void sample(const Sample& s)
    {
        const std::string_view unit = unitLetter(s.unit);
        m_last = u"channel %1: %2 %3"_s.arg(s.channel).arg(
            QString::fromStdString(temperatureText(s.temperature, s.unit)),
            QString::fromLatin1(unit.data(), qsizetype(unit.size())));
        ++m_taken;
        if (m_terminal && !m_quiet)
            refresh();
    }
    // An alarm's transition: always a line of its own (also on a terminal,
    // above the status line), with the journal's priority for its severity
    // where standard error is the journal.
    void alarm(const AlarmTransition& t)
    {
        const QString unitText = alarmQuantityUnit(t.kind, t.unit);
        const auto number = [&](const std::optional<double>& v) {
            return v ? QString::fromStdString(decimalText(*v)) +
                           (unitText.isEmpty() ? u""_s : u' ' + unitText)
                     : u"-"_s;
        };
        const QString text =
            Logger::tr("alarm: channel %1 %2 %3 (%4): value %5, limit %6")
                .arg(t.channel)
                .arg(alarmKindName(t.kind), alarmStateName(t.state), alarmSeverityName(t.severity),
                     number(t.value), number(t.limit));
        line(text, journalPriority(t));
    }
    void actionResult(const AlarmActionResult& r)
    {
        line(Logger::tr("alarm action for channel %1 %2: %3 %4")
                 .arg(r.channel)
                 .arg(alarmKindName(r.kind), alarmActionOutcomeName(r.outcome))
                 .arg(r.exitCode),
             r.outcome == AlarmActionResult::Outcome::Exited && r.exitCode == 0 ? 6 : 4);
    }
    // Someone acknowledged or shelved an alarm (from the page), or added a
    // note: a line of its own, naming who.
    void handling(const AlarmHandling& h)
    {
        const QString who = h.by.isEmpty() ? Logger::tr("someone") : h.by;
        QString text;
        switch (h.action) {
        case AlarmHandling::Action::Acknowledged:
            text = Logger::tr("alarm: channel %1 %2 acknowledged by %3")
                       .arg(h.channel)
                       .arg(alarmKindName(h.kind), who);
            break;
        case AlarmHandling::Action::Shelved:
            text = Logger::tr("alarm: channel %1 %2 shelved until %3 by %4")
                       .arg(h.channel)
                       .arg(alarmKindName(h.kind), isoTime(h.shelvedUntil), who);
            break;
        case AlarmHandling::Action::Unshelved:
            text = Logger::tr("alarm: channel %1 %2 unshelved by %3")
                       .arg(h.channel)
                       .arg(alarmKindName(h.kind), who);
            break;
        }
        line(text, 5);
    }
    void audit(const AuditEvent& e)
    {
        if (e.kind != AuditEvent::Kind::Note)
            return;
        line(Logger::tr("note at %1 by %2: %3")
                 .arg(isoTime(e.time), e.by.isEmpty() ? Logger::tr("someone") : e.by, e.text),
             5);
    }
    void finish() const
    {
        if (m_terminal && !m_quiet)
            std::fputs("\n", stderr);
    }

private:
    // syslog priorities: 2 critical, 3 error, 4 warning, 5 notice, 6 info.
    static int journalPriority(const AlarmTransition& t)
    {
        if (t.state != AlarmState::ActiveUnacknowledged)
            return 5;
        switch (t.severity) {
        case AlarmSeverity::Critical:
            return 2;
        case AlarmSeverity::High:
            return 3;
        case AlarmSeverity::Medium:
        case AlarmSeverity::Low:
            break;
        }
        return 4;
    }
    void line(const QString& text, int priority)
    {
        if (m_quiet)
            return;
        const QString escaped = escapeControlCharacters(text);
        if (m_journal)
            std::fprintf(stderr, "<%d>kelvara-logger: %s\n", priority, qPrintable(escaped));
        else
            std::fprintf(stderr, "%skelvara-logger: %s\n", m_terminal ? "\r\033[K" : "",
                         qPrintable(escaped));
        std::fflush(stderr);
        if (m_terminal)
            refresh();
    }
    void refresh()
    {
        const QString line =
            Logger::tr("%1 | %2 samples taken | last %3")
                .arg(m_state, QString::number(m_taken), m_last.isEmpty() ? u"-"_s : m_last);
        std::fprintf(stderr, "\r\033[K%s", qPrintable(escapeControlCharacters(line)));
        std::fflush(stderr);
    }

    bool m_quiet;
    bool m_terminal;
    bool m_journal; // standard error is systemd's journal
    QString m_state;
    QString m_last;
    qint64 m_taken = 0;
};

} // namespace

int main(int argc, char** argv)
{
    refuseOversizeWrites();
    // A CSV reader that goes away (--csv - | head) ends the run cleanly.
    ignoreBrokenPipes();
    // Qt's own messages too go to the log as the logger's lines do.
    installLogMessageHandler("kelvara-logger", !isTerminal(2) && isJournalStream(2));
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(u"Kelvara"_s);
    QCoreApplication::setApplicationVersion(QStringLiteral(KELVARA_VERSION));
    // Stop requests are caught from here on: one that arrives while the run is
    // being set up (the port opened, the recording started) ends the run once
    // it is set up, cleanly, instead of ending the process in the middle.
    std::function<void()> stopRun;
    bool stopPending = false;
    onStopRequest([&stopRun, &stopPending] {
        if (stopRun)
            stopRun();
        else
            stopPending = true;
    });

    ToolCommandLine commandLine(
        "kelvara-logger",
        Logger::tr(
            "Samples a Kelvara thermometer without a window: every sample into a recording, "
            "optionally also as CSV lines, reconnecting by itself when the thermometer is lost. "
            "Ctrl-C, SIGTERM, SIGHUP (the terminal closed) or the end of the program reading the "
            "CSV lines end it cleanly, the recording closed (status 0)."));
    QCommandLineParser& parser = commandLine.parser();
    const StationOptions stationOptions(
        Logger::tr("The thermometer's serial port."),
        Logger::tr("Record into this file (created, or continued)."),
        installedDocument(u"docs/http-api.md"_s));
    const QCommandLineOption baudOpt(u"baud"_s, Logger::tr("Baud rate (default 9600)."), u"n"_s,
                                     u"9600"_s);
    const QCommandLineOption intervalOpt(
        u"interval"_s, Logger::tr("Seconds between samples (default 1)."), u"seconds"_s, u"1"_s);
    const QCommandLineOption csvOpt(
        u"csv"_s,
        Logger::tr("Also append each sample as a CSV line to this file, or - for standard output."),
        u"file"_s);
    const QCommandLineOption quietOpt(u"quiet"_s, Logger::tr("Report nothing but errors."));
    const QCommandLineOption alarmsOpt(
        u"alarms"_s,
        Logger::tr("Watch the alarms set in this JSON file, as the window's alarm settings "
                   "export it; its format: kelvara-logger(1) and %1.")
            .arg(installedDocument(u"docs/alarms.md"_s)),
        u"file"_s);
    const QCommandLineOption channelsOpt(
        u"channels"_s,
        Logger::tr("Name, colour and calibrate the channels as this JSON file says, as the "
                   "window's channel settings export it; its format: kelvara-logger(1)."),
        u"file"_s);
    stationOptions.addPortTo(parser);
    parser.addOptions({baudOpt, intervalOpt});
    // Unattended, every channel at every interval.
    constexpr SamplingMode DefaultSampling = SamplingMode::EveryChannel;
    stationOptions.addSamplingTo(parser, samplingModeName(DefaultSampling));
    stationOptions.addRecordingTo(parser);
    parser.addOptions({csvOpt, alarmsOpt, channelsOpt, quietOpt});
    stationOptions.addPublishingTo(parser);
    stationOptions.addHttpTo(parser);
    if (const auto status = commandLine.parse(false))
        return *status;
    if (!stationOptions.port(parser))
        return commandLine.usageError(Logger::tr("give the thermometer's port with --port"));
    const auto baud = parseWholeNumber(parser.value(baudOpt).toStdString());
    if (!baud || *baud <= 0)
        return commandLine.usageError(Logger::tr("--baud takes a positive whole number"));
    const auto interval = parseWholeNumber(parser.value(intervalOpt).toStdString());
    if (!interval || *interval <= 0 || *interval > LongestIntervalSeconds)
        return commandLine.usageError(
            Logger::tr("--interval takes a whole number of seconds from 1 to %1")
                .arg(LongestIntervalSeconds));
    if (const QString problem = stationOptions.recordingProblem(parser); !problem.isEmpty())
        return commandLine.usageError(problem);
    QString samplingError;
    stationOptions.sampling(parser, &samplingError);
    if (!samplingError.isEmpty())
        return commandLine.usageError(samplingError);
    QString mqttError;
    const std::optional<MqttSettings> mqtt = stationOptions.publishing(parser, &mqttError);
    if (!mqttError.isEmpty())
        return commandLine.usageError(mqttError);
    QString httpError;
    const std::optional<HttpSettings> http = stationOptions.http(parser, &httpError);
    if (!httpError.isEmpty())
        return commandLine.usageError(httpError);

    // The recording: the file given, or a new one where the window keeps them.
    StationConfig config;
    config.sampling = DefaultSampling;
    stationOptions.fill(parser, config);
    config.port.baudRate = *baud;
    config.interval = std::chrono::seconds(*interval);
    config.mqtt = mqtt;
    const PortSettings& port = config.port;

    std::optional<AlarmConfig> alarms;
    if (parser.isSet(alarmsOpt)) {
        QString why;
        alarms = readAlarmConfigFile(parser.value(alarmsOpt), &why);
        if (!alarms)
            return commandLine.usageError(
                Logger::tr("cannot use the alarms in %1: %2").arg(parser.value(alarmsOpt), why));
    }

    std::optional<ChannelConfig> channels;
    if (parser.isSet(channelsOpt)) {
        QString why;
        channels = readChannelConfigFile(parser.value(channelsOpt), &why);
        if (!channels)
            return commandLine.usageError(Logger::tr("cannot use the channel settings in %1: %2")
                                              .arg(parser.value(channelsOpt), why));
    }

    StationSetup setup;
    Station& station = setup.station();
    setup.configure(config);
    if (channels) {
        if (const QString problem = setup.applyChannelConfig(*channels); !problem.isEmpty())
            return commandLine.usageError(problem);
    }
    if (alarms) {
        if (const QString problem = setup.applyAlarmConfig(*alarms); !problem.isEmpty())
            return commandLine.usageError(problem);
    }
    if (const QString problem = setup.startHttp(http); !problem.isEmpty())
        return commandLine.fail(problem, 2);

    // The port first: a port that cannot be used at start is an error.
    QString why;
    if (!station.connectPort(&why))
        return commandLine.fail(Logger::tr("cannot open %1: %2").arg(port.portName, why), 2);

    // CSV lines, appended as samples are taken; before the recording, so
    // that a target refused leaves no new recording behind.
    std::FILE* csv = nullptr;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> csvFile(nullptr, &std::fclose);
    if (parser.isSet(csvOpt)) {
        const QString name = parser.value(csvOpt);
        if (name == u"-"_s) {
            csv = stdout;
        } else {
            QString why;
            csvFile.reset(openForAppending(name, &why));
            if (!csvFile)
                return commandLine.fail(Logger::tr("cannot write %1: %2").arg(name, why), 2);
            csv = csvFile.get();
        }
        // A header only at the start of a file (appending puts the position at
        // its end only once written to, on some systems).
        if (csv != stdout)
            std::fseek(csv, 0, SEEK_END);
        if (std::ftell(csv) <= 0) {
            const QByteArray header = csvHeader();
            std::fwrite(header.constData(), 1, size_t(header.size()), csv);
            std::fflush(csv);
        }
    }

    if (const RecordingStart started = setup.startRecording(config);
        started.problem != RecordingStart::Problem::None)
        return commandLine.fail(started.message, 2);
    const Recorder& recorder = setup.recorder();

    Report report(parser.isSet(quietOpt), isTerminal(2));
    report.event(Logger::tr("connected to %1, sampling every %2 s (%3)")
                     .arg(port.portName)
                     .arg(*interval)
                     .arg(config.sampling == SamplingMode::EveryChannel
                              ? Logger::tr("every channel")
                              : Logger::tr("the last frame")));
    if (recorder.status() == Recorder::Status::Recording)
        report.event(Logger::tr("recording into %1").arg(recorder.path()));
    if (const HttpServer* server = setup.http())
        report.event(Logger::tr("serving %1").arg(server->url()));
    // Ends the run: the recording closed, the program ended with status 0.
    bool stopped = false;
    const auto stop = [&](const QString& why) {
        if (std::exchange(stopped, true))
            return;
        setup.finish();
        report.event(why.isEmpty() ? Logger::tr("stopped") : Logger::tr("stopped: ") + why);
        report.finish();
        QCoreApplication::quit();
    };
    const auto writeCsv = [&](const Sample& s) {
        if (!csv)
            return;
        QByteArray line;
        appendCsvLine(line, s);
        if (std::fwrite(line.constData(), 1, size_t(line.size()), csv) == size_t(line.size()) &&
            std::fflush(csv) == 0)
            return;
        if (errno == EPIPE) {
            // Nobody reads the lines any more: the end of the run, once this
            // sample is handled.
            csv = nullptr;
            QMetaObject::invokeMethod(
                &app, [&stop] { stop(Logger::tr("the reader of the CSV lines has gone")); },
                Qt::QueuedConnection);
        } else {
            report.event(Logger::tr("cannot write a CSV line"));
        }
    };
    // A CSV line only for a sample in the recording already: what a line
    // shows survives a crash right after it.
    if (csv && recorder.status() == Recorder::Status::Recording)
        QObject::connect(&recorder, &Recorder::sampleDone, &app,
                         [&](const Sample& s, bool) { writeCsv(s); });
    else if (csv)
        QObject::connect(&station, &Station::sampleTaken, &app, writeCsv);
    QObject::connect(&station, &Station::sampleTaken, &app,
                     [&](const Sample& s) { report.sample(s); });
    // A certificate past its due date: said at the start, and once a day.
    QDate overdueSaid;
    const auto sayOverdue = [&] {
        const QDate today = QDate::currentDate();
        if (overdueSaid == today)
            return;
        overdueSaid = today;
        QStringList names;
        for (const int n : overdueChannels(setup.channelConfig(), today)) {
            const Calibration& c = setup.channelConfig().channel(n).calibration;
            names << Logger::tr("channel %1 (%2, due %3)")
                         .arg(QString::number(n), c.certificate, c.due.toString(Qt::ISODate));
        }
        if (!names.isEmpty())
            report.event(Logger::tr("calibration past its due date: %1").arg(names.join(u", "_s)));
    };
    sayOverdue();
    QObject::connect(&station, &Station::sampleTaken, &app, [&](const Sample&) { sayOverdue(); });
    QObject::connect(&station, &Station::deviceLost, &app, [&](const QString& reason) {
        report.event(Logger::tr("lost the thermometer (%1); waiting for it on %2")
                         .arg(reason, station.awaitedPort()));
    });
    QObject::connect(&station, &Station::deviceFound, &app, [&] {
        report.event(Logger::tr("reconnected on %1").arg(station.portSettings().portName));
    });
    QObject::connect(&setup.alarms(), &AlarmMonitor::transitioned, &app,
                     [&](const AlarmTransition& t) { report.alarm(t); });
    QObject::connect(&setup, &StationSetup::alarmActionFinished, &app,
                     [&](const AlarmActionResult& r) { report.actionResult(r); });
    QObject::connect(&setup.alarms(), &AlarmMonitor::handled, &app,
                     [&](const AlarmHandling& h) { report.handling(h); });
    QObject::connect(&setup, &StationSetup::auditRecorded, &app,
                     [&](const AuditEvent& e) { report.audit(e); });
    const QLocale numbers(QLocale::English);
    QObject::connect(&recorder, &Recorder::failed, &app, [&](const QString& reason) {
        if (recorder.status() == Recorder::Status::Held)
            report.event(
                Logger::tr("recording held: %1; samples wait in memory (at most %2) and are "
                           "written when writing works again, tried every minute")
                    .arg(reason, numbers.toString(Recorder::HeldLimit)));
        else
            report.event(Logger::tr("recording stopped: ") + reason);
    });
    // Progress of an upgrade of an older recording: a line per 5 %.
    int upgradeShown = -1;
    QObject::connect(&recorder, &Recorder::upgradeProgress, &app, [&](qint64 done, qint64 total) {
        const int percent = total > 0 ? int(done * 100 / total) : 100;
        if (parser.isSet(quietOpt) || (upgradeShown >= 0 && percent < upgradeShown + 5 &&
                                       !(done == total && upgradeShown < 100)))
            return;
        upgradeShown = percent;
        std::fprintf(stderr, "%supgrading %s: %d %%\n", isTerminal(2) ? "\r\033[K" : "",
                     qPrintable(escapeControlCharacters(recorder.path())), percent);
        std::fflush(stderr);
    });
    QObject::connect(&recorder, &Recorder::droppingHeld, &app, [&] {
        report.event(
            Logger::tr("recording held: %1 samples wait in memory; the oldest are dropped from "
                       "now on")
                .arg(numbers.toString(Recorder::HeldLimit)));
    });
    QObject::connect(&recorder, &Recorder::resumed, &app, [&](qint64 written, qint64 dropped) {
        report.event(Logger::tr("recording resumed: %1 samples that waited are in the file%2")
                         .arg(numbers.toString(written),
                              dropped > 0 ? Logger::tr(" (%1 older ones were dropped)")
                                                .arg(numbers.toString(dropped))
                                          : QString()));
    });

    // Publishing, from the recording (or memory) the samples go to.
    setup.startPublishing(config.mqtt);
#if KELVARA_WITH_MQTT
    if (Publishing* const publisher = setup.publishing()) {
        const auto describe = [&report, p = publisher] {
            switch (p->state()) {
            case MqttPublisher::State::Connected:
                report.event(Logger::tr("publishing to ") + p->settings().target.displayUrl());
                break;
            case MqttPublisher::State::Connecting:
                report.event(
                    Logger::tr("waiting for the broker %1%2")
                        .arg(p->settings().target.displayUrl(),
                             p->error().isEmpty() ? QString() : u" ("_s + p->error() + u')'));
                break;
            case MqttPublisher::State::Refused:
            case MqttPublisher::State::Failed:
                report.event(p->statusText());
                break;
            }
        };
        QObject::connect(publisher, &Publishing::stateChanged, &app, describe);
        describe();
    }
#endif

    stopRun = [&stop] { stop({}); };
    if (stopPending)
        QMetaObject::invokeMethod(&app, stopRun, Qt::QueuedConnection);
    return QCoreApplication::exec();
}
