// The HTTP server as its clients meet it: a real socket against a server in
// this process, fed with samples as the station would; and the logger with
// the simulator, served over HTTP and HTTPS, while hostile clients knock.
#include "recording/eventcursor.h"
#include "recording/recording.h"
#include "station/stationsetup.h"
#include "web/httpserver.h"
#include "web/livestate.h"
#include "web/streamevents.h"

#include "tool_helpers.h"
#include "waits.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>
#include <QTimer>
#include <QtEndian>

#include <future>
#include <memory>
#include <vector>

using namespace Qt::StringLiterals;
using namespace kelvara;

namespace {

// One answer as it came over the socket.
struct Reply
{
    // Besides a missing answer, 0 also means an answer parseInto() could not split: one that does
    // not begin with "HTTP/1." or whose headers have not ended in a blank line. A test that
    // accepts 0 should look at `closed` too, since a time-out leaves 0 as well.
    int status = 0; // 0: no answer (refused, closed or timed out)
    // The status line and the headers, without the blank line that ends them. Header lines keep
    // the "\r" at their end, as header() splits at "\n" alone.
    QByteArray head;
    // What follows the first blank line, as it came. A chunked body still has its chunk sizes in
    // it and needs dechunked(), and the second of two answers on one connection ends up here in
    // full, which connectionKeptOpen() makes use of.
    QByteArray body;
    // Set by exchange() alone. It stays false when the time ran out first, and also in replies
    // filled through parseInto() directly, so there it says nothing about the connection.
    bool closed = false; // the server closed the connection

    QByteArray header(const QByteArray& name) const
    {
        // Returns the first header of that name, in whatever case the server writes it. A missing
        // header and one with no value both give an empty result, which the tests use to ask
        // whether Retry-After is there.
        for (const QByteArray& line : head.split('\n')) {
            // The status line has no colon and so drops out of the search. The value is cut at the
            // first colon, which leaves further ones in it alone, as in a URL; trimmed() also
            // takes off the "\r" left by the split.
            const qsizetype colon = line.indexOf(':');
            if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
                return line.mid(colon + 1).trimmed();
        }
        return {};
    }
    // A body that is no JSON object gives an empty object, so a lookup in it yields an empty value
    // and the comparison fails, rather than the test crashing. The body must not be chunked, for
    // the chunk sizes would stop it from parsing.
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
};

// Splits what was read into the status, headers and body.
void parseInto(Reply& reply, const QByteArray& raw)
{
    // Until the blank line has come the headers may be cut short, so the reply is left as it was,
    // with status 0.
    const qsizetype end = raw.indexOf("\r\n\r\n");
    if (!raw.startsWith("HTTP/1.") || end < 0)
        return;
    reply.head = raw.left(end);
    // Skips the four bytes of "\r\n\r\n", so that the body starts at its own first byte.
    reply.body = raw.mid(end + 4);
    // "HTTP/1.1 404 Not Found" is split at its spaces into "HTTP/1.1", "404", "Not" and "Found";
    // the second part is the code. With no second part, or one that is no number, the status stays
    // 0.
    const QList<QByteArray> first = reply.head.left(reply.head.indexOf('\r')).split(' ');
    reply.status = first.size() > 1 ? first[1].toInt() : 0;
}

// Sends `request` as it is on a fresh connection (from `from`, when given)
// and reads until the server closes it or `timeoutMs` passes.
Reply exchange(quint16 port, const QByteArray& request, int timeoutMs = waitMs(5000),
               const QHostAddress& from = {})
{
    // Blocks the calling thread without running its event loop. The server in this process answers
    // all the same, so reading requests may come from the test's own thread; one that needs that
    // thread to act has to go through exchangeBeside(). The socket is made here, so that it
    // belongs to whichever thread calls.
    QTcpSocket socket;
    Reply reply;
    if (!from.isNull() && !socket.bind(from))
        return reply;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(timeoutMs))
        return reply;
    // The write only queues the bytes. They go out in waitForReadyRead() below, as no event loop
    // runs here to send them.
    socket.write(request);
    QByteArray raw;
    QElapsedTimer timer;
    timer.start();
    // The time for connecting is counted apart, so the whole call can last up to twice
    // `timeoutMs`. Short waits of 50 ms let the loop notice both a close and the end of its time.
    while (timer.elapsed() < timeoutMs) {
        // Both conditions are needed: the server may send its last bytes and close at once, and
        // those bytes must still be read before the connection counts as closed.
        if (socket.state() != QAbstractSocket::ConnectedState && !socket.bytesAvailable()) {
            reply.closed = true;
            break;
        }
        socket.waitForReadyRead(50);
        raw += socket.readAll();
    }
    raw += socket.readAll();
    // After a time-out too, what has come is parsed. An event stream, which does not end by
    // itself, therefore still gives its status and headers.
    parseInto(reply, raw);
    return reply;
}

// Built by hand, so that the path reaches the server byte for byte, with nothing such as ".."
// tidied away by a client library. "Connection: close" makes the server end the connection after
// its answer, so that exchange() returns then and not at its time-out. An empty token leaves the
// Authorization header out.
QByteArray getRequest(const QByteArray& path, const QByteArray& token = {},
                      const QByteArray& method = "GET")
{
    QByteArray request = method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (!token.isEmpty())
        request += "Authorization: Bearer " + token + "\r\n";
    return request + "Connection: close\r\n\r\n";
}

// The status of the result is 0 if no answer came within the time, so a caller that compares it
// with 200 needs no check of its own for a failed connection.
Reply get(quint16 port, const QByteArray& path, const QByteArray& token = {},
          const QHostAddress& from = {})
{
    return exchange(port, getRequest(path, token), waitMs(5000), from);
}

// The body of a chunked answer, as far as whole chunks have come.
QByteArray dechunked(const QByteArray& body)
{
    // Takes the body without its headers. For "5\r\nhello\r\n" the size line ends at 1, the data
    // starts at 3, and the next chunk is looked for at 1 + 2 + 5 + 2 = 10.
    QByteArray out;
    qsizetype at = 0;
    while (true) {
        const qsizetype lineEnd = body.indexOf("\r\n", at);
        if (lineEnd < 0)
            break;
        bool ok = false;
        const qsizetype size = body.mid(at, lineEnd - at).toLongLong(&ok, 16);
        // Stops at the closing chunk of size 0, at a size that is no hexadecimal number, and at a
        // chunk whose data or final line break has not all come. The caller decodes its whole
        // buffer anew each time, so a chunk cut short is found once the rest is there.
        if (!ok || size == 0 || body.size() < lineEnd + 2 + size + 2)
            break;
        out += body.mid(lineEnd + 2, size);
        at = lineEnd + 2 + size + 2;
    }
    return out;
}

// The data of each complete "update" event in a stream's text.
QList<QJsonObject> updateEvents(const QByteArray& text)
{
    // Expects the event line directly followed by a single data line, the JSON, and then the blank
    // line that ends an event. Anything else between two updates is passed over by the search.
    QList<QJsonObject> events;
    qsizetype at = 0;
    while (true) {
        const qsizetype start = text.indexOf("event: update\ndata: ", at);
        if (start < 0)
            break;
        // The marker is 20 bytes long, so for an event at position 0 the JSON starts at 20.
        const qsizetype dataStart = start + qsizetype(qstrlen("event: update\ndata: "));
        // Without its blank line an event is still arriving, and its JSON would not parse; it is
        // left for a later call with more text.
        const qsizetype end = text.indexOf("\n\n", dataStart);
        if (end < 0)
            break;
        events.append(QJsonDocument::fromJson(text.mid(dataStart, end - dataStart)).object());
        at = end + 2;
    }
    return events;
}

// The set point is 100 in the channel's own unit, and metrics() counts on that: 100 °F on channel
// 7. The values are given by position, so the order has to follow the members of Sample.
Sample sampleOf(const QDateTime& time, int channel, double temperature, Unit unit,
                std::uint8_t status = 0, ThermocoupleType type = ThermocoupleType::K)
{
    return {time, channel, type, LoHi::Lo, 100, temperature, unit, status};
}

// The value of one series in a metrics text; NaN when it is not there.
double metricValue(const QByteArray& text, const QByteArray& name, const QByteArray& labelsPart)
{
    // The labels are compared as text, so `labelsPart` must have them in the order the server
    // writes them, with their quotes. The first line that fits wins, so a part such as "station="
    // suits only a metric with a single series.
    for (const QByteArray& line : text.split('\n')) {
        // The brace after the name keeps out metrics whose names merely begin with it, and the "#
        // HELP" and "# TYPE" lines do not start with the name at all.
        if (!line.startsWith(name + '{') || !line.contains(labelsPart))
            continue;
        bool ok = false;
        // The value follows the last space of the line. A label value with spaces in it, like the
        // station name here, comes before that and does no harm.
        const double value = line.mid(line.lastIndexOf(' ') + 1).toDouble(&ok);
        if (ok)
            return value;
    }
    // NaN equals no number, so a test for a value fails when the series is missing, while a test
    // that a series is absent asks qIsNaN().
    return qQNaN();
}

// A null Secret stands for "no token" in serve(), so this is how a test asks for a server that
// wants one.
Secret secretOf(const char* text)
{
    auto secret = std::make_shared<SecretBuffer>();
    secret->assign(text);
    return secret;
}

// A POST of the JSON `body` to `path`, with `headers` (each line ending in
// "\r\n") besides Host.
QByteArray postRequest(const QByteArray& path, const QByteArray& body, const QByteArray& headers,
                       const QByteArray& host = "127.0.0.1")
{
    // The length is that of the bytes, not of the characters, so the body may hold UTF-8. `host`
    // matters to a server that compares the Origin header with the name it was reached by, which
    // is why acknowledgeOverHttp() passes one with the port.
    return "POST " + path + " HTTP/1.1\r\nHost: " + host + "\r\n" + headers +
           "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" +
           body;
}

// Sends `request` from a thread of its own while this one runs its event
// loop: an action runs on this thread, where the station lives.
Reply exchangeBeside(quint16 port, const QByteArray& request)
{
    // A plain exchange() on this thread would block it while the server waits for this thread to
    // carry out the action, and neither would get any further. launch::async forces a real thread;
    // a deferred call would run only in get(), on this one.
    auto answer = std::async(std::launch::async,
                             [port, request] { return exchange(port, request, waitMs(20000)); });
    // processEvents() is called without waiting for events, so the loop polls: it looks whether
    // the answer is there, handles for up to 5 ms what has been posted to this thread, and looks
    // again.
    QElapsedTimer waited;
    waited.start();
    while (answer.wait_for(std::chrono::seconds(0)) != std::future_status::ready &&
           waited.elapsed() < waitMs(30000))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return answer.get(); // the exchange ends by itself within its own bound
}

// The audit events of the recording at `path`, in time order.
std::vector<AuditEvent> auditEvents(const QString& path)
{
    // Meant for a file whose StationSetup is gone. A file that does not open or cannot be searched
    // gives an empty list, so a test that expects an event fails, but one that expects none needs
    // some other check beside it.
    std::vector<AuditEvent> out;
    RecordingFile file;
    if (file.open(path, true) != RecordingFile::OpenResult::Opened)
        return out;
    EventCursor cursor(file);
    if (!cursor.select(0, {}, {}, EventCursor::Tables::Audit))
        return out;
    while (cursor.next() == EventCursor::Step::Row)
        out.push_back(std::get<AuditEvent>(cursor.event()));
    // The cursor was limited to the audit table, which is what makes the std::get<AuditEvent>()
    // above hold: it would throw on another kind of event.
    return out;
}

// The logger serving HTTP, and everything it said.
struct Logger
{
    // A test calls start(), makes its requests to `port`, then calls finish() and only then looks
    // at the exit code and the output.
    QProcess process;
    // Both grow from start() to finish() and are not cleared in between, so a search for the token
    // covers the whole life of the process.
    QByteArray out, err;
    // The port the logger reports, which is the real one when it was started with port 0. It stays
    // 0 until start() has succeeded.
    quint16 port = 0;
    QString url;
    // For a test that returns early from a failed check: the process is still stopped and waited
    // for. The tests declare the Simulator first, so the logger goes before the port it reads from
    // does.
    ~Logger()
    {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            process.waitForFinished(waitMs(10000));
        }
    }
    // Starts it and waits for the address it serves at.
    bool start(const QStringList& args)
    {
        // Fails when the program cannot be started, when it ends before it names its address, or
        // when 15 seconds (scaled by waitMs()) pass. The callers print `err` as the reason.
        process.start(tool("kelvara-logger"), args);
        if (!process.waitForStarted())
            return false;
        static const QRegularExpression serving(u"serving (https?://127\\.0\\.0\\.1:(\\d+)/)"_s);
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < waitMs(15000) && process.state() == QProcess::Running) {
            // Waits for standard output, the channel a QProcess reads by default, while the line
            // looked for comes on standard error. The limit of 100 ms is what gets standard error
            // looked at regularly.
            process.waitForReadyRead(100);
            err += process.readAllStandardError();
            out += process.readAllStandardOutput();
            // Matched against everything said so far and not just the newest piece, as the line
            // can arrive in parts.
            const auto match = serving.match(QString::fromLocal8Bit(err));
            if (match.hasMatch()) {
                url = match.captured(1);
                port = quint16(match.captured(2).toUInt());
                return true;
            }
        }
        return false;
    }
    // Asks the process to end as a user would (SIGTERM on Unix), and the tests expect exit code 0
    // from that. After it the destructor finds nothing left to stop.
    void finish()
    {
        process.terminate();
        process.waitForFinished(waitMs(10000));
        // Read after the end, so that what the logger says while it shuts down is included too.
        err += process.readAllStandardError();
        out += process.readAllStandardOutput();
    }
};

