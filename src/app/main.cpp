// Program entry.
#include "app/commandline.h"
#include "app/mqttoptions.h"
#include "app/stopsignals.h"
#include "recording/recording.h"
#include "ui/errorreport.h"
#include "ui/mainwindow.h"
#include "ui/prompts.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFileInfo>
#include <QPushButton>
#include <QSettings>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <optional>

using namespace Qt::StringLiterals;
using namespace kelvara;

namespace {

struct Options
{
    std::optional<QString> port;
    bool connect = false;
    MainWindow::RecordingChoice recording = MainWindow::RecordingChoice::Default;
    QString recordFile;
    std::optional<MqttFields> publishing; // nothing: as remembered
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
    parser.setApplicationDescription(
        u"Kelvara: ten-channel thermocouple thermometer on a serial port. SIGTERM, SIGINT and "
        "SIGHUP end it as closing the window does, the recording closed (status 0)."_s);
    const QCommandLineOption helpOpt({u"h"_s, u"help"_s}, u"Show this help."_s);
    const QCommandLineOption versionOpt(u"version"_s, u"Show the version."_s);
    const QCommandLineOption portOpt(
        u"port"_s, u"Serial port to use (default %1)."_s.arg(PortSettings::defaultPortName()),
        u"name"_s);
    const QCommandLineOption connectOpt(u"connect"_s, u"Connect as soon as the window is shown."_s);
    const QCommandLineOption recordOpt(
        u"record"_s,
        u"Record into this file: a new one is created, an existing recording is continued."_s,
        u"file"_s);
    const QCommandLineOption noRecordOpt(u"no-record"_s, u"Record nothing to disk."_s);
    parser.addOptions({helpOpt, versionOpt, portOpt, connectOpt, recordOpt, noRecordOpt});
    const MqttOptions mqttOptions;
    mqttOptions.addTo(parser);
    if (!parser.parse(QCoreApplication::arguments()))
        return usageError(parser.errorText());
    if (!parser.positionalArguments().isEmpty())
        return usageError(u"unexpected argument: "_s + parser.positionalArguments().first());
    if (parser.isSet(recordOpt) && parser.isSet(noRecordOpt))
        return usageError(u"--record and --no-record exclude each other"_s);
    if (parser.isSet(helpOpt)) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return 0;
    }
    if (parser.isSet(versionOpt)) {
        std::printf("Kelvara %s\n", KELVARA_VERSION);
        return 0;
    }
    QString mqttError;
    mqttOptions.settings(parser, &mqttError);
    if (!mqttError.isEmpty())
        return usageError(mqttError);
    if (mqttOptions.isSet(parser))
        options.publishing = mqttOptions.fields(parser);
    if (parser.isSet(portOpt))
        options.port = parser.value(portOpt);
    options.connect = parser.isSet(connectOpt);
    if (parser.isSet(noRecordOpt))
        options.recording = MainWindow::RecordingChoice::Off;
    if (parser.isSet(recordOpt)) {
        options.recording = MainWindow::RecordingChoice::File;
        options.recordFile = parser.value(recordOpt);
        // A file that is not a recording is refused before any window opens.
        if (QFileInfo::exists(options.recordFile)) {
            RecordingFile file;
            const auto result = file.open(options.recordFile, true);
            if (result != RecordingFile::OpenResult::Opened) {
                std::fprintf(
                    stderr, "kelvara: %s\n",
                    qPrintable(describeOpenResult(result, options.recordFile, file.error())));
                return 2;
            }
        }
    }
    return std::nullopt;
}

// The settings were once kept without the organisation's name (on Linux in
// ~/.config/Unknown Organization/Kelvara.conf): taken over once, while the
// settings have nothing of their own. The earlier file is left as it is.
void adoptEarlierSettings()
{
    QSettings settings;
    if (!settings.allKeys().isEmpty())
        return;
    const QSettings earlier(u"Unknown Organization"_s, u"Kelvara"_s);
    const QStringList keys = earlier.allKeys();
    for (const QString& key : keys)
        settings.setValue(key, earlier.value(key));
}

} // namespace

int main(int argc, char** argv)
{
    refuseOversizeWrites();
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
    adoptEarlierSettings();

    // A stop request ends the program as closing the window does: every
    // dialog is left, the window goes and its recording is closed. One that
    // arrives before the window's event loop runs ends it before it starts.
    bool stopRequested = false;
    onStopRequest([&stopRequested] {
        stopRequested = true;
        QCoreApplication::exit(0);
    });

    DialogPrompts prompts;
    std::unique_ptr<MainWindow> window;
    bool started = false;
    runHandler(
        [&] {
            window = std::make_unique<MainWindow>(prompts);
            if (options.port) {
                PortSettings settings = window->station().portSettings();
                settings.portName = *options.port;
                window->station().applyPortSettings(settings);
            }
            window->show();
            started = true;
        },
        [&](const QString& text) {
            prompts.errorReport(nullptr, programTitle(QApplication::applicationFilePath()), text);
        });
    if (!started)
        return 0;
    const QString recordingProblem = window->startRecording(options.recording, options.recordFile);
    if (!recordingProblem.isEmpty()) {
        std::fprintf(stderr, "kelvara: %s\n", qPrintable(recordingProblem));
        return 2;
    }
    window->startPublishing(options.publishing);
    if (stopRequested)
        return 0;
    if (options.connect)
        QTimer::singleShot(0, window->findChild<QPushButton*>(u"btnConn"_s), &QPushButton::click);
    return QApplication::exec();
}
