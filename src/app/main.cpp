// Program entry.
#include "app/commandline.h"
#include "app/documentation.h"
#include "app/stopsignals.h"
#include "app/terminal.h"
#include "cli/stationoptions.h"
#include "core/filelimits.h"
#include "core/logtext.h"
#include "recording/recording.h"
#include "ui/errorreport.h"
#include "ui/mainwindow.h"
#include "ui/prompts.h"
#include "ui/runview.h"
#include "ui/settingsstore.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFileInfo>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <optional>

using namespace Qt::StringLiterals;
using namespace kelvara;

namespace {

// The program's own texts, for translation.
struct Window
{
    Q_DECLARE_TR_FUNCTIONS(Window)
};

struct Options
{
    StationConfig station; // its port name only when given
    bool portGiven = false;
    bool connect = false;
    std::optional<MqttFields> publishing;  // nothing: as remembered
    std::optional<HttpFields> http;        // nothing: as remembered
    std::optional<SamplingMode> sampling;  // nothing: as remembered
    QString viewPath;                      // only a run view of this recording, no thermometer
    std::optional<ChannelConfig> channels; // nothing: as remembered
};

int usageError(const QString& why)
{
    return printUsageError("kelvara", why);
}

// Reads the command line before any display is touched, so that help,
// version and usage errors work without one. Returns the exit status when the
// program is to stop here.
std::optional<int> parseCommandLine(int& argc, char** argv, Options& options)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(u"kelvara"_s);
    QCoreApplication::setApplicationVersion(QStringLiteral(KELVARA_VERSION));
    QCommandLineParser parser;
    parser.setApplicationDescription(Window::tr(
        "Kelvara: ten-channel thermocouple thermometer on a serial port. SIGTERM, SIGINT and "
        "SIGHUP end it as closing the window does, the recording closed (status 0)."));
    const QCommandLineOption helpOpt({u"h"_s, u"help"_s}, Window::tr("Show this help."));
    const QCommandLineOption versionOpt(u"version"_s, Window::tr("Show the version."));
    const QCommandLineOption connectOpt(u"connect"_s,
                                        Window::tr("Connect as soon as the window is shown."));
    const QCommandLineOption viewOpt(
        u"view"_s,
        Window::tr("Only show this recording as a chart (the run view), without a thermometer."),
        u"file"_s);
    const StationOptions stationOptions(
        Window::tr("Serial port to use (default %1).").arg(PortSettings::defaultPortName()),
        Window::tr(
            "Record into this file: a new one is created, an existing recording is continued."),
        installedDocument(u"docs/http-api.md"_s));
    parser.addOptions({helpOpt, versionOpt});
    stationOptions.addPortTo(parser);
    stationOptions.addSamplingTo(
        parser, Window::tr("as last chosen under Setting; last until chosen there"));
    const QCommandLineOption channelsOpt(
        u"channels"_s,
        Window::tr("For this run, name, colour and calibrate the channels as this JSON file says "
                   "(as Channels... exports them); what the window remembers stays as it is."),
        u"file"_s);
    parser.addOption(connectOpt);
    parser.addOption(viewOpt);
    parser.addOption(channelsOpt);
    stationOptions.addRecordingTo(parser);
    stationOptions.addPublishingTo(parser);
    stationOptions.addHttpTo(parser);
    if (!parser.parse(QCoreApplication::arguments()))
        return usageError(parser.errorText());
    if (!parser.positionalArguments().isEmpty())
        return usageError(Window::tr("unexpected argument: ") +
                          parser.positionalArguments().first());
    if (const QString problem = stationOptions.recordingProblem(parser); !problem.isEmpty())
        return usageError(problem);
    if (parser.isSet(helpOpt)) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return 0;
    }
    if (parser.isSet(versionOpt)) {
        std::printf("Kelvara %s\n", KELVARA_VERSION);
        return 0;
    }
    if (parser.isSet(viewOpt)) {
        for (const QString& name :
             {u"port"_s, u"sample"_s, u"connect"_s, u"record"_s, u"no-record"_s})
            if (parser.isSet(name))
                return usageError(Window::tr("--view takes no --%1").arg(name));
        options.viewPath = parser.value(viewOpt);
        if (!QFileInfo::exists(options.viewPath)) {
            std::fprintf(stderr, "kelvara: %s\n",
                         qPrintable(escapeControlCharacters(Window::tr("no such file: ") +
                                                            options.viewPath)));
            return 2;
        }
        RecordingFile recording;
        const auto opened = recording.open(options.viewPath, true, RecordingFile::Check::Header);
        if (opened != RecordingFile::OpenResult::Opened) {
            std::fprintf(stderr, "kelvara: %s\n",
                         qPrintable(escapeControlCharacters(
                             describeOpenResult(opened, options.viewPath, recording.error()))));
            return 2;
        }
        return std::nullopt;
    }
    if (parser.isSet(channelsOpt)) {
        QString why;
        options.channels = readChannelConfigFile(parser.value(channelsOpt), &why);
        if (!options.channels)
            return usageError(Window::tr("cannot use the channel settings in %1: %2")
                                  .arg(parser.value(channelsOpt), why));
    }
    QString samplingError;
    options.sampling = stationOptions.sampling(parser, &samplingError);
    if (!samplingError.isEmpty())
        return usageError(samplingError);
    // The settings are checked here (the password read); the window reads
    // them again from the fields, as it does the remembered ones.
    QString mqttError;
    stationOptions.publishing(parser, &mqttError);
    if (!mqttError.isEmpty())
        return usageError(mqttError);
    options.publishing = stationOptions.publishingFields(parser);
    QString httpError;
    stationOptions.http(parser, &httpError);
    if (!httpError.isEmpty())
        return usageError(httpError);
    if (parser.isSet(u"http"_s))
        options.http = stationOptions.httpFields(parser);
    options.portGiven = stationOptions.port(parser).has_value();
    stationOptions.fill(parser, options.station);
    options.connect = parser.isSet(connectOpt);
    // A file that is not a recording is refused before any window opens.
    if (options.station.recording == StationConfig::Recording::File) {
        const QString refusal = StationSetup::recordingRefusal(options.station.recordingPath);
        if (!refusal.isEmpty()) {
            std::fprintf(stderr, "kelvara: %s\n", qPrintable(escapeControlCharacters(refusal)));
            return 2;
        }
    }
    return std::nullopt;
}

} // namespace

