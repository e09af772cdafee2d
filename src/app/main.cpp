// Program entry.
#include "ui/errorreport.h"
#include "ui/mainwindow.h"
#include "ui/prompts.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QPushButton>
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
};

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
        u"Kelvara: ten-channel thermocouple thermometer on a serial port."_s);
    const QCommandLineOption helpOpt({u"h"_s, u"help"_s}, u"Show this help."_s);
    const QCommandLineOption versionOpt(u"version"_s, u"Show the version."_s);
    const QCommandLineOption portOpt(
        u"port"_s, u"Serial port to use (default %1)."_s.arg(PortSettings::defaultPortName()),
        u"name"_s);
    const QCommandLineOption connectOpt(u"connect"_s, u"Connect as soon as the window is shown."_s);
    parser.addOptions({helpOpt, versionOpt, portOpt, connectOpt});
    if (!parser.parse(QCoreApplication::arguments()) || !parser.positionalArguments().isEmpty()) {
        const QString why = parser.errorText().isEmpty()
                                ? u"unexpected argument: "_s + parser.positionalArguments().first()
                                : parser.errorText();
        std::fprintf(stderr, "kelvara: %s\n\n%s", qPrintable(why), qPrintable(parser.helpText()));
        return 2;
    }
    if (parser.isSet(helpOpt)) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return 0;
    }
    if (parser.isSet(versionOpt)) {
        std::printf("Kelvara %s\n", KELVARA_VERSION);
        return 0;
    }
    if (parser.isSet(portOpt))
        options.port = parser.value(portOpt);
    options.connect = parser.isSet(connectOpt);
    return std::nullopt;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (const auto status = parseCommandLine(argc, argv, options))
        return *status;

    QApplication app(argc, argv);
    // The window is laid out for these families; where they are missing, use
    // the metric-compatible ones.
    QFont::insertSubstitutions(u"MS Sans Serif"_s,
                               {u"Liberation Sans"_s, u"Arial"_s, u"DejaVu Sans"_s});
    QFont::insertSubstitutions(u"Times New Roman"_s, {u"Liberation Serif"_s, u"DejaVu Serif"_s});
    QApplication::setApplicationName(u"Kelvara"_s);
    QApplication::setApplicationVersion(QStringLiteral(KELVARA_VERSION));

    DialogPrompts prompts;
    std::unique_ptr<MainWindow> window;
    bool started = false;
    runHandler(
        [&] {
            window = std::make_unique<MainWindow>(prompts);
            PortLink& link = window->acquisition().link();
            if (options.port) {
                PortSettings settings = link.settings();
                settings.portName = *options.port;
                link.setSettings(settings);
            }
            window->show();
            started = true;
        },
        [&](const QString& text) {
            prompts.errorReport(nullptr, programTitle(QApplication::applicationFilePath()), text);
        });
    if (!started)
        return 0;
    if (options.connect)
        QTimer::singleShot(0, window->findChild<QPushButton*>(u"btnConn"_s), &QPushButton::click);
    return QApplication::exec();
}
