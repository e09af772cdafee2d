// kelvara-dump: shows what a thermometer sends, frame by frame, through the
// program's own receive handler and decoder.
#include "frame_encoder.h"
#include "portlink.h"
#include "receiver.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QLocale>

#include <cstdio>

using namespace Qt::StringLiterals;
using namespace kelvara;

namespace {

void printLine(RxResult result, const TCurrentReading& r)
{
    const std::string_view what = resultName(result);
    std::printf("%.*s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n", int(what.size()), what.data(),
                r.Channel.c_str(), r.Type.c_str(), r.Unit.c_str(), r.SetTemp.c_str(),
                r.LoHi.c_str(), r.ReadTemp.c_str(), r.Status.c_str());
}

// Results that stand for a frame taken from the line.
bool isFrame(RxResult r)
{
    return r == RxResult::Decoded || r == RxResult::Clear || r == RxResult::Reset ||
           r == RxResult::Dropped;
}

int fail(const QString& message, int status = 2)
{
    std::fprintf(stderr, "kelvara-dump: %s\n", qPrintable(message));
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(u"kelvara-dump"_s);
    QCoreApplication::setApplicationVersion(QStringLiteral(KELVARA_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        u"Prints one line per frame received from a thermometer: what the frame did "
        "(decode, clear, reset, drop), then Channel, Type, Unit, SetTemp, LoHi, ReadTemp "
        "and Status of the current reading, tab-separated."_s);
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption portOpt(u"port"_s, u"Read from this serial port."_s, u"name"_s);
    const QCommandLineOption baudOpt(u"baud"_s, u"Baud rate of the port (default 9600)."_s,
                                     u"rate"_s, u"9600"_s);
    const QCommandLineOption hexOpt(u"hex"_s, u"The input is hex text, not raw bytes."_s);
    parser.addOptions({portOpt, baudOpt, hexOpt});
    parser.addPositionalArgument(u"file"_s, u"Input file, or - for standard input."_s, u"[file]"_s);
    if (!parser.parse(QCoreApplication::arguments()))
        return fail(parser.errorText() + u"\n\n"_s + parser.helpText());
    if (parser.isSet(u"help"_s)) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return 0;
    }
    if (parser.isSet(u"version"_s)) {
        std::printf("kelvara-dump %s\n", KELVARA_VERSION);
        return 0;
    }
    const QStringList files = parser.positionalArguments();
    if (files.size() > 1 || (parser.isSet(portOpt) && !files.isEmpty()))
        return fail(u"give either --port or one input file"_s);
    bool baudOk = false;
    const int baud = QLocale::c().toInt(parser.value(baudOpt), &baudOk);
    if (!baudOk || baud <= 0)
        return fail(u"--baud takes a positive whole number"_s);

    TCurrentReading reading;
    if (parser.isSet(portOpt)) {
        PortLink link(reading);
        PortSettings settings;
        settings.portName = parser.value(portOpt);
        settings.baudRate = baud;
        link.setSettings(settings);
        QString error;
        if (!link.open(&error))
            return fail(u"cannot open "_s + settings.portName + u": "_s + error);
        QObject::connect(&link, &PortLink::frameHandled, [&reading](RxResult r) {
            if (r == RxResult::Reset)
                reading.clear();
            printLine(r, reading);
            std::fflush(stdout);
        });
        QObject::connect(&link, &PortLink::deviceLost, [](const QString& reason) {
            std::fprintf(stderr, "kelvara-dump: device lost: %s\n", qPrintable(reason));
            QCoreApplication::exit(1);
        });
        return QCoreApplication::exec();
    }

    const QString name = files.isEmpty() ? u"-"_s : files.first();
    QFile input;
    const bool opened = name == u"-"_s ? input.open(stdin, QIODevice::ReadOnly)
                                       : (input.setFileName(name), input.open(QIODevice::ReadOnly));
    if (!opened)
        return fail(u"cannot read "_s + name + u": "_s + input.errorString());
    const QByteArray data = input.readAll();
    std::string bytes(data.constData(), size_t(data.size()));
    if (parser.isSet(hexOpt)) {
        auto parsed = ParseHexBytes(bytes);
        if (!parsed)
            return fail(name + u": not hex text"_s);
        bytes = std::move(*parsed);
    }

    MemoryByteSource source;
    source.append(bytes);
    while (source.queued() >= FrameSize) {
        const auto before = source.queued();
        const RxResult r = ComPort1RxChar(source, before, reading);
        if (r == RxResult::Reset)
            reading.clear();
        if (isFrame(r))
            printLine(r, reading);
        if (source.queued() == before)
            break;
    }
    return 0;
}
