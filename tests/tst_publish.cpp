// Publishing to MQTT: messages, broker addresses, and store and forward
// against a real Mosquitto broker.
#include "core/acquisition.h"
#include "core/publisher.h"
#include "core/publishing.h"
#include "core/recorder.h"
#include "mqtt_helpers.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocale>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <clocale>
#include <map>

using namespace kelvara;
using namespace kelvara::test;
using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(kelvara::Sample)

namespace {

Sample sampleNumber(int i)
{
    const QDateTime start(QDate(2026, 12, 15), QTime(8, 0), QTimeZone(3600));
    return {start.addSecs(i),
            i % 10 + 1,
            "K",
            i % 2 ? "Hi" : "Lo",
            std::to_string(100 + i % 7),
            std::to_string(20 + i / 10) + "." + std::to_string(i % 10),
            "C",
            std::to_string(i % 3)};
}

MqttSettings settingsFor(const Broker& broker)
{
    MqttSettings s;
    s.target.host = u"127.0.0.1"_s;
    s.target.port = broker.port();
    s.target.prefix = u"lab"_s;
    s.station = u"lab-3"_s;
    return s;
}

// Every sample in `expected` among the payloads received (duplicates allowed).
QString missingFrom(const std::vector<std::pair<QByteArray, QByteArray>>& received,
                    const std::vector<Sample>& expected, const QString& station)
{
    QSet<QByteArray> payloads;
    for (const auto& [topic, payload] : received)
        payloads.insert(payload);
    int missing = 0;
    QString first;
    for (const Sample& s : expected) {
        const QByteArray p = jsonPayload(s, station);
        if (!payloads.contains(p)) {
            if (missing++ == 0)
                first = QString::fromUtf8(p);
        }
    }
    return missing == 0 ? QString() : u"%1 missing, first %2"_s.arg(missing).arg(first);
}

QString tool(const QString& name)
{
    const QString program = qEnvironmentVariable("KELVARA_PROGRAM");
    return name == u"kelvara-sim"_s ? qEnvironmentVariable("KELVARA_TOOLS_DIR") + u'/' + name
                                    : QFileInfo(program).path() + u'/' + name;
}

// The simulated thermometer on a pseudo-terminal of its own.
struct Simulator
{
    QProcess process;
    QString port;
    bool start()
    {
        process.start(tool(u"kelvara-sim"_s), {});
        if (!process.waitForStarted())
            return false;
        QElapsedTimer waited;
        waited.start();
        while (!process.canReadLine() && waited.elapsed() < 5000)
            process.waitForReadyRead(100);
        port = QString::fromUtf8(process.readLine()).trimmed();
        return !port.isEmpty();
    }
    ~Simulator()
    {
        process.terminate();
        process.waitForFinished();
    }
};

// A password file for a broker: user "lab", password "right-password".
QString passwordFile(const QTemporaryDir& dir)
{
    const QString path = dir.filePath(u"passwords"_s);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return {};
    f.write("lab:right-password\n");
    f.close();
    return QProcess::execute(u"mosquitto_passwd"_s, {u"-U"_s, path}) == 0 ? path : QString();
}

} // namespace

