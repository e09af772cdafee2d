// kelvara-dump: shows what a thermometer sends, frame by frame, through the
// program's own receive handler and decoder.
#include "app/commandline.h"
#include "core/filelimits.h"
#include "core/logtext.h"
#include "device/frameencoder.h"
#include "device/portlink.h"
#include "device/receiver.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QLocale>

#include "read_available.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

using namespace Qt::StringLiterals;
using namespace kelvara;

namespace {

void printLine(RxResult result, const CurrentReading& r)
{
    const std::string_view what = resultName(result);
    const ReadingTexts t = readingTexts(r);
    std::printf("%.*s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n", int(what.size()), what.data(),
                t.channel.c_str(), t.type.c_str(), t.unit.c_str(), t.setPoint.c_str(),
                t.loHi.c_str(), t.temperature.c_str(), t.status.c_str());
}

// Results that stand for a frame taken from the line.
bool isFrame(RxResult r)
{
    return r == RxResult::Decoded || r == RxResult::Clear || r == RxResult::Reset ||
           r == RxResult::Dropped;
}

// The input's bytes for the receive handler, a chunk at a time, so that memory
// stays bounded whatever the input's size.
//
// A live stream (standard input, a pipe, a terminal, a character device) is
// handled as the port is: what has arrived is what is queued. A regular file
// counts as queued all at once, as if it had arrived in one burst: the handler
// never finds the queue dry before the end of the file.
class InputSource : public ByteSource
{
public:
    InputSource(QFile& input, bool live, bool hex) : m_input(input), m_live(live), m_hex(hex) {}

    std::int64_t queued() const override { return std::int64_t(m_bytes.size() - m_head); }
    std::int64_t read(char* dst, std::int64_t maxBytes) override
    {
        if (!m_live)
            topUp(maxBytes);
        const auto n = std::min(maxBytes, queued());
        std::memcpy(dst, m_bytes.data() + m_head, size_t(n));
        m_head += size_t(n);
        return n;
    }

    // A regular file: reads until `bytes` are queued or the file ends.
    void topUp(std::int64_t bytes)
    {
        while (queued() < bytes && pull()) {
        }
    }
    // A live stream: waits for the next bytes to arrive. False at the end of
    // the stream or on a failure.
    bool receive() { return pull(); }

    QString error() const { return m_error; }

private:
    bool pull()
    {
        if (m_ended)
            return false;
        if (m_head > 0 && m_head * 2 >= m_bytes.size()) {
            m_bytes.erase(0, m_head);
            m_head = 0;
        }
        constexpr long Chunk = 64L * 1024;
        char chunk[Chunk];
        const long n = m_live ? ReadAvailable(m_input.handle(), chunk, Chunk)
                              : long(m_input.read(chunk, Chunk));
        if (n <= 0) {
            m_ended = true;
            if (n < 0)
                m_error = u"read failed"_s;
            else if (m_hex && !m_decoder.finish())
                m_error = u"not hex text"_s;
            return false;
        }
        if (!m_hex) {
            m_bytes.append(chunk, size_t(n));
        } else if (!m_decoder.feed(std::string_view(chunk, size_t(n)), m_bytes)) {
            m_ended = true;
            m_error = u"not hex text"_s;
            return false;
        }
        return true;
    }

    QFile& m_input;
    const bool m_live;
    const bool m_hex;
    HexDecoder m_decoder;
    std::string m_bytes;
    std::size_t m_head = 0;
    bool m_ended = false;
    QString m_error;
};

} // namespace

int main(int argc, char** argv)
{
    refuseOversizeWrites();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(u"kelvara-dump"_s);
    QCoreApplication::setApplicationVersion(QStringLiteral(KELVARA_VERSION));

    ToolCommandLine commandLine(
        "kelvara-dump",
        u"Prints one line per frame received from a thermometer: what the frame did "
        "(decode, clear, reset, drop), then Channel, Type, Unit, SetTemp, LoHi, ReadTemp "
        "and Status of the current reading, tab-separated."_s);
    QCommandLineParser& parser = commandLine.parser();
    const QCommandLineOption portOpt(u"port"_s, u"Read from this serial port."_s, u"name"_s);
    const QCommandLineOption baudOpt(u"baud"_s, u"Baud rate of the port (default 9600)."_s,
                                     u"rate"_s, u"9600"_s);
    const QCommandLineOption hexOpt(u"hex"_s, u"The input is hex text, not raw bytes."_s);
    parser.addOptions({portOpt, baudOpt, hexOpt});
    parser.addPositionalArgument(u"file"_s, u"Input file, or - for standard input."_s, u"[file]"_s);
    if (const auto status = commandLine.parse(true))
        return *status;
    const QStringList files = parser.positionalArguments();
    if (files.size() > 1 || (parser.isSet(portOpt) && !files.isEmpty()))
        return commandLine.usageError(u"give either --port or one input file"_s);
    bool baudOk = false;
    const int baud = QLocale::c().toInt(parser.value(baudOpt), &baudOk);
    if (!baudOk || baud <= 0)
        return commandLine.usageError(u"--baud takes a positive whole number"_s);

    if (parser.isSet(portOpt)) {
        PortLink link;
        PortSettings settings;
        settings.portName = parser.value(portOpt);
        settings.baudRate = baud;
        link.setSettings(settings);
        QString error;
        if (!link.open(&error))
            return commandLine.fail(u"cannot open "_s + settings.portName + u": "_s + error, 2);
        QObject::connect(&link, &PortLink::frameHandled, &link, [&link](RxResult r) {
            printLine(r, link.reading());
            std::fflush(stdout);
        });
        QObject::connect(&link, &PortLink::deviceLost, &link, [](const QString& reason) {
            std::fprintf(stderr, "kelvara-dump: device lost: %s\n",
                         qPrintable(escapeControlCharacters(reason)));
            QCoreApplication::exit(1);
        });
        return QCoreApplication::exec();
    }

    const QString name = files.isEmpty() ? u"-"_s : files.first();
    QFile input;
    const bool opened = name == u"-"_s ? input.open(0, QIODevice::ReadOnly | QIODevice::Unbuffered)
                                       : (input.setFileName(name),
                                          input.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
    if (!opened)
        return commandLine.fail(u"cannot read "_s + name + u": "_s + input.errorString(), 2);
    const bool live = input.isSequential();
    // Lines reach a reader at once on a terminal or through a pipe.
    QFile output;
    const bool flushLines = output.open(1, QIODevice::WriteOnly) && output.isSequential();

    CurrentReading reading;
    InputSource source(input, live, parser.isSet(hexOpt));
    auto handleFrame = [&] {
        const RxResult r = receiveFrame(source, source.queued(), reading);
        if (r == RxResult::Reset)
            reading.clear();
        if (isFrame(r)) {
            printLine(r, reading);
            if (flushLines)
                std::fflush(stdout);
        }
    };
    if (live) {
        // As the port does: on each arrival, every whole frame queued.
        while (source.receive()) {
            while (source.queued() >= FrameSize)
                handleFrame();
        }
    } else {
        // Every call with a whole frame queued takes at least one byte.
        for (source.topUp(FrameSize); source.queued() >= FrameSize; source.topUp(FrameSize))
            handleFrame();
    }
    if (!source.error().isEmpty())
        return commandLine.fail(name + u": "_s + source.error(),
                                source.error() == u"not hex text"_s ? 2 : 1);
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        return commandLine.fail(u"cannot write the output: "_s + qt_error_string(errno), 1);
    return 0;
}