// Replaces a file that is there. The file is closed when the function returns, so a process
// started afterwards finds its content.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A certificate of the test's own for localhost and 127.0.0.1, into `dir`,
// named in `settings`.
bool makeCertificate(const QString& openssl, const QTemporaryDir& dir, HttpSettings& settings)
{
    // Both paths lie in `dir`, which has to outlive the server or logger that reads them.
    settings.certificateFile = dir.filePath(u"cert.pem"_s);
    settings.keyFile = dir.filePath(u"key.pem"_s);
    QProcess make;
    // The certificate is signed with its own key (-x509), so a client can trust it by taking the
    // certificate itself as its authority. -nodes leaves the key without a pass phrase, which
    // nobody could type in here. The alternative names let it be checked as "localhost" although
    // the tests connect to 127.0.0.1.
    make.start(openssl, {u"req"_s, u"-x509"_s, u"-newkey"_s, u"rsa:2048"_s, u"-nodes"_s, u"-subj"_s,
                         u"/CN=localhost"_s, u"-addext"_s,
                         u"subjectAltName=DNS:localhost,IP:127.0.0.1"_s, u"-days"_s, u"1"_s,
                         u"-keyout"_s, settings.keyFile, u"-out"_s, settings.certificateFile});
    // waitForFinished() is also false when openssl could not be started, so that case needs no
    // check of its own.
    return make.waitForFinished(waitMs(60000)) && make.exitStatus() == QProcess::NormalExit &&
           make.exitCode() == 0;
}

// Gives -1 for any answer but 200, a 429 included, and for a missing counter. A wait for "more
// than before" therefore goes on instead of taking a refusal for a number.
qint64 samplesTaken(quint16 port, const QByteArray& token, const QHostAddress& from = {})
{
    const Reply r = get(port, "/api/v1/status", token, from);
    if (r.status != 200)
        return -1;
    return r.json()[u"counters"_s].toObject()[u"samples_taken"_s].toInteger(-1);
}

} // namespace

// Qt Test calls init() and cleanup() around every row of every test, so each begins with a new
// LiveState holding the same readings. Tests of the server alone call serve() on top of it; the
// later ones build a StationSetup or start the logger as a process, and leave m_server empty.
class TestHttp : public QObject
{
    Q_OBJECT

    std::unique_ptr<LiveState> m_live;
    // Declared after m_live, which it refers to, so that it is also destroyed before it.
    std::unique_ptr<HttpServer> m_server;
    // 10:00:01 at a fixed offset of one hour, that is 09:00:01 UTC, so the samples' times do not
    // depend on the time zone of the machine.
    const QDateTime m_time{QDate(2026, 12, 16), QTime(10, 0, 1), QTimeZone(3600)};

    // A fresh server, with rate buckets of its own, on a free port.
    quint16 serve(const Secret& token = {}, HttpSettings settings = {})
    {
        // The old server goes before the new one is made. Assigning alone would build the second
        // while the first was still running.
        m_server.reset();
        m_server = std::make_unique<HttpServer>(*m_live, "1.2.3");
        // A null `token` adds none, and the server then answers without one. The name given is the
        // one that stands for a token without a name of its own.
        if (token)
            settings.tokens.push_back({QString::fromLatin1(UnnamedTokenName), token});
        QString error;
        // Returns 0 on failure, which the callers check with QVERIFY(port != 0); the reason goes
        // to the log, as they do not get to see it.
        if (!m_server->start(settings, &error)) {
            qWarning() << error;
            return 0;
        }
        return m_server->port();
    }

private Q_SLOTS:
    // The numbers set here come back in the tests: four samples taken, one of them hidden; 72.5 °F
    // on channel 7, which is 22.5 °C; one active alarm on channel 3; no sample on channel 2. A
    // change here has to be carried over to metrics(), streamDeliversNewSamples() and the others
    // that count on them.
    void init()
    {
        m_live = std::make_unique<LiveState>();
        // A station name that the exposition format must escape.
        m_live->setStation(u"lab \"3\" \\ north"_s, u"/dev/ttyUSB0"_s, 1000);
        m_live->setState(LiveStationState::Sampling);
        m_live->takeSample(sampleOf(m_time, 1, 23.25, Unit::Celsius));
        m_live->takeSample(sampleOf(m_time, 3, 81.5, Unit::Celsius));
        // A status other than 0 hides the value from readers, but the sample still counts as
        // taken.
        m_live->takeSample(sampleOf(m_time, 4, 99.0, Unit::Celsius, 1)); // value hidden
        m_live->takeSample(sampleOf(m_time, 7, 72.5, Unit::Fahrenheit, 0, ThermocoupleType::J));
        // The tick comes after its samples, as the station sends them. A test that wants the
        // streams to report new samples has to finish with one too.
        m_live->takeTick(m_time);
        std::array<AlarmState, ChannelCount> byChannel{};
        // Filled explicitly, so that the nine or so other channels do not depend on which state
        // has the value 0. The array starts at 0 and the channels at 1, hence channelIndex()
        // below.
        byChannel.fill(AlarmState::Normal);
        byChannel[channelIndex(3)] = AlarmState::ActiveUnacknowledged;
        AlarmStatus high;
        high.channel = 3;
        high.kind = AlarmKind::High;
        high.state = AlarmState::ActiveUnacknowledged;
        high.severity = AlarmSeverity::High;
        high.since = m_time;
        high.value = 81.5;
        high.limit = 80;
        high.unit = Unit::Celsius;
        // The alarm is given twice, as an entry of the list and as the state of its channel. The
        // server shows the first under /api/v1/alarms and the second in the readings, so the two
        // have to agree.
        m_live->setAlarms({high}, byChannel);
        // The new state comes before the previous one here: the alarm went from Normal to
        // ActiveUnacknowledged. readingsAndAlarms() checks that the two are not mixed up.
        m_live->addAlarmTransition({m_time, 3, AlarmKind::High, AlarmState::ActiveUnacknowledged,
                                    AlarmState::Normal, AlarmSeverity::High, 81.5, 80,
                                    Unit::Celsius});
    }
    void cleanup()
    {
        // In this order, as the server works on *m_live.
        m_server.reset();
        m_live.reset();
    }

    // Every channel's reading as shown, in its unit; a hidden value is
    // null; the alarm on channel 3 in the readings and the alarm list.
    void readingsAndAlarms()
    {
        // The answer holds an entry for each channel, sampled or not, in the order of their
        // numbers: channel 7 is at index 6.
        const quint16 port = serve();
        QVERIFY(port != 0);
        const Reply r = get(port, "/api/v1/readings");
        QCOMPARE(r.status, 200);
        QCOMPARE(r.header("Content-Type"), "application/json");
        const QJsonArray channels = r.json()[u"channels"_s].toArray();
        QCOMPARE(channels.size(), ChannelCount);
        const QJsonObject seven = channels[6].toObject();
        QCOMPARE(seven[u"channel"_s].toInt(), 7);
        QCOMPARE(seven[u"temperature"_s].toDouble(), 72.5);
        QCOMPARE(seven[u"unit"_s].toString(), u"F"_s);
        QCOMPARE(seven[u"type"_s].toString(), u"J"_s);
        const QJsonObject four = channels[3].toObject();
        // `four` is const, so a key that is not there would give Undefined, for which isNull() is
        // false. The key must be present, with null as its value.
        QVERIFY(four[u"temperature"_s].isNull());
        QCOMPARE(four[u"status"_s].toInt(), 1);
        QVERIFY(channels[1].toObject()[u"temperature"_s].isNull()); // never sampled
        QCOMPARE(channels[2].toObject()[u"alarm"_s].toString(), u"active_unacknowledged"_s);
        QCOMPARE(channels[0].toObject()[u"alarm"_s].toString(), u"normal"_s);

        // The alarm list comes from setAlarms() and the recent changes from addAlarmTransition(),
        // so both calls of init() are checked here.
        const QJsonObject alarms = get(port, "/api/v1/alarms").json();
        const QJsonArray active = alarms[u"active"_s].toArray();
        QCOMPARE(active.size(), 1);
        QCOMPARE(active[0].toObject()[u"channel"_s].toInt(), 3);
        QCOMPARE(active[0].toObject()[u"limit"_s].toDouble(), 80.0);
        const QJsonArray recent = alarms[u"recent"_s].toArray();
        QCOMPARE(recent.size(), 1);
        QCOMPARE(recent[0].toObject()[u"state"_s].toString(), u"active_unacknowledged"_s);
        QCOMPARE(recent[0].toObject()[u"previous"_s].toString(), u"normal"_s);
    }

    // Temperatures in degrees Celsius whatever unit the channel shows, that
    // unit as a label; no series for a hidden value; and a text Prometheus'
    // own checker accepts.
    void metrics()
    {
        const quint16 port = serve();
        QVERIFY(port != 0);
        const Reply r = get(port, "/metrics");
        QCOMPARE(r.status, 200);
        QVERIFY(r.header("Content-Type").startsWith("text/plain; version=0.0.4"));
        const QByteArray& text = r.body;
        // 72.5 °F is (72.5 - 32) * 5 / 9 = 22.5 °C. The label still says "F", the unit the channel
        // shows.
        const auto seven =
            metricValue(text, "kelvara_temperature_celsius", "channel=\"7\",type=\"J\",unit=\"F\"");
        QVERIFY2(!qIsNaN(seven), text.constData());
        QCOMPARE(seven, 22.5);
        QCOMPARE(metricValue(text, "kelvara_temperature_celsius", "channel=\"1\","), 23.25);
        // The hidden channel has no temperature series, but its status series is there, so a
        // reader of the metrics can tell why the temperature is missing.
        QVERIFY(qIsNaN(metricValue(text, "kelvara_temperature_celsius", "channel=\"4\",")));
        QCOMPARE(metricValue(text, "kelvara_channel_status", "channel=\"4\""), 1.0);
        // The set point of channel 7, 100 °F.
        QVERIFY(qAbs(metricValue(text, "kelvara_set_point_celsius", "channel=\"7\"") -
                     (100.0 - 32) * 5 / 9) < 1e-9);
        // There is a series for each alarm state: 1 for the state the channel is in and 0 for the
        // others.
        QCOMPARE(metricValue(text, "kelvara_alarm_state",
                             "channel=\"3\",state=\"active_unacknowledged\""),
                 1.0);
        QCOMPARE(metricValue(text, "kelvara_alarm_state", "channel=\"3\",state=\"normal\""), 0.0);
        // The four samples of init(), the hidden one included.
        QCOMPARE(metricValue(text, "kelvara_samples_taken_total", "station="), 4.0);
        QVERIFY(text.contains("station=\"lab \\\"3\\\" \\\\ north\""));

        // Looked for last, so that a machine without promtool has already checked everything above
        // when the test is skipped. In CI a missing tool is a failure, or the check could vanish
        // unnoticed.
        const QString promtool = QStandardPaths::findExecutable(u"promtool"_s);
        if (promtool.isEmpty()) {
            if (qEnvironmentVariableIsSet("CI"))
                QFAIL("promtool is missing (Debian's package prometheus)");
            QSKIP("promtool is missing (Debian's package prometheus)");
        }
        QProcess check;
        check.start(promtool, {u"check"_s, u"metrics"_s});
        QVERIFY(check.waitForStarted());
        check.write(text);
        // promtool reads its input to the end, and without this it would wait for more until the
        // time-out.
        check.closeWriteChannel();
        QVERIFY(check.waitForFinished(waitMs(30000)));
        const QByteArray said = check.readAllStandardOutput() + check.readAllStandardError();
        QVERIFY2(check.exitStatus() == QProcess::NormalExit && check.exitCode() == 0,
                 said.constData());
    }

    // A channel's name in the readings and as a label of its series,
    // escaped as the exposition format says; a certificate past its due
    // date in the readings and the status.
    void channelNames()
    {
        // One channel has a name, a certificate and a date long past; another a colour and a date
        // far ahead; channel 1 has nothing. The two dates are so far apart that the day the test
        // is run makes no difference.
        ChannelConfig channels;
        channels.channel(3).name = u"oven \"A\" \\ inlet"_s;
        channels.channel(3).calibration.certificate = u"CAL-2291"_s;
        channels.channel(3).calibration.due = QDate(2020, 6, 30);
        channels.channel(7).calibration.due = QDate(9999, 1, 1);
        channels.channel(7).colour = u"#d04010"_s;
        m_live->setChannels(channels);
        const quint16 port = serve();
        QVERIFY(port != 0);
        const QJsonArray readings = get(port, "/api/v1/readings").json()[u"channels"_s].toArray();
        const QJsonObject three = readings[2].toObject();
        QCOMPARE(three[u"name"_s].toString(), channels.channel(3).name);
        // A channel without a name has null here, not an empty text.
        QVERIFY(readings[0].toObject()[u"name"_s].isNull());
        QCOMPARE(readings[6].toObject()[u"colour"_s].toString(), u"#d04010"_s);
        QVERIFY(readings[0].toObject()[u"colour"_s].isNull());
        const QJsonObject calibration = three[u"calibration"_s].toObject();
        QCOMPARE(calibration[u"certificate"_s].toString(), u"CAL-2291"_s);
        QCOMPARE(calibration[u"due"_s].toString(), u"2020-06-30"_s);
        QCOMPARE(calibration[u"overdue"_s].toBool(), true);
        QCOMPARE(readings[6].toObject()[u"calibration"_s].toObject()[u"overdue"_s].toBool(), false);
        QVERIFY(readings[0].toObject()[u"calibration"_s].isNull());
        // Lists the numbers of the channels that are overdue: 3, but not 7, whose date is still to
        // come.
        QCOMPARE(get(port, "/api/v1/status").json()[u"calibration_overdue"_s].toArray(),
                 QJsonArray{3});

        const QByteArray text = get(port, "/metrics").body;
        // The name stands between the channel and the type, and 81.5 is the value of init(). A
        // channel without a name has no such label at all, so in the check after this the type
        // follows the channel directly.
        QCOMPARE(metricValue(text, "kelvara_temperature_celsius",
                             "channel=\"3\",name=\"oven \\\"A\\\" \\\\ inlet\",type=\"K\""),
                 81.5);
        QCOMPARE(metricValue(text, "kelvara_temperature_celsius", "channel=\"1\",type="), 23.25);
    }