int main(int argc, char** argv)
{
    refuseOversizeWrites();
    // Qt's messages as log lines, outside text in them escaped.
    installLogMessageHandler("kelvara", !isTerminal(2) && isJournalStream(2));
    Options options;
    if (const auto status = parseCommandLine(argc, argv, options))
        return *status;

    QApplication app(argc, argv);
    // The window is laid out for these families; where they are missing, use
    // the metric-compatible ones.
    QFont::insertSubstitutions(u"MS Sans Serif"_s,
                               {u"Liberation Sans"_s, u"Arial"_s, u"DejaVu Sans"_s});
    QFont::insertSubstitutions(u"Times New Roman"_s, {u"Liberation Serif"_s, u"DejaVu Serif"_s});
    // Settings in ~/.config/Kelvara/kelvara.conf on Linux.
    QApplication::setOrganizationName(u"Kelvara"_s);
    QApplication::setApplicationName(u"kelvara"_s);
    QApplication::setApplicationDisplayName(u"Kelvara"_s);
    QApplication::setApplicationVersion(QStringLiteral(KELVARA_VERSION));
    SettingsStore::adoptEarlierSettings();

    // A stop request ends the program as closing the window does: every
    // dialog is left, the window goes and its recording is closed. One that
    // arrives before the window's event loop runs ends it before it starts.
    bool stopRequested = false;
    onStopRequest([&stopRequested] {
        stopRequested = true;
        QCoreApplication::exit(0);
    });

    if (!options.viewPath.isEmpty()) {
        RunView view;
        view.open(options.viewPath);
        view.show();
        return QApplication::exec();
    }

    DialogPrompts prompts;
    std::unique_ptr<MainWindow> window;
    bool started = false;
    runHandler(
        [&] {
            window = std::make_unique<MainWindow>(prompts);
            if (options.portGiven) {
                PortSettings settings = window->station().portSettings();
                settings.portName = options.station.port.portName;
                window->station().applyPortSettings(settings);
            }
            // For this run: what the window remembers stays as it is.
            if (options.sampling)
                window->station().setSamplingMode(*options.sampling);
            if (options.channels)
                window->applyChannelSettings(*options.channels);
            window->show();
            started = true;
        },
        [&](const QString& text) {
            prompts.errorReport(nullptr, programTitle(QApplication::applicationFilePath()), text);
        });
    if (!started)
        return 0;
    const QString recordingProblem = window->startRecording(options.station);
    if (!recordingProblem.isEmpty()) {
        std::fprintf(stderr, "kelvara: %s\n",
                     qPrintable(escapeControlCharacters(recordingProblem)));
        return 2;
    }
    window->startPublishing(options.publishing);
    // A server asked for is one that must run; a remembered one that cannot
    // is only said.
    if (const QString problem = window->startHttp(options.http); !problem.isEmpty()) {
        std::fprintf(stderr, "kelvara: %s\n",
                     qPrintable(escapeControlCharacters(Window::tr("web server off: ") + problem)));
        if (options.http)
            return 2;
    }
    if (stopRequested)
        return 0;
    if (options.connect)
        QTimer::singleShot(0, window->findChild<QPushButton*>(u"btnConn"_s), &QPushButton::click);
    return QApplication::exec();
}