class TestPublish : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void payloads_data()
    {
        QTest::addColumn<Sample>("sample");
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QByteArray>("influx");
        const QDateTime t(QDate(2026, 12, 15), QTime(8, 14, 39), QTimeZone(3600));
        QTest::newRow("reading")
            << Sample{t, 3, "K", "Hi", "130", "134.5", "C", "0"}
            << QByteArray("{\"time\":\"2026-12-15T08:14:39.000+01:00\",\"station\":\"lab-3\","
                          "\"channel\":3,\"type\":\"K\",\"lo_hi\":\"Hi\",\"set_point\":130,"
                          "\"temperature\":134.5,\"unit\":\"C\",\"status\":0}")
            << QByteArray("kelvara,station=lab-3,channel=3,type=K,lo_hi=Hi,unit=C "
                          "set_point=130,temperature=134.5,status=0i 1797318879000000000");
        QTest::newRow("no numbers, west of UTC")
            << Sample{QDateTime(QDate(2026, 7, 1), QTime(23, 59, 59, 250), QTimeZone(-9000)),
                      10,
                      "T",
                      "Lo",
                      "",
                      "----",
                      "F",
                      "5"}
            << QByteArray("{\"time\":\"2026-07-01T23:59:59.250-02:30\",\"station\":\"lab-3\","
                          "\"channel\":10,\"type\":\"T\",\"lo_hi\":\"Lo\",\"set_point\":null,"
                          "\"temperature\":null,\"unit\":\"F\",\"status\":5}")
            << QByteArray("kelvara,station=lab-3,channel=10,type=T,lo_hi=Lo,unit=F "
                          "status=5i 1782959399250000000");
        QTest::newRow("negative, quotes and spaces")
            << Sample{t, 1, "a \"b\"", "x,y", "-5", "-0.5", "C", "1"}
            << QByteArray(
                   "{\"time\":\"2026-12-15T08:14:39.000+01:00\",\"station\":\"lab-3\","
                   "\"channel\":1,\"type\":\"a \\\"b\\\"\",\"lo_hi\":\"x,y\",\"set_point\":-5,"
                   "\"temperature\":-0.5,\"unit\":\"C\",\"status\":1}")
            << QByteArray("kelvara,station=lab-3,channel=1,type=a\\ \"b\",lo_hi=x\\,y,unit=C "
                          "set_point=-5,temperature=-0.5,status=1i 1797318879000000000");
    }
    // The bytes of a message, under a decimal-comma locale.
    void payloads()
    {
        QFETCH(Sample, sample);
        QFETCH(QByteArray, json);
        QFETCH(QByteArray, influx);
        const char* old = std::setlocale(LC_ALL, nullptr);
        const std::string saved = old ? old : "C";
        std::setlocale(LC_ALL, "fi_FI.UTF-8");
        QLocale::setDefault(QLocale(QLocale::Finnish, QLocale::Finland));
        const QByteArray gotJson = jsonPayload(sample, u"lab-3"_s);
        const QByteArray gotInflux = influxPayload(sample, u"lab-3"_s);
        QLocale::setDefault(QLocale::c());
        std::setlocale(LC_ALL, saved.c_str());
        QCOMPARE(gotJson, json);
        QCOMPARE(gotInflux, influx);
    }

    void urls_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("shown"); // empty: refused
        QTest::newRow("plain") << u"mqtt://broker.lab/kelvara"_s
                               << u"mqtt://broker.lab:1883/kelvara"_s;
        QTest::newRow("port, deep prefix")
            << u"mqtt://10.0.0.5:1999/site/hall-2/"_s << u"mqtt://10.0.0.5:1999/site/hall-2"_s;
        QTest::newRow("tls") << u"mqtts://broker.lab/lab"_s << u"mqtts://broker.lab:8883/lab"_s;
        QTest::newRow("password in it") << u"mqtt://me:secret@broker.lab/lab"_s << QString();
        QTest::newRow("user in it") << u"mqtt://me@broker.lab/lab"_s << QString();
        QTest::newRow("no prefix") << u"mqtt://broker.lab"_s << QString();
        QTest::newRow("wildcard") << u"mqtt://broker.lab/lab/#"_s << QString();
        QTest::newRow("other scheme") << u"http://broker.lab/lab"_s << QString();
        QTest::newRow("no host") << u"lab"_s << QString();
    }
    void urls()
    {
        QFETCH(QString, url);
        QFETCH(QString, shown);
        QString error;
        const auto target = parseMqttUrl(url, &error);
        QCOMPARE(target.has_value(), !shown.isEmpty());
        if (target)
            QCOMPARE(target->displayUrl(), shown);
        else
            QVERIFY(!error.isEmpty() && !error.contains(u"secret"_s));
    }

    // With recording off, a bounded queue: the oldest samples go when it is
    // full, and the status says how many.
    void memoryQueueOverflow()
    {
        auto queue = std::make_unique<MemoryPublishQueue>(3);
        MemoryPublishQueue* q = queue.get();
        for (int i = 0; i < 5; ++i)
            q->add(sampleNumber(i));
        QCOMPARE(q->dropped(), 2);
        QCOMPARE(q->waiting(), 3);
        const auto kept = q->after(0, 10);
        QCOMPARE(kept.size(), size_t(3));
        QCOMPARE(kept.front().sample.time, sampleNumber(2).time);
        QCOMPARE(q->after(kept[1].key, 10).size(), size_t(1));
        q->acknowledge(kept[1].key);
        QCOMPARE(q->waiting(), 1);
        MqttSettings settings;
        settings.target.host = u"127.0.0.1"_s;
        settings.target.port = 9; // nobody there
        settings.target.prefix = u"lab"_s;
        MqttPublisher publisher(settings, std::move(queue));
        QVERIFY2(publisher.summary().contains(u"2 dropped"_s), qPrintable(publisher.summary()));
    }

    // Every sample reaches a subscriber once acknowledged, in order per
    // channel, each as it was taken.
    void everySampleArrivesInOrder()
    {
        Broker broker;
        QVERIFY(broker.start());
        Subscriber subscriber(broker.port(), "lab/#");
        QTRY_VERIFY(subscriber.subscribed());
        auto queue = std::make_unique<MemoryPublishQueue>();
        MemoryPublishQueue* samples = queue.get();
        MqttPublisher publisher(settingsFor(broker), std::move(queue));
        publisher.start();
        QTRY_COMPARE(publisher.state(), MqttPublisher::State::Connected);
        constexpr int Count = 3000;
        std::vector<Sample> sent;
        for (int i = 0; i < Count; ++i) {
            sent.push_back(sampleNumber(i));
            samples->add(sent.back());
            publisher.pump();
        }
        QTRY_COMPARE_WITH_TIMEOUT(publisher.acknowledgedCount(), qint64(Count), 20000);
        QCOMPARE(samples->waiting(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(subscriber.count(), qsizetype(Count), 10000);
        std::map<QByteArray, std::vector<QByteArray>> byTopic, expected;
        for (const auto& [topic, payload] : subscriber.messages())
            byTopic[topic].push_back(payload);
        for (const Sample& s : sent)
            expected["lab/lab-3/" + QByteArray::number(s.channel)].push_back(
                jsonPayload(s, u"lab-3"_s));
        QVERIFY(byTopic == expected);
    }

    // The broker stopped for a while mid-run and started again: afterwards
    // the subscriber has every recorded sample. Published as the programs
    // do: on the publishing thread, from the recording.
    void brokerAwayMidRun()
    {
        Broker broker;
        QVERIFY(broker.start());
        Subscriber subscriber(broker.port(), "lab/#");
        QTRY_VERIFY(subscriber.subscribed());
        QTemporaryDir dir;
        Acquisition acquisition;
        Recorder& recorder = acquisition.recorder();
        QCOMPARE(recorder.start(dir.filePath(u"run.kelvara"_s), {}),
                 RecordingFile::OpenResult::Opened);
        Publishing publishing(acquisition, settingsFor(broker));
        QTRY_COMPARE(publishing.state(), MqttPublisher::State::Connected);

        std::vector<Sample> recorded;
        const auto record = [&](int count) {
            for (int i = 0; i < count; ++i) {
                recorded.push_back(sampleNumber(int(recorded.size())));
                recorder.record(recorded.back());
                QTest::qWait(2);
            }
        };
        record(200);
        QTRY_VERIFY(publishing.acknowledgedCount() > 0);
        broker.stop();
        QTRY_VERIFY(publishing.state() != MqttPublisher::State::Connected);
        record(200);
        // The status, from the publishing thread, counts what waits.
        const QRegularExpression away(u"^Publishing: broker away, ([0-9,]+) waiting$"_s);
        const auto waiting = [&] {
            const auto m = away.match(publishing.summary());
            return m.hasMatch() ? m.captured(1).remove(u',').toInt() : -1;
        };
        QTRY_VERIFY2(waiting() >= 200, qPrintable(publishing.summary()));
        record(100); // counted as they are recorded, not only when the state changes
        QTRY_VERIFY2(waiting() >= 300, qPrintable(publishing.summary()));
        QVERIFY(publishing.statusText().contains(u"127.0.0.1"_s));
        QVERIFY(broker.start());
        record(200);
        QTRY_COMPARE_WITH_TIMEOUT(recorder.samples(), qint64(recorded.size()), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(missingFrom(subscriber.messages(), recorded, u"lab-3"_s).isEmpty(),
                                 30000);
        QTRY_COMPARE(publishing.state(), MqttPublisher::State::Connected);
        QTRY_COMPARE_WITH_TIMEOUT(publishing.summary().startsWith(u"Publishing: "_s) &&
                                      publishing.summary().endsWith(u" sent"_s),
                                  true, 5000);
    }

    // Samples recorded while the broker was away, then the program ended:
    // the next run on the same recording sends them, oldest first.
    void backlogAfterRestart()
    {
        Broker broker;
        QTemporaryDir dir;
        const QString path = dir.filePath(u"run.kelvara"_s);
        std::vector<Sample> recorded;
        {
            Recorder recorder;
            QCOMPARE(recorder.start(path, {}), RecordingFile::OpenResult::Opened);
            MqttPublisher away(settingsFor(broker),
                               std::make_unique<RecordingPublishQueue>(path, u"t"_s, recorder));
            away.start();
            for (int i = 0; i < 500; ++i) {
                recorded.push_back(sampleNumber(i));
                recorder.record(recorded.back());
            }
            QTRY_COMPARE(recorder.samples(), qint64(500));
            QTest::qWait(200);
            QCOMPARE(away.state(), MqttPublisher::State::Connecting);
            QCOMPARE(away.queue().waiting(), qint64(500));
        }
        QVERIFY(broker.start());
        Subscriber subscriber(broker.port(), "lab/#");
        QTRY_VERIFY(subscriber.subscribed());
        Recorder recorder;
        QCOMPARE(recorder.start(path, {}), RecordingFile::OpenResult::Opened);
        MqttPublisher back(settingsFor(broker),
                           std::make_unique<RecordingPublishQueue>(path, u"t"_s, recorder));
        back.start();
        QTRY_COMPARE_WITH_TIMEOUT(back.queue().waiting(), 0, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(subscriber.count(), qsizetype(500), 10000);
        QCOMPARE(missingFrom(subscriber.messages(), recorded, u"lab-3"_s), QString());
        // Oldest first: the first message is the first sample.
        QCOMPARE(subscriber.messages().front().second, jsonPayload(recorded.front(), u"lab-3"_s));
    }

    // Rows of a recording that are no valid samples (a channel 99, a
    // temperature out of range) are never sent, and the acknowledged mark
    // still moves past them, at the end of the recording too.
    void invalidRowsSkipped()
    {
        Broker broker;
        QTemporaryDir dir;
        const QString path = dir.filePath(u"run.kelvara"_s);
        {
            RecordingFile file;
            QCOMPARE(file.open(path), RecordingFile::OpenResult::Opened);
            QVERIFY(file.beginRun({}));
            Sample bad = sampleNumber(1);
            bad.ReadTemp = "1e309";
            Sample channel99 = sampleNumber(3);
            channel99.channel = 99;
            QVERIFY(file.appendAll({sampleNumber(0), bad, sampleNumber(2), channel99}));
            QVERIFY(file.setPublishedUpTo(u"t"_s, 0));
            QVERIFY(file.endRun());
        }
        QVERIFY(broker.start());
        Subscriber subscriber(broker.port(), "lab/#");
        QTRY_VERIFY(subscriber.subscribed());
        {
            Recorder recorder;
            QCOMPARE(recorder.start(path, {}), RecordingFile::OpenResult::Opened);
            MqttPublisher publisher(settingsFor(broker), std::make_unique<RecordingPublishQueue>(
                                                             path, u"t"_s, recorder));
            publisher.start();
            QTRY_COMPARE_WITH_TIMEOUT(subscriber.count(), qsizetype(2), 10000);
            QTRY_COMPARE(publisher.queue().waiting(), qint64(0));
            QTest::qWait(200);
            QCOMPARE(subscriber.count(), qsizetype(2));
            for (const auto& [topic, payload] : subscriber.messages()) {
                QVERIFY2(!topic.endsWith("/99"), topic.constData());
                QVERIFY2(!payload.contains("1e309"), payload.constData());
            }
        }
        RecordingFile file;
        QCOMPARE(file.open(path, true), RecordingFile::OpenResult::Opened);
        QCOMPARE(file.publishedUpTo(u"t"_s), std::optional<qint64>(4));
    }

    // A broker that refuses the password: a clear state, no crash, the
    // password nowhere in what is shown.
    void wrongPassword()
    {
        QTemporaryDir dir;
        const QString passwords = passwordFile(dir);
        QVERIFY(!passwords.isEmpty());
        Broker broker("allow_anonymous false\npassword_file " + QFile::encodeName(passwords));
        QVERIFY(broker.start());
        MqttSettings settings = settingsFor(broker);
        settings.user = u"lab"_s;
        settings.password = u"wrong-password"_s;
        auto queue = std::make_unique<MemoryPublishQueue>();
        queue->add(sampleNumber(1));
        MqttPublisher publisher(settings, std::move(queue));
        publisher.start();
        QTRY_COMPARE(publisher.state(), MqttPublisher::State::Refused);
        QVERIFY2(publisher.error().contains(u"not authorised"_s), qPrintable(publisher.error()));
        QVERIFY(!publisher.statusText().contains(u"password"_s));
        QCOMPARE(publisher.queue().waiting(), 1);

        settings.password = u"right-password"_s;
        auto again = std::make_unique<MemoryPublishQueue>();
        again->add(sampleNumber(1));
        MqttPublisher right(settings, std::move(again));
        right.start();
        QTRY_COMPARE(right.acknowledgedCount(), 1);
    }

    // kelvara-logger with --mqtt: every sample it records reaches the broker,
    // and the recording knows which were acknowledged; a refused password is
    // reported without showing it, and the logger goes on recording.
    void loggerPublishes()
    {
        QTemporaryDir dir;
        Broker broker;
        QVERIFY(broker.start());
        Subscriber subscriber(broker.port(), "lab/#");
        QTRY_VERIFY(subscriber.subscribed());
        Simulator sim;
        QVERIFY(sim.start());
        const QString recording = dir.filePath(u"logged.kelvara"_s);
        QProcess logger;
        logger.start(tool(u"kelvara-logger"_s),
                     {u"--port"_s, sim.port, u"--record"_s, recording, u"--mqtt"_s,
                      u"mqtt://127.0.0.1:%1/lab"_s.arg(broker.port()), u"--station"_s, u"lab-3"_s});
        QVERIFY(logger.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(subscriber.count() >= 3, 15000);
        logger.terminate();
        QVERIFY(logger.waitForFinished(10000));
        QCOMPARE(logger.exitCode(), 0);
        const QByteArray events = logger.readAllStandardError();
        QVERIFY2(events.contains("publishing to mqtt://127.0.0.1:"), events.constData());

        RecordingFile file;
        QCOMPARE(file.open(recording, true), RecordingFile::OpenResult::Opened);
        const auto mark = file.publishedUpTo(u"mqtt://127.0.0.1:%1/lab lab-3"_s.arg(broker.port()));
        QVERIFY(mark);
        QVERIFY(file.lastSampleId() - *mark <= 1); // the sample being sent at the end, at most
        std::vector<Sample> acknowledged;
        for (auto& [id, sample] : file.samplesAfterId(0, 1000)) {
            if (id <= *mark)
                acknowledged.push_back(sample);
        }
        QVERIFY(acknowledged.size() >= 3);
        QCOMPARE(missingFrom(subscriber.messages(), acknowledged, u"lab-3"_s), QString());
    }

    // The logger ended while the broker was away: started again once it is
    // back, it sends what the first run recorded, oldest first.
    void loggerBacklogAfterRestart()
    {
        QTemporaryDir dir;
        Broker broker; // its port is known; it starts later
        Simulator sim;
        QVERIFY(sim.start());
        const QString recording = dir.filePath(u"logged.kelvara"_s);
        const QStringList args{u"--port"_s,    sim.port,
                               u"--record"_s,  recording,
                               u"--mqtt"_s,    u"mqtt://127.0.0.1:%1/lab"_s.arg(broker.port()),
                               u"--station"_s, u"lab-3"_s};
        const auto recordedCount = [&recording] {
            RecordingFile file;
            return file.open(recording, true) == RecordingFile::OpenResult::Opened
                       ? file.sampleCount()
                       : 0;
        };
        {
            QProcess away;
            away.start(tool(u"kelvara-logger"_s), args);
            QVERIFY(away.waitForStarted());
            QTRY_VERIFY_WITH_TIMEOUT(recordedCount() >= 3, 15000);
            away.terminate();
            QVERIFY(away.waitForFinished(10000));
            QCOMPARE(away.exitCode(), 0);
            QVERIFY(away.readAllStandardError().contains("waiting for the broker"));
        }
        std::vector<Sample> recorded;
        {
            RecordingFile file;
            QCOMPARE(file.open(recording, true), RecordingFile::OpenResult::Opened);
            for (auto& [id, sample] : file.samplesAfterId(0, 1000))
                recorded.push_back(sample);
        }
        QVERIFY(recorded.size() >= 3);

        QVERIFY(broker.start());
        Subscriber subscriber(broker.port(), "lab/#");
        QTRY_VERIFY(subscriber.subscribed());
        QProcess back;
        back.start(tool(u"kelvara-logger"_s), args);
        QVERIFY(back.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(missingFrom(subscriber.messages(), recorded, u"lab-3"_s).isEmpty(),
                                 15000);
        QCOMPARE(subscriber.messages().front().second, jsonPayload(recorded.front(), u"lab-3"_s));
        back.terminate();
        QVERIFY(back.waitForFinished(10000));
        QCOMPARE(back.exitCode(), 0);
    }

    void loggerWrongPassword()
    {
        QTemporaryDir dir;
        const QString passwords = passwordFile(dir);
        QVERIFY(!passwords.isEmpty());
        Broker broker("allow_anonymous false\npassword_file " + QFile::encodeName(passwords));
        QVERIFY(broker.start());
        Simulator sim;
        QVERIFY(sim.start());
        QProcess logger;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"KELVARA_MQTT_PASSWORD"_s, u"wrong-password"_s);
        logger.setProcessEnvironment(env);
        logger.start(tool(u"kelvara-logger"_s),
                     {u"--port"_s, sim.port, u"--no-record"_s, u"--csv"_s, u"-"_s, u"--mqtt"_s,
                      u"mqtt://127.0.0.1:%1/lab"_s.arg(broker.port()), u"--mqtt-user"_s, u"lab"_s});
        QVERIFY(logger.waitForStarted());
        QByteArray events, lines;
        QTRY_VERIFY_WITH_TIMEOUT((events += logger.readAllStandardError(),
                                  lines += logger.readAllStandardOutput(),
                                  events.contains("refused") && lines.count('\n') >= 3),
                                 15000);
        logger.terminate();
        QVERIFY(logger.waitForFinished(10000));
        QCOMPARE(logger.exitCode(), 0);
        events += logger.readAllStandardError();
        QVERIFY2(events.contains("not authorised"), events.constData());
        QVERIFY(!events.contains("wrong-password"));
    }

    // TLS with a certificate authority the test makes.
    void tls()
    {
        QTemporaryDir dir;
        const auto file = [&dir](const char* name) {
            return dir.filePath(QLatin1StringView(name));
        };
        const auto openssl = [&dir](const QStringList& args) {
            QProcess p;
            p.setWorkingDirectory(dir.path());
            p.start(u"openssl"_s, args);
            return p.waitForFinished(30000) && p.exitCode() == 0;
        };
        QVERIFY(openssl({u"req"_s, u"-x509"_s, u"-newkey"_s, u"rsa:2048"_s, u"-nodes"_s, u"-days"_s,
                         u"2"_s, u"-subj"_s, u"/CN=Kelvara test CA"_s, u"-keyout"_s, u"ca.key"_s,
                         u"-out"_s, u"ca.pem"_s}));
        QVERIFY(openssl({u"req"_s, u"-newkey"_s, u"rsa:2048"_s, u"-nodes"_s, u"-subj"_s,
                         u"/CN=127.0.0.1"_s, u"-keyout"_s, u"server.key"_s, u"-out"_s,
                         u"server.csr"_s}));
        QFile ext(file("ext.cnf"));
        QVERIFY(ext.open(QIODevice::WriteOnly));
        ext.write("subjectAltName=IP:127.0.0.1\n");
        ext.close();
        QVERIFY(openssl({u"x509"_s, u"-req"_s, u"-in"_s, u"server.csr"_s, u"-CA"_s, u"ca.pem"_s,
                         u"-CAkey"_s, u"ca.key"_s, u"-CAcreateserial"_s, u"-days"_s, u"2"_s,
                         u"-extfile"_s, u"ext.cnf"_s, u"-out"_s, u"server.pem"_s}));
        Broker broker("cafile " + QFile::encodeName(file("ca.pem")) + "\ncertfile " +
                      QFile::encodeName(file("server.pem")) + "\nkeyfile " +
                      QFile::encodeName(file("server.key")));
        QVERIFY(broker.start());
        Subscriber subscriber(broker.port(), "lab/#", QFile::encodeName(file("ca.pem")));
        QTRY_VERIFY(subscriber.subscribed());

        MqttSettings settings = settingsFor(broker);
        settings.target.tls = true;
        settings.caFile = file("ca.pem");
        auto queue = std::make_unique<MemoryPublishQueue>();
        queue->add(sampleNumber(7));
        MqttPublisher publisher(settings, std::move(queue));
        publisher.start();
        QTRY_COMPARE(publisher.acknowledgedCount(), 1);
        QTRY_COMPARE(subscriber.count(), 1);
        QCOMPARE(subscriber.messages().front().second, jsonPayload(sampleNumber(7), u"lab-3"_s));

        // A broker whose certificate no trusted authority signed is not
        // published to.
        settings.caFile.clear();
        auto unsent = std::make_unique<MemoryPublishQueue>();
        unsent->add(sampleNumber(8));
        MqttPublisher untrusting(settings, std::move(unsent));
        untrusting.start();
        QTest::qWait(1500);
        QVERIFY(untrusting.state() != MqttPublisher::State::Connected);
        QCOMPARE(untrusting.acknowledgedCount(), 0);
        QCOMPARE(subscriber.count(), 1);
    }
};

QTEST_GUILESS_MAIN(TestPublish)
#include "tst_publish.moc"