    // The stream's first event at once; a sample taken and its tick make
    // the next, with that sample in it.
    void streamDeliversNewSamples()
    {
        const quint16 port = serve();
        QVERIFY(port != 0);
        // A socket of the test's own, since exchange() would wait for an end that a stream does
        // not have.
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(socket.waitForConnected(waitMs(5000)));
        socket.write("GET /api/v1/stream HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        QByteArray raw;
        // Each call reads what has come and decodes the whole stream again from the start. The
        // events keep their places in the list, so events()[1] is the second one however often
        // this is called.
        const auto events = [&] {
            socket.waitForReadyRead(50);
            raw += socket.readAll();
            const qsizetype end = raw.indexOf("\r\n\r\n");
            return end < 0 ? QList<QJsonObject>{} : updateEvents(dechunked(raw.mid(end + 4)));
        };
        QTRY_COMPARE_WITH_TIMEOUT(events().size(), 1, waitMs(5000));
        QVERIFY(raw.contains("Content-Type: text/event-stream"));
        // The first event carries the readings as they stand, but no samples: those taken before
        // the client came are not sent to it as new.
        QVERIFY(events()[0][u"samples"_s].toArray().isEmpty());

        m_live->takeSample(sampleOf(m_time.addSecs(1), 2, 55.5, Unit::Celsius));
        m_live->takeSample(sampleOf(m_time.addSecs(1), 7, 73.0, Unit::Fahrenheit));
        // The two samples and this tick make one event, with both samples in it and not one event
        // for each.
        m_live->takeTick(m_time.addSecs(1));
        QTRY_COMPARE_WITH_TIMEOUT(events().size(), 2, waitMs(5000));
        const QJsonObject update = events()[1];
        const QJsonArray samples = update[u"samples"_s].toArray();
        QCOMPARE(samples.size(), 2);
        QCOMPARE(samples[0].toObject()[u"channel"_s].toInt(), 2);
        QCOMPARE(samples[0].toObject()[u"value"_s].toDouble(), 55.5);
        QCOMPARE(samples[1].toObject()[u"unit"_s].toString(), u"F"_s);
        QCOMPARE(update[u"readings"_s][u"channels"_s][1][u"temperature"_s].toDouble(), 55.5);
        // Four samples from init() and the two taken here.
        QCOMPARE(update[u"status"_s][u"counters"_s][u"samples_taken"_s].toInteger(), 6);
    }

    void token_data()
    {
        // Each row is the path, the whole Authorization value and the status expected; serve() is
        // given the one right token for all of them.
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("authorization"); // the whole header's value; empty: none
        QTest::addColumn<int>("status");
        const QByteArray right = "Bearer kelvara-test-token";
        for (const QByteArray path : {"/metrics", "/api/v1/status"}) {
            QTest::addRow("%s, none", path.constData()) << path << QByteArray() << 401;
            // Differs from the right token in the case of its last letter alone, and the next row
            // has one character too many: neither a comparison without regard to case nor one of
            // the beginning would do.
            QTest::addRow("%s, wrong", path.constData())
                << path << QByteArray("Bearer kelvara-test-tokeN") << 401;
            QTest::addRow("%s, longer", path.constData()) << path << QByteArray(right + "x") << 401;
            QTest::addRow("%s, other scheme", path.constData())
                << path << QByteArray("Basic a2VsdmFyYS10ZXN0LXRva2Vu") << 401;
            QTest::addRow("%s, right", path.constData()) << path << right << 200;
        }
        // The scheme in any case, as RFC 7235 has it; the token exactly.
        QTest::newRow("lower-case scheme")
            << QByteArray("/api/v1/status") << QByteArray("bearer kelvara-test-token") << 200;
        QTest::newRow("upper-case scheme")
            << QByteArray("/api/v1/status") << QByteArray("BEARER kelvara-test-token") << 200;
        QTest::newRow("two spaces")
            << QByteArray("/api/v1/status") << QByteArray("Bearer  kelvara-test-token") << 200;
        QTest::newRow("token in another case")
            << QByteArray("/api/v1/status") << QByteArray("bearer KELVARA-TEST-TOKEN") << 401;
        QTest::newRow("no space") << QByteArray("/api/v1/status")
                                  << QByteArray("Bearerkelvara-test-token") << 401;
        QTest::newRow("scheme alone")
            << QByteArray("/api/v1/status") << QByteArray("bearer") << 401;
        // A request without the token is refused before the path is looked into. These answer 401
        // even where the fixture has no recording to read from.
        for (const QByteArray path : {"/api/v1/readings", "/api/v1/alarms", "/api/v1/recent",
                                      "/api/v1/stream", "/api/v1/samples", "/api/v1/run"})
            QTest::addRow("%s, none", path.constData()) << path << QByteArray() << 401;
        // The health check and the page itself are open without a token, so a supervisor or a
        // browser can reach them; the data the page shows is not.
        QTest::newRow("/healthz, none") << QByteArray("/healthz") << QByteArray() << 200;
        QTest::newRow("/, none") << QByteArray("/") << QByteArray() << 200;
        // An unknown path is a 404 for a client with the right token.
        QTest::newRow("unknown, right") << QByteArray("/api/v2/status") << right << 404;
    }
    void token()
    {
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, authorization);
        QFETCH(int, status);
        // Listens on the loopback address, where a token needs no certificate beside it; on other
        // addresses the settings would be refused, as settingsProblem() shows.
        const quint16 port = serve(secretOf("kelvara-test-token"));
        QVERIFY(port != 0);
        QByteArray request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        if (!authorization.isEmpty())
            request += "Authorization: " + authorization + "\r\n";
        const Reply r = exchange(port, request + "Connection: close\r\n\r\n");
        QCOMPARE(r.status, status);
        if (status == 401) {
            // HTTP asks for this header with a 401; it tells the client which scheme to use. The
            // word searched for in the body is part of the test token and of the metrics' names,
            // so neither may appear in a refusal.
            QCOMPARE(r.header("WWW-Authenticate"), "Bearer");
            QVERIFY(!r.body.contains("kelvara"));
        }
    }

    // Nothing but the page's own files is ever served, whatever the path.
    void hostilePaths_data()
    {
        // The paths are sent exactly as written here, escapes included, since getRequest() does
        // not change them.
        QTest::addColumn<QByteArray>("path");
        QTest::newRow("dot dot") << QByteArray("/../../../../etc/passwd");
        QTest::newRow("dot dot in the middle") << QByteArray("/api/../../etc/passwd");
        QTest::newRow("escaped dots") << QByteArray("/%2e%2e/%2e%2e/etc/passwd");
        QTest::newRow("escaped slash") << QByteArray("/..%2f..%2fetc%2fpasswd");
        QTest::newRow("double slash") << QByteArray("//etc/passwd");
        QTest::newRow("vendor dot dot") << QByteArray("/vendor/../../x");
        QTest::newRow("vendor to passwd") << QByteArray("/vendor/../../../../etc/passwd");
        QTest::newRow("backslashes") << QByteArray("/..\\..\\..\\etc\\passwd");
        QTest::newRow("escaped backslashes") << QByteArray("/..%5c..%5cetc%5cpasswd");
        // The name the page has among the program's built-in resources. Asking for it must not get
        // the page, which is why the test also looks for "<html".
        QTest::newRow("resource path") << QByteArray("/:/web/page/index.html");
        QTest::newRow("absolute file") << QByteArray("/etc/passwd");
        QTest::newRow("overlong dot") << QByteArray("/%c0%ae%c0%ae/etc/passwd");
    }
    void hostilePaths()
    {
        QFETCH(QByteArray, path);
        const quint16 port = serve();
        QVERIFY(port != 0);
        const Reply r = get(port, path);
        // /etc/passwd begins with the entry of root, so this text would give its content away
        // whatever the status said.
        QVERIFY(!r.body.contains("root:"));
        // 404, or 400 for a request line the parser refuses: never a file.
        QVERIFY2(r.status == 404 || r.status == 400, r.head.constData());
        QVERIFY(!r.body.contains("<html"));
    }

    // Requests that are not what a reader sends.
    void hostileRequests_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QList<int>>("statuses"); // any of these; 0: closed without an answer
        // 17 KiB of padding, just past the 16 KiB a request may have. Where the server or its HTTP
        // library notices decides whether there is a status or just a closed connection, so
        // several outcomes are listed.
        const QByteArray huge =
            "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Padding: " + QByteArray(17 * 1024, 'a') +
            "\r\nConnection: close\r\n\r\n";
        QTest::newRow("huge header") << huge << QList<int>{431, 413, 400, 0};
        // Makes a request of exactly `bytes` bytes in all: the padding is what remains after the
        // fixed start and end.
        const auto sized = [](qsizetype bytes) {
            const QByteArray start = "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Padding: ";
            const QByteArray end = "\r\nConnection: close\r\n\r\n";
            return start + QByteArray(bytes - start.size() - end.size(), 'a') + end;
        };
        // 64 bytes below the limit is served and, in the next row, 64 above is not. Together they
        // pin the limit closely without depending on how single bytes are counted.
        QTest::newRow("headers just within 16 KiB")
            << sized(qsizetype(HttpServer::MaxRequestBytes) - 64) << QList<int>{200};
        QTest::newRow("headers just past 16 KiB")
            << sized(qsizetype(HttpServer::MaxRequestBytes) + 64) << QList<int>{431, 0};
        QTest::newRow("huge header, 64 KiB") << sized(64 * 1024) << QList<int>{431, 413, 400, 0};
        // No header is long by itself, but 400 of them with 40 bytes of value each come to nearly
        // 20,000 bytes, past the 16 KiB for the whole request.
        QByteArray many = "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        for (int i = 0; i < 400; ++i)
            many += "X-H" + QByteArray::number(i) + ": " + QByteArray(40, 'b') + "\r\n";
        QTest::newRow("many headers") << many + "Connection: close\r\n\r\n"
                                      << QList<int>{431, 413, 400, 0};
        QTest::newRow("huge request line")
            << getRequest("/healthz?" + QByteArray(20 * 1024, 'q')) << QList<int>{414, 431, 400, 0};
        // Methods that could change something are refused on a path that is only read, with 405
        // and, as the test checks, the list of those allowed.
        for (const QByteArray method : {"POST", "PUT", "DELETE", "PATCH", "OPTIONS"})
            QTest::addRow("%s", method.constData())
                << getRequest("/api/v1/status", {}, method) << QList<int>{405};
        // A GET has no use for a body, so one is refused even if it is as small as these five
        // bytes. The next row sends the same without saying the length beforehand.
        QTest::newRow("GET with a body")
            << QByteArray("GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                          "Content-Length: 5\r\n"
                          "Connection: close\r\n\r\nhello")
            << QList<int>{413};
        QTest::newRow("GET chunked body")
            << QByteArray("GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                          "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
                          "5\r\nhello\r\n0\r\n\r\n")
            << QList<int>{413};
        QTest::newRow("not HTTP") << QByteArray::fromHex("160301020001000100fc0303") + "\r\n\r\n"
                                  << QList<int>{400, 0};
        // Either the HTTP library refuses it for the missing header, with 400, or the server does
        // for not being named, with 421.
        QTest::newRow("HTTP/1.1 without Host")
            << QByteArray("GET /healthz HTTP/1.1\r\n\r\n") << QList<int>{400, 421};
    }
    void hostileRequests()
    {
        QFETCH(QByteArray, request);
        QFETCH(QList<int>, statuses);
        const quint16 port = serve();
        QVERIFY(port != 0);
        const Reply r = exchange(port, request);
        QVERIFY2(statuses.contains(r.status),
                 qPrintable(u"%1 %2"_s.arg(r.status).arg(QString::fromLatin1(r.head))));
        // Status 0 is accepted only if the server closed the connection. A server that just hangs
        // would give 0 too, after the time-out, and must not pass.
        if (r.status == 0)
            QVERIFY(r.closed);
        // HTTP wants a 405 to name the methods that are allowed.
        if (r.status == 405)
            QCOMPARE(r.header("Allow"), "GET, HEAD");
        // The server answers others as before.
        QCOMPARE(get(port, "/healthz").status, 200);
    }

    // Queries of the recorded samples outside what is answered.
    void badQueries_data()
    {
        QTest::addColumn<QByteArray>("path");
        // One more than the largest page.
        QTest::newRow("limit past the page") << QByteArray("/api/v1/samples?limit=10001");
        QTest::newRow("limit zero") << QByteArray("/api/v1/samples?limit=0");
        QTest::newRow("limit negative") << QByteArray("/api/v1/samples?limit=-1");
        QTest::newRow("limit not a number") << QByteArray("/api/v1/samples?limit=1e3");
        // Too large for 64 bits: it has to be refused as a number and not wrapped round to one
        // that looks valid.
        QTest::newRow("limit overflowing")
            << QByteArray("/api/v1/samples?limit=99999999999999999999999");
        QTest::newRow("channel 11") << QByteArray("/api/v1/samples?channel=11");
        QTest::newRow("channel empty") << QByteArray("/api/v1/samples?channel=");
        QTest::newRow("format") << QByteArray("/api/v1/samples?format=xml");
        QTest::newRow("time with a fraction") << QByteArray("/api/v1/samples?from_ms=1.5");
        // The largest 64-bit number. It can be read as a number, so it takes a check of the range
        // to refuse it.
        QTest::newRow("time beyond") << QByteArray("/api/v1/samples?to_ms=9223372036854775807");
        QTest::newRow("run columns") << QByteArray("/api/v1/run?columns=4001");
        // An escaped NUL ends a C string early: refused, not cut there.
        QTest::newRow("NUL after the path") << QByteArray("/metrics%00");
        QTest::newRow("NUL in the path") << QByteArray("/api/v1/status%00.json");
        QTest::newRow("NUL in a number") << QByteArray("/api/v1/samples?limit=5%00abc");
        QTest::newRow("NUL in a name") << QByteArray("/api/v1/samples?lim%00it=5");
        QTest::newRow("NUL of the page") << QByteArray("/index.html%00.txt");
        QTest::newRow("run time") << QByteArray("/api/v1/run?from_ms=x");
    }
    void badQueries()
    {
        QFETCH(QByteArray, path);
        const quint16 port = serve();
        QVERIFY(port != 0);
        const Reply r = get(port, path);
        // The fixture sets no recording, and still the answer is 400: the query is judged without
        // one.
        QCOMPARE(r.status, 400);
    }

    // A burst of 200, then 50 a second, from one address: beyond that 429;
    // another address is not held up by it.
    void rateLimit()
    {
        const quint16 port = serve();
        QVERIFY(port != 0);
        int ok = 0, tooMany = 0;
        QByteArray retryAfter;
        // With 200 at once and 50 more each second, 300 requests would all pass if they took two
        // seconds or longer (200 + 2 * 50). The check that some are refused needs them to go
        // faster than that.
        for (int i = 0; i < 300; ++i) {
            const Reply r = get(port, "/healthz");
            if (r.status == 200)
                ++ok;
            else if (r.status == 429) {
                ++tooMany;
                retryAfter = r.header("Retry-After");
            }
        }
        // More than 200 may pass, as the bucket refills while the loop runs; fewer may not.
        QVERIFY2(ok >= 200, qPrintable(QString::number(ok)));
        QVERIFY2(tooMany > 0, qPrintable(QString::number(ok)));
        // Beyond the limit a request still gets an answer: a connection dropped without one has
        // status 0 and would be missing from the sum.
        QCOMPARE(ok + tooMany, 300);
        QCOMPARE(retryAfter, "1");
        QCOMPARE(get(port, "/healthz", {}, QHostAddress(u"127.0.0.2"_s)).status, 200);
        // Refilled at 50 a second. Each request takes a token: the one that
        // was answered is not asked again.
        int status = 0;
        // The macro may call this again after it has been true, and a new request could then be
        // refused; the status once it is 200 is therefore kept.
        const auto refilled = [&] {
            if (status != 200)
                status = get(port, "/healthz").status;
            return status == 200;
        };
        QTRY_VERIFY_WITH_TIMEOUT(refilled(), waitMs(5000));
    }

    // Connections held open beyond the limits are refused; one address
    // holds no more than its share, so two addresses leave room for others;
    // once they close, a fresh request is served.
    void manyConnections_data()
    {
        // The number of client addresses, and how many of all their connections should be served.
        QTest::addColumn<int>("addresses");
        QTest::addColumn<int>("limit");
        constexpr int perAddress = int(HttpServer::MaxConnectionsPerAddress);
        QTest::newRow("one address") << 1 << perAddress;
        QTest::newRow("two addresses") << 2 << 2 * perAddress;
        // The division rounds down, so one address more would already be enough to pass the total;
        // with two more the server's own limit is met for certain, and not just the share of an
        // address.
        QTest::newRow("more than the server holds")
            << int(HttpServer::MaxConnections) / perAddress + 2 << int(HttpServer::MaxConnections);
    }
    void manyConnections()
    {
        QFETCH(int, addresses);
        QFETCH(int, limit);
        const quint16 port = serve();
        QVERIFY(port != 0);
        std::vector<std::unique_ptr<QTcpSocket>> sockets;
        // Four more than its share, so that each address goes past its limit by itself.
        const int perAddress = int(HttpServer::MaxConnectionsPerAddress) + 4;
        for (int i = 0; i < addresses * perAddress; ++i) {
            auto socket = std::make_unique<QTcpSocket>();
            QVERIFY(socket->bind(QHostAddress(u"127.0.0.%1"_s.arg(1 + i % addresses))));
            socket->connectToHost(QHostAddress::LocalHost, port);
            sockets.push_back(std::move(socket));
        }
        // The result is not looked at: a connection can be accepted by the system and closed by
        // the server a moment later. What counts is found out by asking, below.
        for (auto& socket : sockets)
            socket->waitForConnected(waitMs(2000));
        // Each asks once, keeping its connection: a served one holds its
        // place; one beyond the limits is closed unanswered.
        for (auto& socket : sockets)
            if (socket->state() == QAbstractSocket::ConnectedState)
                socket->write("GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        // What each socket has received so far, as an answer may come in pieces.
        std::vector<QByteArray> read(sockets.size());
        int answered = 0;
        // Counts anew at each call. It is true once every socket has either had its 200 or been
        // closed; one that is still open without an answer keeps the test waiting.
        const auto settled = [&] {
            answered = 0;
            int closed = 0;
            for (std::size_t i = 0; i < sockets.size(); ++i) {
                read[i] += sockets[i]->readAll();
                if (read[i].startsWith("HTTP/1.1 200"))
                    ++answered;
                else if (sockets[i]->state() == QAbstractSocket::UnconnectedState)
                    ++closed;
            }
            return answered + closed == int(sockets.size());
        };
        QTRY_VERIFY_WITH_TIMEOUT(settled(), waitMs(20000));
        qInfo("%d of %zu answered", answered, sockets.size());
        QCOMPARE(answered, limit);
        // Another address is served while they hold theirs, unless the
        // server is full.
        const int other = get(port, "/healthz", {}, QHostAddress(u"127.0.0.200"_s)).status;
        // This address has nothing open, so it is served as long as the server has room. With the
        // server full its connection is closed without an answer, which is status 0.
        QCOMPARE(other, limit < int(HttpServer::MaxConnections) ? 200 : 0);
        // Destroying the sockets closes them, but the server learns of it a little later, so the
        // check after this is repeated until it succeeds.
        sockets.clear();
        QTRY_COMPARE_WITH_TIMEOUT(get(port, "/healthz", {}, QHostAddress(u"127.0.0.9"_s)).status,
                                  200, waitMs(10000));
    }

    // Two requests on one connection both get their answer: a scraper or
    // a page does not pay a connection per request.
    void connectionKeptOpen()
    {
        const quint16 port = serve();
        QVERIFY(port != 0);
        // Has no "Connection: close", unlike the request sent after it in the same write: the
        // connection must survive the first answer and end with the second.
        const QByteArray keep = "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        const Reply reply = exchange(port, keep + getRequest("/api/v1/status"));
        QCOMPARE(reply.status, 200);
        QVERIFY(reply.closed);
        // parseInto() takes the first answer apart and leaves the second, status line and all, in
        // the body. One more status line there means that two answers came.
        QCOMPARE(reply.body.count("HTTP/1.1 200 OK"), 1);
        QVERIFY(reply.body.contains("\"station\""));
    }

    // A client that takes the "deflate" coding gets the page's files
    // compressed, the same bytes once inflated; one that does not, or
    // refuses it, gets them as they are.
    void pageCompressed_data()
    {
        QTest::addColumn<QByteArray>("acceptEncoding");
        QTest::addColumn<bool>("compressed");
        QTest::newRow("deflate") << QByteArray("gzip, deflate, br") << true;
        QTest::newRow("deflate with q") << QByteArray("deflate;q=0.5") << true;
        // A quality of 0 means "not this one" in HTTP, so finding the word "deflate" in the header
        // is not enough.
        QTest::newRow("deflate refused") << QByteArray("gzip, deflate;q=0") << false;
        QTest::newRow("gzip only") << QByteArray("gzip") << false;
    }

    void pageCompressed()
    {
        QFETCH(QByteArray, acceptEncoding);
        QFETCH(bool, compressed);
        const quint16 port = serve();
        QVERIFY(port != 0);
        // get() sends no Accept-Encoding, so this is the file as it is, for comparing with the
        // other answer.
        const Reply plain = get(port, "/app.js");
        QCOMPARE(plain.status, 200);
        QVERIFY(plain.body.size() > 1024);
        const QByteArray request =
            "GET /app.js HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept-Encoding: " + acceptEncoding +
            "\r\nConnection: close\r\n\r\n";
        const Reply reply = exchange(port, request);
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.head.toLower().contains("content-encoding: deflate"), compressed);
        if (!compressed) {
            QCOMPARE(reply.body, plain.body);
            return;
        }
        // A script compresses well, so half the size is an easy mark, and it shows that the body
        // really was compressed and not just labelled so.
        QVERIFY(reply.body.size() < plain.body.size() / 2);
        // qUncompress() takes the inflated length first, then the zlib stream.
        QByteArray sized(4, '\0');
        // The length goes in with its highest byte first: for a file of 5000 bytes the four are 00
        // 00 13 88.
        qToBigEndian(quint32(plain.body.size()), sized.data());
        QCOMPARE(qUncompress(sized + reply.body), plain.body);
    }

    // A client that sends part of its request and then nothing holds one
    // connection, never the server: others are answered meanwhile, and
    // after the idle timeout without a byte it is closed.
    void idleClientIsClosed()
    {
        HttpSettings settings;
        // Short, so that the test is quick, while the limit for a whole request in the next line
        // is put so far off that only the idle time can end this connection.
        settings.idleTimeout = std::chrono::seconds(1);
        settings.requestTimeout = std::chrono::minutes(10); // not the one met here
        const quint16 port = serve({}, settings);
        QVERIFY(port != 0);
        QTcpSocket slow;
        slow.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(slow.waitForConnected(waitMs(5000)));
        // Ends in the middle of a header, without the blank line, so the server has no whole
        // request to answer and goes on waiting.
        slow.write("GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ");
        // Makes sure the bytes are out before the clock starts, as the idle time runs from the
        // last byte the server got.
        QVERIFY(slow.waitForBytesWritten(waitMs(5000)));
        QElapsedTimer idle;
        idle.start();
        QCOMPARE(get(port, "/api/v1/status").status, 200);
        QTRY_VERIFY_WITH_TIMEOUT(slow.state() == QAbstractSocket::UnconnectedState, waitMs(20000));
        // 900 ms and not the full second, which leaves some room for timers and for the moment
        // between the last byte and the start of this clock. A connection closed much sooner would
        // have been cut for another reason.
        QVERIFY2(idle.elapsed() >= 900, qPrintable(QString::number(idle.elapsed())));
        QVERIFY(!slow.readAll().startsWith("HTTP/1.1 200"));
        QCOMPARE(get(port, "/api/v1/status").status, 200);
    }

    // Clients that trickle a request, a byte now and then (never idle), as
    // many as one address may hold: cut once the request's time is up, so
    // that the page and Prometheus on that address are served again. The
    // same for the next request on a connection kept open.
    void tricklingClientsAreCut_data()
    {
        QTest::addColumn<bool>("afterAnAnswer");
        QTest::newRow("first request") << false;
        QTest::newRow("next request on a kept connection") << true;
    }
    void tricklingClientsAreCut()
    {
        QFETCH(bool, afterAnAnswer);
        HttpSettings settings;
        // The limit this test is about. The idle timeout keeps its default, and the bytes sent
        // every 100 ms keep it from being reached.
        settings.requestTimeout = std::chrono::milliseconds(1500);
        const quint16 port = serve({}, settings);
        QVERIFY(port != 0);
        const QByteArray keep = "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        const QByteArray trickled = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
        std::vector<std::unique_ptr<QTcpSocket>> slow;
        for (unsigned i = 0; i < HttpServer::MaxConnectionsPerAddress; ++i) {
            auto socket = std::make_unique<QTcpSocket>();
            socket->connectToHost(QHostAddress::LocalHost, port);
            QVERIFY(socket->waitForConnected(waitMs(5000)));
            // Here each connection first has a whole request answered, so the time limit has to
            // apply again to the request that follows it.
            if (afterAnAnswer) {
                socket->write(keep);
                QTRY_VERIFY_WITH_TIMEOUT(socket->bytesAvailable() > 0, waitMs(5000));
                QVERIFY(socket->readAll().startsWith("HTTP/1.1 200"));
            }
            slow.push_back(std::move(socket));
        }
        // Started when the last connection is up, the one expected to be cut last.
        QElapsedTimer since;
        since.start();
        // A byte each every 100 ms, far within the idle timeout.
        qsizetype sent = 0;
        // Fires from the event loop that the QTRY macro below runs while it waits; a blocking wait
        // there would stop the trickle.
        QTimer trickle;
        // The unfinished request is 48 bytes long, so at a byte each 100 ms it takes 4.8 seconds,
        // and the limit of 1.5 seconds comes after about 15 of them. The remainder keeps the index
        // in range if the limit is late.
        connect(&trickle, &QTimer::timeout, this, [&] {
            for (auto& socket : slow)
                if (socket->state() == QAbstractSocket::ConnectedState)
                    socket->write(trickled.mid(sent % trickled.size(), 1));
            ++sent;
        });
        trickle.start(100);
        const auto connected = [&] {
            return std::count_if(slow.begin(), slow.end(), [](const auto& socket) {
                return socket->state() == QAbstractSocket::ConnectedState;
            });
        };
        QTRY_COMPARE_WITH_TIMEOUT(connected(), 0, waitMs(15000));
        // 100 ms less than the limit, to allow for the start of the clock. An earlier end would
        // mean that something other than the request's time had cut them.
        QVERIFY2(since.elapsed() >= 1400, qPrintable(QString::number(since.elapsed())));
        // Shows that the clients really did keep sending; without that the idle timeout could have
        // closed them and the test would prove nothing.
        QVERIFY(sent > 10);
        // The address's connections are free again.
        QCOMPARE(get(port, "/api/v1/status").status, 200);
    }

    void listen_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("parses");
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("port");
        QTest::newRow("port") << u"8080"_s << true << u"127.0.0.1"_s << 8080;
        QTest::newRow("any port") << u"0"_s << true << u"127.0.0.1"_s << 0;
        QTest::newRow("address") << u"0.0.0.0:9000"_s << true << u"0.0.0.0"_s << 9000;
        QTest::newRow("localhost") << u"localhost:80"_s << true << u"localhost"_s << 80;
        QTest::newRow("IPv6 loopback") << u"[::1]:0"_s << true << u"::1"_s << 0;
        QTest::newRow("IPv6 any") << u"[::]:8080"_s << true << u"::"_s << 8080;
        // The largest port of 16 bits; the next row is one more and must not wrap round to 0.
        QTest::newRow("highest port") << u"65535"_s << true << u"127.0.0.1"_s << 65535;
        QTest::newRow("port too high") << u"65536"_s << false << QString() << 0;
        QTest::newRow("negative port") << u"-1"_s << false << QString() << 0;
        QTest::newRow("signed port") << u"+80"_s << false << QString() << 0;
        QTest::newRow("no port") << u"127.0.0.1:"_s << false << QString() << 0;
        QTest::newRow("empty") << QString() << false << QString() << 0;
        QTest::newRow("word") << u"http"_s << false << QString() << 0;
        // Names other than localhost are refused, so nothing has to be looked up to know where the
        // server will listen.
        QTest::newRow("host name") << u"example.org:80"_s << false << QString() << 0;
        // Without brackets this is itself a whole IPv6 address, and there is no telling that 80
        // was meant as the port.
        QTest::newRow("IPv6 without brackets") << u"::1:80"_s << false << QString() << 0;
        QTest::newRow("IPv6 without port") << u"[::1]"_s << false << QString() << 0;
        QTest::newRow("bad IPv4") << u"300.1.1.1:80"_s << false << QString() << 0;
    }
    void listen()
    {
        QFETCH(QString, text);
        QFETCH(bool, parses);
        QFETCH(QString, address);
        QFETCH(int, port);
        HttpSettings settings;
        QString error;
        QCOMPARE(parseHttpListen(text, settings, &error), parses);
        if (parses) {
            QCOMPARE(settings.address, address);
            QCOMPARE(int(settings.port), port);
        } else {
            // A refusal has to say why, since the user is shown this text.
            QVERIFY(!error.isEmpty());
        }
    }

    void settingsProblem_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("token");
        QTest::addColumn<QString>("certificate");
        QTest::addColumn<QString>("key");
        // The rule behind the rows: on a loopback address neither token nor certificate is needed;
        // on any other both are, and the message is the same whichever is missing. A certificate
        // and its key are given together or not at all.
        QTest::addColumn<QString>("problem"); // a part of it; empty: none
        QTest::newRow("loopback") << u"127.0.0.1"_s << false << QString() << QString() << QString();
        QTest::newRow("localhost")
            << u"localhost"_s << false << QString() << QString() << QString();
        QTest::newRow("IPv6 loopback") << u"::1"_s << false << QString() << QString() << QString();
        QTest::newRow("other loopback")
            << u"127.0.0.5"_s << false << QString() << QString() << QString();
        QTest::newRow("any, bare")
            << u"0.0.0.0"_s << false << QString() << QString() << u"needs a token"_s;
        QTest::newRow("any, token only")
            << u"0.0.0.0"_s << true << QString() << QString() << u"needs a token"_s;
        QTest::newRow("any, TLS only")
            << u"0.0.0.0"_s << false << u"c.pem"_s << u"k.pem"_s << u"needs a token"_s;
        QTest::newRow("any, token and TLS")
            << u"0.0.0.0"_s << true << u"c.pem"_s << u"k.pem"_s << QString();
        QTest::newRow("IPv6 any, bare")
            << u"::"_s << false << QString() << QString() << u"needs a token"_s;
        QTest::newRow("LAN address, token only")
            << u"192.168.1.20"_s << true << QString() << QString() << u"needs a token"_s;
        QTest::newRow("certificate without key")
            << u"127.0.0.1"_s << false << u"c.pem"_s << QString() << u"go together"_s;
        QTest::newRow("key without certificate")
            << u"127.0.0.1"_s << false << QString() << u"k.pem"_s << u"go together"_s;
    }
    void settingsProblem()
    {
        QFETCH(QString, address);
        QFETCH(bool, token);
        QFETCH(QString, certificate);
        QFETCH(QString, key);
        QFETCH(QString, problem);
        HttpSettings settings;
        settings.address = address;
        if (token)
            settings.tokens.push_back({u"t"_s, secretOf("t")});
        // Names alone: the test makes no such files. The row with a token and both names has no
        // problem, so whether the files can be read is not asked here but left to the start.
        settings.certificateFile = certificate;
        settings.keyFile = key;
        const QString said = httpSettingsProblem(settings);
        if (problem.isEmpty())
            QVERIFY2(said.isEmpty(), qPrintable(said));
        else
            QVERIFY2(said.contains(problem), qPrintable(said));
    }

    // The in-process server on the IPv6 loopback.
    void ipv6Loopback()
    {
        // Not through serve(), so that a machine without IPv6 skips the test where serve() would
        // have it fail. It ends with the function, before cleanup() takes m_live away.
        HttpServer server(*m_live, "1.2.3");
        HttpSettings settings;
        QString error;
        QVERIFY(parseHttpListen(u"[::1]:0"_s, settings, &error));
        if (!server.start(settings, &error))
            QSKIP(qPrintable(u"no IPv6 loopback here: "_s + error));
        QVERIFY(server.port() != 0);
        // The address needs its brackets in a URL, to keep its colons apart from the one before
        // the port.
        QCOMPARE(server.url(), u"http://[::1]:%1/"_s.arg(server.port()));
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHostIPv6, server.port());
        QVERIFY(socket.waitForConnected(waitMs(5000)));
        socket.write(getRequest("/healthz"));
        // The comma first waits a little and then looks; peek() leaves the bytes where they are,
        // so the readAll() below still gets the answer from its start.
        QTRY_VERIFY_WITH_TIMEOUT((socket.waitForReadyRead(50), socket.peek(64).startsWith("HTTP")),
                                 waitMs(5000));
        QVERIFY(socket.readAll().startsWith("HTTP/1.1 200"));
    }

    // Without a token only requests that name this server are answered: a
    // page elsewhere that a browser reaches this address through (DNS
    // rebinding) names its own host. With a token, the token decides.
    void hostHeader_data()
    {
        QTest::addColumn<QString>("address");   // listened on
        QTest::addColumn<QStringList>("names"); // given besides
        QTest::addColumn<bool>("token");
        QTest::addColumn<QByteArray>("host"); // the header's value; empty: none
        QTest::addColumn<int>("status");
        const QString v4 = u"127.0.0.1"_s;
        QTest::newRow("address") << v4 << QStringList() << false << QByteArray("127.0.0.1") << 200;
        // The port named here is not the one the server has, and the request is still answered:
        // only the host is compared.
        QTest::newRow("address and port")
            << v4 << QStringList() << false << QByteArray("127.0.0.1:8080") << 200;
        QTest::newRow("localhost")
            << v4 << QStringList() << false << QByteArray("localhost:80") << 200;
        QTest::newRow("localhost in capitals")
            << v4 << QStringList() << false << QByteArray("LocalHost") << 200;
        QTest::newRow("IPv6 loopback")
            << v4 << QStringList() << false << QByteArray("[::1]:8080") << 200;
        QTest::newRow("rebinding")
            << v4 << QStringList() << false << QByteArray("rebind.example") << 421;
        QTest::newRow("rebinding with port")
            << v4 << QStringList() << false << QByteArray("rebind.example:8080") << 421;
        QTest::newRow("loopback name's subdomain")
            << v4 << QStringList() << false << QByteArray("localhost.rebind.example") << 421;
        QTest::newRow("another loopback address")
            << v4 << QStringList() << false << QByteArray("127.0.0.2") << 421;
        QTest::newRow("port not a number")
            << v4 << QStringList() << false << QByteArray("127.0.0.1:80x") << 421;
        QTest::newRow("none") << v4 << QStringList() << false << QByteArray() << 421;
        QTest::newRow("address given")
            << u"127.0.0.5"_s << QStringList() << false << QByteArray("127.0.0.5:80") << 200;
        // The name is compared without regard to case, as host names are.
        QTest::newRow("name given") << v4 << QStringList{u"lab-3.example"_s} << false
                                    << QByteArray("LAB-3.example:8080") << 200;
        QTest::newRow("other than the name given")
            << v4 << QStringList{u"lab-3.example"_s} << false << QByteArray("lab-4.example") << 421;
        // A page elsewhere cannot know the token, so with one set the name no longer matters.
        QTest::newRow("with a token")
            << v4 << QStringList() << true << QByteArray("rebind.example") << 200;
    }
    void hostHeader()
    {
        QFETCH(QString, address);
        QFETCH(QStringList, names);
        QFETCH(bool, token);
        QFETCH(QByteArray, host);
        QFETCH(int, status);
        HttpSettings settings;
        settings.address = address;
        settings.hostNames = names;
        const quint16 port = serve(token ? secretOf("host-token") : Secret(), settings);
        QVERIFY(port != 0);
        // The health check and the page are included: they need no token, but without one they
        // still answer only to the server's own names.
        for (const QByteArray path : {"/api/v1/status", "/", "/healthz"}) {
            // HTTP/1.1 has a Host always (libmicrohttpd refuses it without).
            QByteArray request =
                "GET " + path + (host.isEmpty() ? " HTTP/1.0\r\n" : " HTTP/1.1\r\n");
            if (!host.isEmpty())
                request += "Host: " + host + "\r\n";
            if (token)
                request += "Authorization: Bearer host-token\r\n";
            // Connects to the address under test, where exchange() would go to 127.0.0.1.
            QTcpSocket socket;
            socket.connectToHost(QHostAddress(address), port);
            QVERIFY(socket.waitForConnected(waitMs(5000)));
            socket.write(request + "Connection: close\r\n\r\n");
            QByteArray raw;
            // Ends when the server closes the connection, which the last header of the request
            // asks for, or after five seconds without anything new.
            while (socket.waitForReadyRead(waitMs(5000)))
                raw += socket.readAll();
            Reply r;
            parseInto(r, raw + socket.readAll());
            QVERIFY2(r.status == status,
                     qPrintable(u"%1 %2"_s.arg(QString::fromLatin1(path)).arg(r.status)));
            // The refusal must not show a stranger's page anything about the station.
            if (status == 421)
                QVERIFY(!r.body.contains("station"));
        }
    }

    // A recording that cannot be written, or is being opened, is not
    // healthy: the health check says why, as do the status and the metrics.
    void recordingHealth_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<int>("health");
        QTest::addColumn<QByteArray>("said"); // a part of the health check's text
        QTest::newRow("recording") << u"recording"_s << QString() << 200 << QByteArray("ok");
        QTest::newRow("off") << u"off"_s << QString() << 200 << QByteArray("ok");
        QTest::newRow("held") << u"held"_s << u"database or disk is full"_s << 503
                              << QByteArray("fails, samples wait in memory: database or disk");
        QTest::newRow("stopped") << u"stopped"_s << u"the file was removed"_s << 503
                                 << QByteArray("stopped: the file was removed");
        QTest::newRow("opening") << u"opening"_s << QString() << 503 << QByteArray("being opened");
    }
    void recordingHealth()
    {
        QFETCH(QString, status);
        QFETCH(QString, reason);
        QFETCH(int, health);
        QFETCH(QByteArray, said);
        // The state is set by hand and there is no such file: the three answers depend on what the
        // LiveState is told, not on the disk.
        LiveRecording recording;
        recording.status = status;
        recording.file = u"run.kelvara"_s;
        recording.reason = reason;
        m_live->setRecording(recording);
        const quint16 port = serve();
        QVERIFY(port != 0);
        const Reply r = get(port, "/healthz");
        QCOMPARE(r.status, health);
        QVERIFY2(r.body.contains(said), r.body.constData());
        const QJsonObject recorded = get(port, "/api/v1/status").json()[u"recording"_s].toObject();
        QCOMPARE(recorded[u"status"_s].toString(), status);
        QCOMPARE(recorded[u"reason"_s].toString(), reason);
        // Without a reason the status has null, not an empty text, so a reader can tell the two
        // apart.
        QCOMPARE(recorded[u"reason"_s].isNull(), reason.isEmpty());
        const QByteArray metrics = get(port, "/metrics").body;
        // As with the alarms there is a series for each state, with 1 for the present one. The
        // check after this takes some other state, "held" or "recording", and expects 0.
        QCOMPARE(metricValue(metrics, "kelvara_recording_state", "state=\"" + status.toLatin1()),
                 1.0);
        QCOMPARE(metricValue(metrics, "kelvara_recording_state",
                             status == u"recording"_s ? "state=\"held" : "state=\"recording"),
                 0.0);
    }

    // A recording being opened is not ready yet: asked again soon, never
    // "nothing is recorded"; without a recording that is what is said.
    void recordingNotReadyYet_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<int>("answer");
        // Each path is asked in both states: "opening" is to give 503 and "off" 404.
        for (const QByteArray path : {"/api/v1/run", "/api/v1/samples?channel=3"}) {
            QTest::addRow("%s, opening", path.constData()) << u"opening"_s << path << 503;
            QTest::addRow("%s, off", path.constData()) << u"off"_s << path << 404;
        }
    }
    void recordingNotReadyYet()
    {
        QFETCH(QString, status);
        QFETCH(QByteArray, path);
        QFETCH(int, answer);
        LiveRecording recording;
        recording.status = status;
        if (status != u"off"_s)
            recording.file = u"big.kelvara"_s;
        m_live->setRecording(recording);
        const quint16 port = serve();
        QVERIFY(port != 0);
        const Reply r = get(port, path);
        QCOMPARE(r.status, answer);
        // Retry-After goes with 503 and only with it: waiting helps when the file is being opened,
        // but not when there is none.
        QCOMPARE(r.header("Retry-After").isEmpty(), answer != 503);
        QCOMPARE(r.body.contains("nothing is recorded"), answer == 404);
    }

    // A station configured to record, serving before its recording is
    // opened (as the logger does): the recording is to come, not missing.
    void recordingToComeIsNotReadyYet_data()
    {
        QTest::addColumn<bool>("records");
        QTest::newRow("recording") << true;
        QTest::newRow("not recording") << false;
    }
    void recordingToComeIsNotReadyYet()
    {
        QFETCH(bool, records);
        QTemporaryDir dir;
        StationSetup setup;
        StationConfig config;
        config.recording =
            records ? StationConfig::Recording::File : StationConfig::Recording::None;
        config.recordingPath = records ? dir.filePath(u"run.kelvara"_s) : QString();
        // configure() tells the station that it will record, but opens nothing yet. The server is
        // started in between, which is the moment the test is about.
        setup.configure(config);
        // An empty text means that it started; otherwise it is the reason.
        QCOMPARE(setup.startHttp(HttpSettings{}), QString());
        const quint16 port = setup.http()->port();
        const Reply before = get(port, "/api/v1/run");
        QCOMPARE(before.status, records ? 503 : 404);
        QCOMPARE(before.header("Retry-After"), records ? "1"_ba : QByteArray());
        QCOMPARE(get(port, "/api/v1/samples").status, records ? 503 : 404);
        QCOMPARE(setup.startRecording(config).problem, RecordingStart::Problem::None);
        // The same requests as before, now with the file open. A station that does not record
        // stays at 404 throughout.
        QCOMPARE(get(port, "/api/v1/run").status, records ? 200 : 404);
        QCOMPARE(get(port, "/api/v1/samples").status, records ? 200 : 404);
        setup.finish();
    }

    // The streams a tick wakes send one event made once, the same bytes;
    // a stream further behind gets the samples it lacks.
    void streamsShareTheirEvent()
    {
        // Works on the LiveState directly, without a server or a socket, so that the events
        // themselves can be compared.
        StreamEvents events(*m_live);
        const StreamEvents::Event first = events.first();
        QCOMPARE(events.first().text.constData(), first.text.constData());
        m_live->takeSample(sampleOf(m_time.addSecs(1), 2, 55.5, Unit::Celsius));
        m_live->takeTick(m_time.addSecs(1));
        // The caller says how far it has got, by the number of its last sample and the version of
        // the alarms it knows, and gets everything after that in one event.
        const StreamEvents::Event a = events.next(first.sequence, first.alarmsVersion);
        const StreamEvents::Event b = events.next(first.sequence, first.alarmsVersion);
        QCOMPARE(b.text.constData(), a.text.constData());
        QCOMPARE(a.version, m_live->version());
        // The sequence counts samples: one was taken since the first event. With the alarms
        // unchanged the event leaves them out.
        QCOMPARE(a.sequence, first.sequence + 1);
        QCOMPARE(updateEvents(a.text).constFirst()[u"samples"_s].toArray().size(), 1);
        QVERIFY(!updateEvents(a.text).constFirst().contains(u"alarms"_s));
        // Behind by one more sample, and with alarms older than these.
        const StreamEvents::Event behind = events.next(first.sequence - 1, 0);
        // One sample further back means two samples: the last one of init() and the new one.
        // Version 0 is older than the alarms set there, so they are included, and the stream ends
        // up level with the others.
        QVERIFY(behind.text.constData() != a.text.constData());
        const QJsonObject update = updateEvents(behind.text).constFirst();
        QCOMPARE(update[u"samples"_s].toArray().size(), 2);
        QVERIFY(update.contains(u"alarms"_s));
        QCOMPARE(behind.sequence, a.sequence);
    }

    // HTTPS answers TLS 1.2 and 1.3 only: a client that would take TLS 1.0
    // or 1.1 (its own security level lowered) gets no session.
    void tlsVersions_data()
    {
        // The client is told to use just the one version, so an answer shows that the server
        // accepts that version and not a newer one both would prefer.
        QTest::addColumn<QString>("version"); // openssl s_client's option
        QTest::addColumn<bool>("answered");
        QTest::newRow("TLS 1.0") << u"-tls1"_s << false;
        QTest::newRow("TLS 1.1") << u"-tls1_1"_s << false;
        QTest::newRow("TLS 1.2") << u"-tls1_2"_s << true;
        QTest::newRow("TLS 1.3") << u"-tls1_3"_s << true;
    }
    void tlsVersions()
    {
        QFETCH(QString, version);
        QFETCH(bool, answered);
        const QString openssl = QStandardPaths::findExecutable(u"openssl"_s);
        if (openssl.isEmpty()) {
            if (qEnvironmentVariableIsSet("CI"))
                QFAIL("openssl is missing (Debian's package openssl)");
            QSKIP("openssl is missing (Debian's package openssl)");
        }
        QTemporaryDir dir;
        HttpSettings settings;
        QVERIFY(makeCertificate(openssl, dir, settings));
        const quint16 port = serve(secretOf("tls-token"), settings);
        QVERIFY(port != 0);
        QProcess client;
        // Security level 0 lets the client offer the old versions, so a refusal comes from the
        // server. -quiet keeps the details of the session out of standard output, which then
        // begins with the answer itself.
        client.start(openssl,
                     {u"s_client"_s, u"-connect"_s, u"127.0.0.1:%1"_s.arg(port), version,
                      u"-cipher"_s, u"DEFAULT@SECLEVEL=0"_s, u"-quiet"_s, u"-no_ign_eof"_s});
        QVERIFY(client.waitForStarted());
        client.write(getRequest("/healthz"));
        QVERIFY(client.waitForFinished(waitMs(30000)));
        const QByteArray out = client.readAllStandardOutput();
        const QByteArray err = client.readAllStandardError();
        // Works both ways: an answer where there should be none fails just as a missing one does,
        // and both outputs are shown then.
        QVERIFY2(out.startsWith("HTTP/1.1 200") == answered, (out + err).constData());
    }

    // ---- The logger and the simulator.

    // Hostile clients while the station samples: it keeps sampling, the
    // server keeps answering, and the token never reaches its output.
    void loggerUnderHostileClients()
    {
        QTemporaryDir dir;
        const QByteArray token = "Tk-9f3e1c77d2a04b6e";
        const QString tokenFile = dir.filePath(u"token"_s);
        // The newline at the end of the file is not part of the token, or the requests below, sent
        // without it, would be refused.
        QVERIFY(writeFile(tokenFile, token + '\n'));
        Simulator sim;
        QVERIFY(sim.start());
        Logger logger;
        // Port 0 lets the system choose, and start() reads the choice from what the logger says.
        // With a sample each second the counter moves fast enough to be watched.
        QVERIFY2(logger.start({u"--port"_s, sim.port, u"--no-record"_s, u"--interval"_s, u"1"_s,
                               u"--http"_s, u"0"_s, u"--http-token-file"_s, tokenFile}),
                 logger.err.constData());
        QVERIFY(logger.url.startsWith(u"http://"_s));
        // The counts are asked for from an address of their own: the hostile
        // one is soon rate limited.
        const QHostAddress observer(u"127.0.0.3"_s);
        // Waits for the first sample, so that the comparison below starts from a station that is
        // running.
        QTRY_VERIFY_WITH_TIMEOUT(samplesTaken(logger.port, token, observer) > 0, waitMs(10000));
        const qint64 before = samplesTaken(logger.port, token, observer);

        const QHostAddress hostile(u"127.0.0.2"_s);
        // Several of these carry the whole token, in the path, the query, a header or plain
        // garbage, where careless logging would repeat it. Others are too large, unfinished or of
        // a method that is refused, and the last opens a stream that does not end.
        const QList<QByteArray> requests = {
            getRequest("/metrics", token.left(token.size() - 1)),
            getRequest("/api/v1/status", token + token),
            getRequest("/" + token),
            getRequest("/api/v1/readings?token=" + token),
            getRequest("/../../etc/passwd", token),
            getRequest("/%2e%2e/%2e%2e/etc/passwd"),
            getRequest("/api/v1/status", token, "POST"),
            "GET /healthz HTTP/1.1\r\nAuthorization: Bearer " + token +
                "\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello",
            "GET /metrics HTTP/1.1\r\nX-Pad: " + QByteArray(20 * 1024, 'x') + "\r\n\r\n",
            "\x16\x03\x01 not http at all " + token + "\r\n\r\n",
            "GET /api/v1/stream HTTP/1.1\r\nAuthorization: Bearer " + token + "\r\n\r\n",
        };
        QElapsedTimer timer;
        timer.start();
        int sent = 0;
        QSet<int> statuses;
        while (timer.elapsed() < 4000) {
            for (const QByteArray& request : requests) {
                // 100 ms at most for each, so that the requests which get no end, like the stream,
                // do not use up the four seconds.
                statuses.insert(exchange(logger.port, request, 100, hostile).status);
                ++sent;
            }
        }
        // Then a flood of guesses at the token, faster than the rate limit.
        for (int i = 0; i < 300; ++i, ++sent)
            statuses.insert(
                get(logger.port, "/metrics", token.left(4) + QByteArray::number(i), hostile)
                    .status);
        // One of each kind of refusal at least: a wrong token, an unknown path, a method not
        // allowed and a body where none belongs. The set gathers them over the whole run, so later
        // 429s do not hide them.
        QVERIFY(statuses.contains(401));
        QVERIFY(statuses.contains(404));
        QVERIFY(statuses.contains(405));
        QVERIFY(statuses.contains(413));
        // Whether the guesses outran the rate limit depends on how fast this
        // machine (or a sanitizer) lets them go: rateLimit() checks the 429.
        QCOMPARE(logger.process.state(), QProcess::Running);
        // A larger count shows that sampling went on during the flood, and the next check that it
        // still does after it.
        const qint64 during = samplesTaken(logger.port, token, observer);
        QVERIFY2(during > before, qPrintable(u"%1 then %2"_s.arg(before).arg(during)));
        QTRY_VERIFY_WITH_TIMEOUT(samplesTaken(logger.port, token, observer) > during, waitMs(5000));
        QCOMPARE(get(logger.port, "/healthz", {}, observer).status, 200);

        // Before the search for the token, so that the output of the shutdown is searched as well.
        logger.finish();
        QCOMPARE(logger.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(logger.process.exitCode(), 0);
        QVERIFY2(!logger.err.contains(token), logger.err.constData());
        QVERIFY(!logger.out.contains(token));
        qInfo("%d hostile requests sent", sent);
    }

    // HTTPS with a certificate of the test's own, trusted by the client;
    // plain HTTP on that port gets nothing.
    void loggerOverTls()
    {
        if (!QSslSocket::supportsSsl())
            QSKIP("Qt has no TLS backend here");
        const QString openssl = QStandardPaths::findExecutable(u"openssl"_s);
        if (openssl.isEmpty())
            QSKIP("openssl is missing");
        QTemporaryDir dir;
        HttpSettings made;
        QVERIFY(makeCertificate(openssl, dir, made));
        const QString cert = made.certificateFile, key = made.keyFile,
                      tokenFile = dir.filePath(u"token"_s);
        const QByteArray token = "tls-token-5b2e";
        QVERIFY(writeFile(tokenFile, token));
        Simulator sim;
        QVERIFY(sim.start());
        Logger logger;
        QVERIFY2(logger.start({u"--port"_s, sim.port, u"--no-record"_s, u"--http"_s,
                               u"127.0.0.1:0"_s, u"--http-token-file"_s, tokenFile,
                               u"--http-cert"_s, cert, u"--http-key"_s, key}),
                 logger.err.constData());
        QVERIFY(logger.url.startsWith(u"https://"_s));

        // A fresh connection for each request. When the handshake fails the reply stays empty, and
        // its status of 0 is what the untrusted case below expects.
        const auto fetch = [&](const QByteArray& request, bool trusted) {
            QSslSocket socket;
            QSslConfiguration config = QSslConfiguration::defaultConfiguration();
            // Replaces the system's list, so the test's certificate is the only authority. Without
            // this the client rejects it, as nothing else vouches for it.
            if (trusted)
                config.setCaCertificates(QSslCertificate::fromPath(cert));
            socket.setSslConfiguration(config);
            // The connection goes to the address, but the certificate is checked for this name,
            // which makeCertificate() put into it.
            socket.setPeerVerifyName(u"localhost"_s);
            socket.connectToHostEncrypted(u"127.0.0.1"_s, logger.port);
            Reply reply;
            if (!socket.waitForEncrypted(waitMs(10000)))
                return reply;
            socket.write(request);
            QByteArray raw;
            while (socket.waitForReadyRead(waitMs(3000)))
                raw += socket.readAll();
            raw += socket.readAll();
            parseInto(reply, raw);
            return reply;
        };
        // The metrics once the first sample is in.
        Reply r;
        // Asks again until the answer has a temperature in it; the comma keeps the last reply in
        // `r` for the check that follows.
        QTRY_VERIFY_WITH_TIMEOUT((r = fetch(getRequest("/metrics", token), true),
                                  r.body.contains("kelvara_temperature_celsius{")),
                                 waitMs(15000));
        QCOMPARE(r.status, 200);
        QCOMPARE(fetch(getRequest("/metrics", "wrong"), true).status, 401);
        // An untrusted certificate: no connection, no answer.
        QCOMPARE(fetch(getRequest("/metrics", token), false).status, 0);
        // Plain HTTP on the HTTPS port: no answer.
        const Reply plain = get(logger.port, "/metrics", token);
        // Whether the server sends an error or just closes is left open; what matters is that no
        // metrics go out unencrypted.
        QVERIFY(plain.status == 0 || plain.status == 400);
        QVERIFY(!plain.body.contains("kelvara_"));

        logger.finish();
        QCOMPARE(logger.process.exitCode(), 0);
        QVERIFY(!logger.err.contains(token));
    }

    // Writing the recording fails (the file made read-only): the samples
    // are held in memory, and the health check and the status say so, with
    // the recorder's reason.
    void loggerRecordingHeld()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(u"held.kelvara"_s);
        Simulator sim;
        QVERIFY(sim.start());
        Logger logger;
        QVERIFY2(logger.start({u"--port"_s, sim.port, u"--record"_s, file, u"--http"_s, u"0"_s}),
                 logger.err.constData());
        // While the recording is still being opened the health check gives 503 too, so this has to
        // pass first, or the 503 below could be that one.
        QTRY_COMPARE_WITH_TIMEOUT(get(logger.port, "/healthz").status, 200, waitMs(15000));
        QVERIFY(QFile::setPermissions(file, QFile::ReadOwner | QFile::ReadGroup));
        Reply health;
        // The assignment keeps the very reply that turned to 503, and its text is what the next
        // check looks at.
        QTRY_VERIFY_WITH_TIMEOUT((health = get(logger.port, "/healthz"), health.status == 503),
                                 waitMs(15000));
        QVERIFY2(health.body.contains("samples wait in memory: the file was made read-only"),
                 health.body.constData());
        const QJsonObject recording =
            get(logger.port, "/api/v1/status").json()[u"recording"_s].toObject();
        QCOMPARE(recording[u"status"_s].toString(), u"held"_s);
        QCOMPARE(recording[u"reason"_s].toString(), u"the file was made read-only"_s);
        // Writable again: healthy again.
        QVERIFY(QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner));
        // The logger recovers by itself once the file can be written again, without being started
        // anew.
        QTRY_COMPARE_WITH_TIMEOUT(get(logger.port, "/healthz").status, 200, waitMs(15000));
        logger.finish();
        QCOMPARE(logger.process.exitCode(), 0);
    }

    // --http-host names the logger answers for besides its address's.
    void loggerHostNames()
    {
        Simulator sim;
        QVERIFY(sim.start());
        Logger logger;
        // The option may be given more than once, and each use adds a name. The second is written
        // with capitals and asked for without them.
        QVERIFY2(logger.start({u"--port"_s, sim.port, u"--no-record"_s, u"--http"_s, u"0"_s,
                               u"--http-host"_s, u"lab-3.example"_s, u"--http-host"_s,
                               u"Kelvara.Lab"_s}),
                 logger.err.constData());
        const auto statusFor = [&](const QByteArray& host) {
            return exchange(logger.port, "GET /api/v1/status HTTP/1.1\r\nHost: " + host +
                                             "\r\nConnection: close\r\n\r\n")
                .status;
        };
        // With the port after it, as a browser sends it when the port is not the usual one.
        QCOMPARE(statusFor("lab-3.example:" + QByteArray::number(logger.port)), 200);
        QCOMPARE(statusFor("kelvara.lab"), 200);
        QCOMPARE(statusFor("127.0.0.1"), 200);
        QCOMPARE(statusFor("rebind.example"), 421);
        logger.finish();
        QCOMPARE(logger.process.exitCode(), 0);
    }

    void loggerRefuses_data()
    {
        // "@token" is replaced with the path of a real token file in the test's own directory,
        // which is not known yet when the rows are made.
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("said");
        QTest::newRow("any address without token")
            << QStringList{u"--http"_s, u"0.0.0.0:0"_s} << QByteArray("needs a token");
        QTest::newRow("IPv6 any without token")
            << QStringList{u"--http"_s, u"[::]:0"_s} << QByteArray("needs a token");
        QTest::newRow("any address, token without TLS")
            << QStringList{u"--http"_s, u"0.0.0.0:0"_s, u"--http-token-file"_s, u"@token"_s}
            << QByteArray("needs a token");
        QTest::newRow("bad port") << QStringList{u"--http"_s, u"70000"_s}
                                  << QByteArray("no port number");
        QTest::newRow("token without --http")
            << QStringList{u"--http-token-file"_s, u"@token"_s} << QByteArray("needs --http");
        // The token file is no certificate, but that does not come up: the missing key is reported
        // first.
        QTest::newRow("certificate without key")
            << QStringList{u"--http"_s, u"0"_s, u"--http-cert"_s, u"@token"_s}
            << QByteArray("go together");
        QTest::newRow("host name without --http")
            << QStringList{u"--http-host"_s, u"lab-3.example"_s} << QByteArray("needs --http");
        QTest::newRow("not a host name")
            << QStringList{u"--http"_s, u"0"_s, u"--http-host"_s, u"lab 3/x"_s}
            << QByteArray("is no host name");
        QTest::newRow("missing token file")
            << QStringList{u"--http"_s, u"0"_s, u"--http-token-file"_s, u"/nonexistent/tok"_s}
            << QByteArray("/nonexistent/tok");
    }
    void loggerRefuses()
    {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, said);
        QTemporaryDir dir;
        QVERIFY(writeFile(dir.filePath(u"token"_s), "secret-of-the-refusal\n"));
        args.replaceInStrings(u"@token"_s, dir.filePath(u"token"_s));
        QProcess logger;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Keeps the logger away from whatever the user running the tests has under the real home
        // directory.
        env.insert(u"HOME"_s, dir.path());
        logger.setProcessEnvironment(env);
        // The serial port does not exist either, so the message about the options shows that they
        // are checked before the port is opened.
        logger.start(tool("kelvara-logger"),
                     QStringList{u"--port"_s, u"/nonexistent/port"_s, u"--no-record"_s} + args);
        QVERIFY(logger.waitForFinished(waitMs(30000)));
        QCOMPARE(logger.exitStatus(), QProcess::NormalExit);
        // Tells a refused command line from a normal end, which is 0.
        QCOMPARE(logger.exitCode(), 2);
        const QByteArray err = logger.readAllStandardError();
        QVERIFY2(err.startsWith("kelvara-logger: ") && err.contains(said), err.constData());
        // The content of the token file must not show up, even where the file was named for the
        // wrong option.
        QVERIFY(!err.contains("secret-of-the-refusal"));
    }

    // Acknowledging over HTTP is refused without --http-allow-acknowledge,
    // without the token, from another origin and with a body other than
    // JSON; with all of them it is done, and recorded with the token's name.
    void acknowledgeOverHttp_data()
    {
        QTest::addColumn<bool>("allowed");
        QTest::addColumn<QByteArray>("headers");
        QTest::addColumn<int>("status");
        const QByteArray token = "Authorization: Bearer ack-token-7c1d\r\n";
        const QByteArray json = "Content-Type: application/json\r\n";
        // Without the option the right token does not help: to the server this path then has no
        // such method.
        QTest::newRow("not allowed") << false << token + json << 405;
        QTest::newRow("no token") << true << json << 401;
        QTest::newRow("another token")
            << true << "Authorization: Bearer not-the-token\r\n" + json << 401;
        // The token is right in this row and the next, so it is the foreign origin by itself that
        // is refused.
        QTest::newRow("another origin")
            << true << token + json + "Origin: http://lab-intranet.example\r\n"
            << 403;
        QTest::newRow("cross-site fetch") << true << token + json + "Sec-Fetch-Site: cross-site\r\n"
                                          << 403;
        // The kind of body a form on any web page can send to another site without the browser
        // asking first; JSON cannot be sent that way.
        QTest::newRow("a form's body")
            << true << token + "Content-Type: application/x-www-form-urlencoded\r\n"
            << 415;
        // "@PORT@" is filled in once the server has its port, as the origin has to match it.
        QTest::newRow("from its own page")
            << true
            << token + json + "Origin: http://127.0.0.1:@PORT@\r\nSec-Fetch-Site: same-origin\r\n"
            << 200;
        // A program sends no Origin header, and a missing one is not held against it.
        QTest::newRow("from a program") << true << token + json << 200;
    }
    void acknowledgeOverHttp()
    {
        QFETCH(bool, allowed);
        QFETCH(QByteArray, headers);
        QFETCH(int, status);
        QTemporaryDir dir;
        const QString path = dir.filePath(u"run.kelvara"_s);
        // Outside the block below on purpose: the station has to be gone before its recording is
        // read back.
        std::vector<AuditEvent> recorded;
        {
            StationSetup setup;
            StationConfig config;
            config.recording = StationConfig::Recording::File;
            config.recordingPath = path;
            AlarmConfig alarms;
            alarms.channel(3).high = 80;
            // An empty text means that the limits were accepted.
            QCOMPARE(setup.applyAlarmConfig(alarms), QString());
            QCOMPARE(setup.startRecording(config).problem, RecordingStart::Problem::None);
            // 81.5 is above the limit of 80, and the one sample is enough to raise the alarm. This
            // is checked at once, as the rest of the test depends on it.
            setup.alarms().takeSample(sampleOf(m_time, 3, 81.5, Unit::Celsius));
            QCOMPARE(setup.alarms().status(3, AlarmKind::High).state,
                     AlarmState::ActiveUnacknowledged);
            HttpSettings settings;
            // The name is what the recording is to show as the one who acknowledged, and not the
            // token.
            settings.tokens.push_back({u"night-shift"_s, secretOf("ack-token-7c1d")});
            settings.allowActions = allowed;
            QCOMPARE(setup.startHttp(settings), QString());
            const quint16 port = setup.http()->port();
            headers.replace("@PORT@", QByteArray::number(port));
            // As a browser names the server.
            const Reply r = exchangeBeside(
                port, postRequest("/api/v1/alarms/acknowledge", R"({"channel":3,"kind":"high"})",
                                  headers, "127.0.0.1:" + QByteArray::number(port)));
            QCOMPARE(r.status, status);
            // A refused request must also leave the alarm as it was, whatever its status says.
            QCOMPARE(setup.alarms().status(3, AlarmKind::High).state,
                     status == 200 ? AlarmState::ActiveAcknowledged
                                   : AlarmState::ActiveUnacknowledged);
            if (status == 200)
                QCOMPARE(r.json()[u"state"_s].toString(), u"active_acknowledged"_s);
            setup.finish();
        }
        recorded = auditEvents(path);
        const auto acknowledged = std::find_if(recorded.begin(), recorded.end(), [](const auto& e) {
            return e.kind == AuditEvent::Kind::AlarmAcknowledged;
        });
        // Compared both ways: the event is there after a success, and a refused attempt leaves
        // none.
        QCOMPARE(acknowledged != recorded.end(), status == 200);
        if (status == 200) {
            QCOMPARE(acknowledged->by, u"night-shift"_s);
            QCOMPARE(acknowledged->channel, 3);
            QCOMPARE(acknowledged->alarm, std::optional(AlarmKind::High));
        }
    }

    // A shelved alarm's end is recorded with its UTC offset, as every time
    // in the recording: a local time alone is read differently elsewhere.
    void shelvedUntilWithOffset()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"run.kelvara"_s);
        {
            StationSetup setup;
            StationConfig config;
            config.recording = StationConfig::Recording::File;
            config.recordingPath = path;
            AlarmConfig alarms;
            alarms.channel(3).high = 80;
            QCOMPARE(setup.applyAlarmConfig(alarms), QString());
            QCOMPARE(setup.startRecording(config).problem, RecordingStart::Problem::None);
            setup.alarms().takeSample(sampleOf(m_time, 3, 81.5, Unit::Celsius));
            // One hour from now, given as a local time; the recording has to add the offset.
            setup.alarms().shelve(3, AlarmKind::High, std::chrono::hours(1),
                                  QDateTime::currentDateTime(), u"bob"_s);
            setup.finish();
        }
        const std::vector<AuditEvent> recorded = auditEvents(path);
        const auto shelved = std::find_if(recorded.begin(), recorded.end(), [](const auto& e) {
            return e.kind == AuditEvent::Kind::AlarmShelved;
        });
        QVERIFY(shelved != recorded.end());
        // Milliseconds and a signed offset are required, so a time ending in "Z" would not match;
        // on a machine set to UTC the offset is +00:00.
        static const QRegularExpression withOffset(
            u"^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}[+-]\\d\\d:\\d\\d$"_s);
        QVERIFY2(withOffset.match(shelved->newValue).hasMatch(), qPrintable(shelved->newValue));
    }

    // The sampling mode is one of the settings a run starts with, and a
    // change of it is recorded with its old and new value.
    void samplingModeAudited()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"run.kelvara"_s);
        {
            StationSetup setup;
            StationConfig config;
            config.recording = StationConfig::Recording::File;
            config.recordingPath = path;
            config.sampling = SamplingMode::LastFrame;
            // Before the recording starts, so that the mode is among the settings noted at its
            // beginning.
            setup.configure(config);
            QCOMPARE(setup.startRecording(config).problem, RecordingStart::Problem::None);
            // Sets the value it already has, which must not be recorded as a change; the
            // comparison at the end allows for one entry alone.
            setup.station().setSamplingMode(SamplingMode::LastFrame); // no change
            setup.station().setSamplingMode(SamplingMode::EveryChannel);
            setup.finish();
        }
        const std::vector<AuditEvent> recorded = auditEvents(path);
        QVERIFY(!recorded.empty());
        QCOMPARE(recorded.front().kind, AuditEvent::Kind::RunStarted);
        // The first event of a run has its settings as a JSON text in newValue; "last" is the name
        // of the LastFrame mode.
        QCOMPARE(
            QJsonDocument::fromJson(recorded.front().newValue.toUtf8())[u"sampling"_s].toString(),
            u"last"_s);
        QStringList changes;
        for (const AuditEvent& e : recorded) {
            if (e.kind == AuditEvent::Kind::SettingChanged && e.setting == u"sampling"_s)
                changes << e.oldValue + u" -> "_s + e.newValue;
        }
        QCOMPARE(changes, QStringList{u"last -> every"_s});
    }

    // Actions need a token even on 127.0.0.1: the option alone is refused.
    void acknowledgeNeedsToken()
    {
        // The address is left at its default, so the one problem is the missing token, and adding
        // one is all it takes.
        HttpSettings settings;
        settings.allowActions = true;
        QVERIFY(httpSettingsProblem(settings).contains(u"needs a token"_s));
        settings.tokens.push_back({u"a"_s, secretOf("t")});
        QCOMPARE(httpSettingsProblem(settings), QString());
    }

    // A token file holds NAME:TOKEN lines, or a token alone; what cannot be
    // one is refused without the token in the message.
    void tokenFile_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("names"); // empty: refused
        QTest::addColumn<QStringList>("namedLines");
        // A token without a name is known as "token".
        QTest::newRow("a token alone")
            << QByteArray("s3cret-alone\n") << QStringList{u"token"_s} << QStringList{};
        QTest::newRow("named, CRLF, blank lines")
            << QByteArray("alice:s3cret-a\r\n\r\nbob@lab:s3cret:b\n")
            << QStringList{u"alice"_s, u"bob@lab"_s}
            << QStringList{u"token file line 1: the token of alice"_s,
                           u"token file line 3: the token of bob@lab"_s};
        // Two tokens under one name would leave the recording unclear about who did something, so
        // the whole file is refused.
        QTest::newRow("a name twice")
            << QByteArray("a:s3cret-1\na:s3cret-2\n") << QStringList{} << QStringList{};
        QTest::newRow("a name with a space")
            << QByteArray("night shift:s3cret\n") << QStringList{} << QStringList{};
        QTest::newRow("a name without a token")
            << QByteArray("alice:\n") << QStringList{} << QStringList{};
        QTest::newRow("no line") << QByteArray("\n\n") << QStringList{} << QStringList{};
    }
    void tokenFile()
    {
        QFETCH(QByteArray, content);
        QFETCH(QStringList, names);
        QFETCH(QStringList, namedLines);
        QTemporaryDir dir;
        const QString path = dir.filePath(u"tokens"_s);
        QVERIFY(writeFile(path, content));
        std::vector<HttpToken> tokens;
        QString error;
        QStringList said;
        // `said` gets one line for each named token, for telling the user how the file was read; a
        // token alone gives none.
        const bool read = readTokenFile(path, tokens, &error, &said);
        if (read)
            QCOMPARE(said, namedLines);
        // Every token in the rows contains this text, so the search finds one that slips into a
        // message.
        QVERIFY(!said.join(u' ').contains(u"s3cret"_s));
        QCOMPARE(read, !names.isEmpty());
        QStringList got;
        for (const HttpToken& t : tokens)
            got.append(t.name);
        // After a refusal the list must be empty: no tokens from the lines before the bad one may
        // stay in use.
        QCOMPARE(got, names);
        QVERIFY(!error.contains(u"s3cret"_s));
        if (names.size() == 2)
            QCOMPARE(QByteArray(tokens[1].secret->c_str()), QByteArray("s3cret:b"));
    }

    // A note over HTTP is recorded with the token's name, listed by
    // /api/v1/notes and written by kelvara-export --events; a text that is
    // none is refused.
    void noteOverHttp()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"run.kelvara"_s);
        {
            StationSetup setup;
            StationConfig config;
            config.recording = StationConfig::Recording::File;
            config.recordingPath = path;
            QCOMPARE(setup.startRecording(config).problem, RecordingStart::Problem::None);
            HttpSettings settings;
            settings.tokens.push_back({u"day-shift"_s, secretOf("note-token-31")});
            settings.allowActions = true;
            QCOMPARE(setup.startHttp(settings), QString());
            const quint16 port = setup.http()->port();
            const QByteArray headers =
                "Authorization: Bearer note-token-31\r\nContent-Type: application/json\r\n";
            // Taken after the run has begun, so the time lies within it.
            const qint64 at = QDateTime::currentMSecsSinceEpoch(); // in the run just begun
            // Before the recording's first run, or later than now: refused.
            for (const qint64 outside : {qint64(1000), at + 3'600'000}) {
                // Refused times are a second after the start of 1970 and an hour from now
                // (3,600,000 ms). The message is checked as well, so that another cause for a 400
                // does not pass for this one.
                const Reply refused =
                    exchangeBeside(port, postRequest("/api/v1/notes",
                                                     R"({"text":"x","time_ms":)" +
                                                         QByteArray::number(outside) + '}',
                                                     headers));
                QCOMPARE(refused.status, 400);
                QVERIFY2(refused.body.contains("time of the recording's runs"),
                         refused.body.constData());
            }
            // The comma in the text is there for the export below, which has to put quotes round
            // it.
            const Reply added =
                exchangeBeside(port, postRequest("/api/v1/notes",
                                                 R"({"text":"Furnace door, opened","time_ms":)" +
                                                     QByteArray::number(at) + '}',
                                                 headers));
            QCOMPARE(added.status, 200);
            QCOMPARE(exchangeBeside(port, postRequest("/api/v1/notes", R"({"text":"  "})", headers))
                         .status,
                     400);
            // A member that is not known is refused and not ignored, so a misspelt one cannot go
            // unnoticed.
            QCOMPARE(
                exchangeBeside(port, postRequest("/api/v1/notes", R"({"text":"x","y":1})", headers))
                    .status,
                400);
            // Written once the recorder is done with it.
            QJsonArray notes;
            // The 200 comes before the note is in the file, so the list is asked for until it has
            // it. That there is just one also shows that the refused ones were not kept.
            QTRY_VERIFY_WITH_TIMEOUT(
                (notes = get(port, "/api/v1/notes", "note-token-31").json()[u"notes"_s].toArray())
                        .size() == 1,
                waitMs(10000));
            QCOMPARE(notes[0].toObject()[u"text"_s].toString(), u"Furnace door, opened"_s);
            QCOMPARE(notes[0].toObject()[u"by"_s].toString(), u"day-shift"_s);
            QCOMPARE(notes[0].toObject()[u"time_ms"_s].toInteger(), at);
            setup.finish();
        }
        QProcess exporter;
        // Only now, after the station has closed the recording, does the other program read it.
        exporter.start(tool("kelvara-export"), {path, u"--events"_s});
        QVERIFY(exporter.waitForFinished(waitMs(30000)));
        QCOMPARE(exporter.exitCode(), 0);
        const QByteArray csv = exporter.readAllStandardOutput();
        // A row for a note leaves the columns for channels and alarms empty and ends with who
        // wrote it and the text.
        QVERIFY2(csv.contains(",note,,,,,,,,,,,,,,day-shift,\"Furnace door, opened\"\r\n"),
                 csv.constData());
        QVERIFY(csv.contains(",run_started,"));
        QVERIFY(csv.contains(",run_ended,"));
    }

    // While writing the recording fails, a note is refused with the reason
    // rather than answered as taken: it could be lost unsaid.
    void noteWhileHeldRefused()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"run.kelvara"_s);
        StationSetup setup;
        StationConfig config;
        config.recording = StationConfig::Recording::File;
        config.recordingPath = path;
        QCOMPARE(setup.startRecording(config).problem, RecordingStart::Problem::None);
        HttpSettings settings;
        settings.tokens.push_back({u"day-shift"_s, secretOf("note-token-31")});
        settings.allowActions = true;
        QCOMPARE(setup.startHttp(settings), QString());
        const quint16 port = setup.http()->port();
        // From here on the recorder cannot write, but that shows only when it has something to
        // write, which the alarm limits below provide.
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner));
        AlarmConfig alarms;
        alarms.channel(1).high = 80;
        QCOMPARE(setup.applyAlarmConfig(alarms), QString()); // an audit row to write
        QTRY_COMPARE_WITH_TIMEOUT(setup.recorder().status(), Recorder::Status::Held, waitMs(20000));
        // Made after the recording is held, so that the change of the alarm limits is not counted,
        // only what the note might add.
        QSignalSpy audited(&setup, &StationSetup::auditRecorded);
        const Reply refused =
            exchangeBeside(port, postRequest("/api/v1/notes", R"({"text":"door opened"})",
                                             "Authorization: Bearer note-token-31\r\n"
                                             "Content-Type: application/json\r\n"));
        QCOMPARE(refused.status, 503);
        QVERIFY2(refused.body.contains("the recording is held: the file was made read-only"),
                 refused.body.constData());
        // A refused note must not be announced either, or a listener would show something that is
        // not recorded.
        QCOMPARE(audited.count(), 0);
        // Writable again before the end, so that finish() can still write what was held back.
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));
        setup.finish();
    }

    // One statistics computation at a time: requests meanwhile are answered
    // 503 with Retry-After, and every one is answered.
    void statsOneAtATime()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"run.kelvara"_s);
        // Rounded down to a full minute, then one day back (86,400,000 ms). The 50,000 samples are
        // a second apart and cover less than 14 hours, so they all lie in the past.
        const qint64 t0 = QDateTime::currentMSecsSinceEpoch() / 60'000 * 60'000 - 86'400'000;
        {
            RecordingFile file;
            QCOMPARE(file.open(path), RecordingFile::OpenResult::Opened);
            QVERIFY(file.beginRun(RunInfo{}));
            // 50,000 samples for each channel, so that one computation lasts long enough for the
            // eight requests to overlap.
            std::vector<Sample> samples;
            samples.reserve(ChannelCount * 50'000);
            for (int i = 0; i < 50'000; ++i) {
                const QDateTime at = QDateTime::fromMSecsSinceEpoch(t0 + i * 1000);
                for (int c = 1; c <= ChannelCount; ++c)
                    samples.push_back(sampleOf(at, c, 20.0 + (i + c) % 7, Unit::Celsius));
            }
            QVERIFY(file.appendAll(samples));
            QVERIFY(file.endRun());
        }
        LiveRecording recording;
        recording.status = u"recording"_s;
        recording.file = u"run.kelvara"_s;
        // The server reads this file by itself; no station is recording into it.
        recording.path = path;
        m_live->setRecording(recording);
        const quint16 port = serve();
        QVERIFY(port != 0);
        // Each future comes from std::async() and waits for its thread when destroyed, so no
        // request outlives the test if a check fails early.
        std::vector<std::future<Reply>> answers;
        for (int i = 0; i < 8; ++i)
            answers.push_back(std::async(std::launch::async, [port] {
                return exchange(port, getRequest("/api/v1/stats"), waitMs(60000));
            }));
        int computed = 0;
        int refused = 0;
        for (auto& answer : answers) {
            const Reply r = answer.get();
            if (r.status == 200) {
                ++computed;
                // A computation must not be cut short by the requests that came meanwhile: it
                // still counts every sample of channel 1.
                QCOMPARE(r.json()[u"channels"_s].toArray()[0][u"count"_s].toInteger(), 50'000);
            } else {
                QCOMPARE(r.status, 503);
                // Refused requests are told when to ask again, so a client can tell "busy" from a
                // failure.
                QCOMPARE(r.header("Retry-After"), "1"_ba);
                ++refused;
            }
        }
        // How many are computed depends on the timing, since one that comes late finds the place
        // free again; so at least one of each kind is asked for.
        QVERIFY(computed >= 1);
        QVERIFY2(refused >= 1, "eight requests at once were all computed");
        // Free again once they are answered.
        QCOMPARE(get(port, "/api/v1/stats").status, 200);
    }

    // The statistics of the recording over a range: each channel's figures
    // with the limits its alarms name, the range's ends included; a hidden
    // channel counts nothing; a bad range is refused.
    void statsOfRange()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"run.kelvara"_s);
        // The next full minute, so the samples come after the beginning of the run: at 10:00:30
        // this gives 10:01:00.
        const qint64 t0 = QDateTime::currentMSecsSinceEpoch() / 60'000 * 60'000 + 60'000;
        {
            RecordingFile file;
            QCOMPARE(file.open(path), RecordingFile::OpenResult::Opened);
            QVERIFY(file.beginRun(RunInfo{}));
            std::vector<Sample> samples;
            // Ten samples a minute apart, 20 and 30 in turn: five of each, with a mean of 25 and
            // each one 5 away from it.
            for (int i = 0; i < 10; ++i) {
                const QDateTime at = QDateTime::fromMSecsSinceEpoch(t0 + i * 60'000);
                samples.push_back(sampleOf(at, 1, i % 2 == 0 ? 20.0 : 30.0, Unit::Celsius));
                samples.push_back(sampleOf(at, 2, 50.0, Unit::Celsius, 3)); // hidden
            }
            QVERIFY(file.appendAll(samples));
            // One millisecond after the first sample, so it falls into the whole range but before
            // the part that is asked for later. Its limit of 25 lies between the two temperatures.
            QVERIFY(file.appendAlarm({QDateTime::fromMSecsSinceEpoch(t0 + 1), 1, AlarmKind::High,
                                      AlarmState::ActiveUnacknowledged, AlarmState::Normal,
                                      AlarmSeverity::High, 30, 25, Unit::Celsius}));
            QVERIFY(file.endRun());
        }
        LiveRecording recording;
        recording.status = u"recording"_s;
        recording.file = u"run.kelvara"_s;
        recording.path = path;
        m_live->setRecording(recording);
        const quint16 port = serve();
        QVERIFY(port != 0);

        const Reply whole = get(port, "/api/v1/stats");
        QCOMPARE(whole.status, 200);
        QCOMPARE(whole.header("Content-Type"), "application/json"_ba);
        const QJsonObject all = whole.json();
        QCOMPARE(all[u"from_ms"_s].toInteger(), t0);
        // The range without bounds reaches from the first sample to the last, nine minutes later.
        QCOMPARE(all[u"to_ms"_s].toInteger(), t0 + 9 * 60'000);
        const QJsonArray channels = all[u"channels"_s].toArray();
        QCOMPARE(channels.size(), ChannelCount);
        const QJsonObject one = channels[0].toObject();
        QCOMPARE(one[u"unit"_s].toString(), u"C"_s);
        QCOMPARE(one[u"count"_s].toInteger(), 10);
        QCOMPARE(one[u"min"_s].toDouble(), 20.0);
        // Of several samples with the same lowest value the first is named; the same holds for the
        // highest, which first comes a minute later.
        QCOMPARE(one[u"min_ms"_s].toInteger(), t0);
        QCOMPARE(one[u"max"_s].toDouble(), 30.0);
        QCOMPARE(one[u"max_ms"_s].toInteger(), t0 + 60'000);
        QCOMPARE(one[u"mean"_s].toDouble(), 25.0);
        // Divided by the number of samples, ten. Dividing by nine would give about 5.27.
        QCOMPARE(one[u"standard_deviation"_s].toDouble(), 5.0);
        // 20 and 30 °C half the time each: 26.26 °C worked out by hand.
        QVERIFY(std::abs(one[u"mean_kinetic"_s].toDouble() - 26.2599) < 1e-4);
        // Each of the ten samples stands for the minute after it, the last included, so this is
        // ten minutes although only nine lie between the first and the last.
        QCOMPARE(one[u"covered_ms"_s].toInteger(), 600'000);
        QCOMPARE(one[u"activations"_s].toInteger(), 1);
        // The limits come from the alarms in the recording; no alarm settings are given here.
        const QJsonArray limits = one[u"limits"_s].toArray();
        QCOMPARE(limits.size(), 1);
        QCOMPARE(limits[0][u"kind"_s].toString(), u"high"_s);
        QCOMPARE(limits[0][u"limit"_s].toDouble(), 25.0);
        // The five samples of 30 count for a minute each, and the five of 20 make up the time
        // below.
        QCOMPARE(limits[0][u"at_or_above_ms"_s].toInteger(), 300'000);
        QCOMPARE(limits[0][u"below_ms"_s].toInteger(), 300'000);
        const QJsonObject hidden = channels[1].toObject();
        QCOMPARE(hidden[u"count"_s].toInteger(), 0);
        QVERIFY(hidden[u"mean"_s].isNull());

        // Samples 1 to 3 (30, 20, 30), both ends taken; the alarm before.
        const Reply part = get(port, "/api/v1/stats?from_ms=" + QByteArray::number(t0 + 60'000) +
                                         "&to_ms=" + QByteArray::number(t0 + 180'000));
        QCOMPARE(part.status, 200);
        const QJsonObject three = part.json()[u"channels"_s].toArray()[0].toObject();
        QCOMPARE(three[u"count"_s].toInteger(), 3);
        QVERIFY(std::abs(three[u"mean"_s].toDouble() - 80.0 / 3) < 1e-9);
        // The alarm was raised before this part begins, so it is not counted in it.
        QCOMPARE(three[u"activations"_s].toInteger(), 0);
        QCOMPARE(get(port, "/api/v1/stats?from_ms=soon").status, 400);
        // A range that ends before it begins, as kelvara-export refuses it.
        const Reply backwards =
            get(port, "/api/v1/stats?from_ms=" + QByteArray::number(t0 + 60'000) +
                          "&to_ms=" + QByteArray::number(t0));
        QCOMPARE(backwards.status, 400);
        QVERIFY2(backwards.body.contains("to_ms is before from_ms"), backwards.body.constData());
    }
};

// Runs the tests under a QCoreApplication, so no display is needed. The include after it brings in
// what moc generates for a class declared in a .cpp file.
QTEST_GUILESS_MAIN(TestHttp)
#include "tst_http.moc"
