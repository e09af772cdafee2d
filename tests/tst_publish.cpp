// Publishing to MQTT: messages, broker addresses, and store and forward
// against a real Mosquitto broker.
#include "mqtt_helpers.h"
#include "publish/publisher.h"
#include "publish/publishing.h"
#include "recording/recorder.h"
#include "tool_helpers.h"
#include "waits.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>
#include <QTranslator>

#include <algorithm>
#include <clocale>
#include <limits>
#include <map>

#include <sys/stat.h>

using namespace kelvara;
using namespace kelvara::test;
using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(kelvara::Sample)
Q_DECLARE_METATYPE(kelvara::InfluxPart)
Q_DECLARE_METATYPE(QList<kelvara::AlarmStatus>)

namespace {

Sample sampleNumber(int i)
{
    const QDateTime start(QDate(2026, 12, 15), QTime(8, 0), QTimeZone(3600));
    return {start.addSecs(i), i % 10 + 1,         ThermocoupleType::K, i % 2 ? LoHi::Hi : LoHi::Lo,
            100 + i % 7,
            (200 + i) / 10.0, // 20.0, 20.1, ...
            Unit::Celsius,    std::uint8_t(i % 3)};
}

// The alarms of a channel after its n-th transition: a high alarm whose
// value tells the transitions apart.
QList<AlarmStatus> alarmsNumber(int channel, int n)
{
    const QDateTime start(QDate(2026, 12, 15), QTime(8, 0), QTimeZone(3600));
    AlarmStatus a;
    a.channel = channel;
    a.kind = AlarmKind::High;
    a.state = n % 2 ? AlarmState::ActiveAcknowledged : AlarmState::ActiveUnacknowledged;
    a.severity = AlarmSeverity::High;
    a.since = start.addSecs(n);
    a.value = 130 + n / 10.0;
    a.limit = 130;
    a.unit = Unit::Celsius;
    return {a};
}

QDateTime alarmTime(int n)
{
    return QDateTime(QDate(2026, 12, 15), QTime(8, 0), QTimeZone(3600)).addSecs(n);
}

// Whether `expected` appears in `received` in its order (duplicates, which
// QoS 1 allows, in between).
bool inOrder(const std::vector<QByteArray>& received, const std::vector<QByteArray>& expected)
{
    auto at = received.begin();
    for (const QByteArray& e : expected) {
        at = std::find(at, received.end(), e);
        if (at == received.end())
            return false;
        ++at;
    }
    return true;
}

// Marks each text the publisher asks it for: "[Publishing: 3 sent]".
class MarkingTranslator : public QTranslator
{
public:
    QString translate(const char* context, const char* source, const char* disambiguation,
                      int n) const override
    {
        Q_UNUSED(disambiguation);
        Q_UNUSED(n);
        if (qstrcmp(context, "kelvara::MqttPublisher") != 0)
            return {};
        return u'[' + QString::fromUtf8(source) + u']';
    }
    bool isEmpty() const override { return false; }
};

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
                    const std::vector<Sample>& expected, const QString& station,
                    const std::map<int, QString>& names = {})
{
    QSet<QByteArray> payloads;
    for (const auto& [topic, payload] : received)
        payloads.insert(payload);
    int missing = 0;
    QString first;
    for (const Sample& s : expected) {
        const auto name = names.find(s.channel);
        const QByteArray p =
            jsonPayload(s, station, name == names.end() ? QString() : name->second);
        if (!payloads.contains(p)) {
            if (missing++ == 0)
                first = QString::fromUtf8(p);
        }
    }
    return missing == 0 ? QString() : u"%1 missing, first %2"_s.arg(missing).arg(first);
}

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

Secret secret(std::string_view text)
{
    auto buffer = std::make_shared<SecretBuffer>();
    buffer->assign(text);
    return buffer;
}

// Certificates made by the openssl command for the tests: an authority and
// the broker's certificate for 127.0.0.1 it signed, and certificates that
// fail each check a client makes.
class Certificates
{
public:
    QString path(const char* name) const { return m_dir.filePath(QLatin1StringView(name)); }
    bool make()
    {
        const QString san = u"subjectAltName=IP:127.0.0.1,DNS:localhost"_s;
        return authority("ca") && authority("other-ca") &&
               openssl({u"req"_s, u"-newkey"_s, u"rsa:2048"_s, u"-nodes"_s, u"-subj"_s,
                        u"/CN=127.0.0.1"_s, u"-keyout"_s, u"server.key"_s, u"-out"_s,
                        u"server.csr"_s}) &&
               signedByCa("server.pem", u"2"_s, san) &&
               signedByCa("other-host.pem", u"2"_s, u"subjectAltName=DNS:broker.example"_s) &&
               // Valid until a day before it was made.
               signedByCa("expired.pem", u"-1"_s, san) &&
               openssl({u"req"_s, u"-x509"_s, u"-key"_s, u"server.key"_s, u"-days"_s, u"2"_s,
                        u"-subj"_s, u"/CN=127.0.0.1"_s, u"-addext"_s, san, u"-out"_s,
                        u"self-signed.pem"_s});
    }

private:
    QTemporaryDir m_dir;
    bool openssl(const QStringList& args) const
    {
        QProcess p;
        p.setWorkingDirectory(m_dir.path());
        p.start(u"openssl"_s, args);
        return p.waitForFinished(waitMs(30000)) && p.exitStatus() == QProcess::NormalExit &&
               p.exitCode() == 0;
    }
    bool authority(const char* name) const
    {
        const QString n = QLatin1StringView(name);
        return openssl({u"req"_s, u"-x509"_s, u"-newkey"_s, u"rsa:2048"_s, u"-nodes"_s, u"-days"_s,
                        u"2"_s, u"-subj"_s, u"/CN=Kelvara test "_s + n, u"-keyout"_s, n + u".key"_s,
                        u"-out"_s, n + u".pem"_s});
    }
    bool signedByCa(const char* out, const QString& days, const QString& extension) const
    {
        QFile ext(path("ext.cnf"));
        if (!ext.open(QIODevice::WriteOnly) || ext.write(extension.toUtf8() + '\n') < 0)
            return false;
        ext.close();
        return openssl({u"x509"_s, u"-req"_s, u"-in"_s, u"server.csr"_s, u"-CA"_s, u"ca.pem"_s,
                        u"-CAkey"_s, u"ca.key"_s, u"-CAcreateserial"_s, u"-days"_s, days,
                        u"-extfile"_s, u"ext.cnf"_s, u"-out"_s, QLatin1StringView(out)});
    }
};

QByteArray tlsBrokerConfig(const Certificates& certificates, const char* serverCertificate)
{
    return "cafile " + QFile::encodeName(certificates.path("ca.pem")) + "\ncertfile " +
           QFile::encodeName(certificates.path(serverCertificate)) + "\nkeyfile " +
           QFile::encodeName(certificates.path("server.key"));
}

} // namespace

class TestPublish : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void payloads_data()
    {
        QTest::addColumn<Sample>("sample");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QByteArray>("influx");
        const QDateTime t(QDate(2026, 12, 15), QTime(8, 14, 39), QTimeZone(3600));
        QTest::newRow("reading")
            << Sample{t,   3,     kelvara::ThermocoupleType::K, kelvara::LoHi::Hi,
                      130, 134.5, kelvara::Unit::Celsius,       0}
            << QString()
            << QByteArray(
                   "{\"time\":\"2026-12-15T08:14:39.000+01:00\",\"station\":\"lab-3\","
                   "\"channel\":3,\"name\":null,\"type\":\"K\",\"lo_hi\":\"Hi\",\"set_point\":130,"
                   "\"temperature\":134.5,\"unit\":\"C\",\"status\":0}")
            << QByteArray("kelvara,station=lab-3,channel=3,type=K,lo_hi=Hi,unit=C "
                          "set_point=130,temperature=134.5,status=0i 1797318879000000000");
        QTest::newRow("no numbers, west of UTC")
            << Sample{QDateTime(QDate(2026, 7, 1), QTime(23, 59, 59, 250), QTimeZone(-9000)),
                      10,
                      kelvara::ThermocoupleType::T,
                      kelvara::LoHi::Lo,
                      std::nullopt,
                      std::nullopt,
                      kelvara::Unit::Fahrenheit,
                      5}
            << QString()
            << QByteArray("{\"time\":\"2026-07-01T23:59:59.250-02:30\",\"station\":\"lab-3\","
                          "\"channel\":10,\"name\":null,\"type\":\"T\",\"lo_hi\":\"Lo\",\"set_"
                          "point\":null,"
                          "\"temperature\":null,\"unit\":\"F\",\"status\":5}")
            << QByteArray("kelvara,station=lab-3,channel=10,type=T,lo_hi=Lo,unit=F "
                          "status=5i 1782959399250000000");
        QTest::newRow("negative")
            << Sample{t, 1, ThermocoupleType::E, LoHi::Lo, -5, -0.5, Unit::Celsius, 1} << QString()
            << QByteArray(
                   "{\"time\":\"2026-12-15T08:14:39.000+01:00\",\"station\":\"lab-3\","
                   "\"channel\":1,\"name\":null,\"type\":\"E\",\"lo_hi\":\"Lo\",\"set_point\":-5,"
                   "\"temperature\":-0.5,\"unit\":\"C\",\"status\":1}")
            << QByteArray("kelvara,station=lab-3,channel=1,type=E,lo_hi=Lo,unit=C "
                          "set_point=-5,temperature=-0.5,status=1i 1797318879000000000");
        QTest::newRow("named channel")
            << Sample{t, 3, ThermocoupleType::K, LoHi::Hi, 130, 134.5, Unit::Celsius, 0}
            << u"oven \"inlet\", 2"_s
            << QByteArray("{\"time\":\"2026-12-15T08:14:39.000+01:00\",\"station\":\"lab-3\","
                          "\"channel\":3,\"name\":\"oven \\\"inlet\\\", 2\",\"type\":\"K\","
                          "\"lo_hi\":\"Hi\",\"set_point\":130,\"temperature\":134.5,\"unit\":\"C\","
                          "\"status\":0}")
            << QByteArray("kelvara,station=lab-3,channel=3,name=oven\\ \"inlet\"\\,\\ 2,type=K,"
                          "lo_hi=Hi,unit=C set_point=130,temperature=134.5,status=0i "
                          "1797318879000000000");
    }
    // The bytes of a message, under a decimal-comma locale.
    void payloads()
    {
        QFETCH(Sample, sample);
        QFETCH(QString, name);
        QFETCH(QByteArray, json);
        QFETCH(QByteArray, influx);
        const char* old = std::setlocale(LC_ALL, nullptr);
        const std::string saved = old ? old : "C";
        std::setlocale(LC_ALL, "fi_FI.UTF-8");
        QLocale::setDefault(QLocale(QLocale::Finnish, QLocale::Finland));
        const QByteArray gotJson = jsonPayload(sample, u"lab-3"_s, name);
        const QByteArray gotInflux = influxPayload(sample, u"lab-3"_s, name);
        QLocale::setDefault(QLocale::c());
        std::setlocale(LC_ALL, saved.c_str());
        QCOMPARE(gotJson, json);
        QCOMPARE(gotInflux, influx);
    }

    void urls_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("shown"); // empty: refused
        QTest::addColumn<QString>("why");   // what the refusal says
        QTest::newRow("plain") << u"mqtt://broker.lab/kelvara"_s
                               << u"mqtt://broker.lab:1883/kelvara"_s << QString();
        QTest::newRow("port, deep prefix") << u"mqtt://10.0.0.5:1999/site/hall-2/"_s
                                           << u"mqtt://10.0.0.5:1999/site/hall-2"_s << QString();
        QTest::newRow("tls") << u"mqtts://broker.lab/lab"_s << u"mqtts://broker.lab:8883/lab"_s
                             << QString();
        QTest::newRow("percent-encoded prefix")
            << u"mqtt://broker.lab/hall%202/%C3%A4"_s << u"mqtt://broker.lab:1883/hall 2/ä"_s
            << QString();
        QTest::newRow("password in it")
            << u"mqtt://me:secret@broker.lab/lab"_s << QString() << u"--mqtt-user"_s;
        QTest::newRow("user in it")
            << u"mqtt://me@broker.lab/lab"_s << QString() << u"--mqtt-user"_s;
        QTest::newRow("no prefix") << u"mqtt://broker.lab"_s << QString() << u"topic prefix"_s;
        QTest::newRow("wildcard #") << u"mqtt://broker.lab/lab/#"_s << QString() << u"\"#\""_s;
        QTest::newRow("wildcard +")
            << u"mqtt://broker.lab/lab/+/x"_s << QString() << u"wildcard \"+\""_s;
        QTest::newRow("encoded wildcard")
            << u"mqtt://broker.lab/lab%2B"_s << QString() << u"wildcard \"+\""_s;
        QTest::newRow("empty level") << u"mqtt://broker.lab/a//b"_s << QString() << u"//"_s;
        QTest::newRow("NUL") << u"mqtt://broker.lab/lab%00x"_s << QString() << u"U+0000"_s;
        QTest::newRow("line break") << u"mqtt://broker.lab/lab%0Ax"_s << QString() << u"U+000A"_s;
        QTest::newRow("C1 control") << u"mqtt://broker.lab/lab%C2%85"_s << QString() << u"U+0085"_s;
        QTest::newRow("noncharacter")
            << u"mqtt://broker.lab/lab%EF%BF%BF"_s << QString() << u"U+FFFF"_s;
        QTest::newRow("not UTF-8") << u"mqtt://broker.lab/lab%FF"_s << QString() << u"UTF-8"_s;
        QTest::newRow("broker's own") << u"mqtt://broker.lab/$SYS/x"_s << QString() << u"\"$\""_s;
        QTest::newRow("encoded $") << u"mqtt://broker.lab/%24lab"_s << QString() << u"\"$\""_s;
        QTest::newRow("longest") << u"mqtt://broker.lab/"_s + QString(65535, u'x')
                                 << u"mqtt://broker.lab:1883/"_s + QString(65535, u'x')
                                 << QString();
        QTest::newRow("too long") << u"mqtt://broker.lab/"_s + QString(65536, u'x') << QString()
                                  << u"65,535 bytes"_s;
        QTest::newRow("port 0") << u"mqtt://broker.lab:0/lab"_s << QString() << u"not 0"_s;
        QTest::newRow("other scheme") << u"http://broker.lab/lab"_s << QString() << u"mqtt://"_s;
        QTest::newRow("no host") << u"lab"_s << QString() << u"mqtt://"_s;
    }
    void urls()
    {
        QFETCH(QString, url);
        QFETCH(QString, shown);
        QFETCH(QString, why);
        QString error;
        const auto target = parseMqttUrl(url, &error);
        QVERIFY2(target.has_value() == !shown.isEmpty(), qPrintable(error));
        if (target) {
            QCOMPARE(target->displayUrl(), shown);
        } else {
            QVERIFY2(error.contains(why), qPrintable(error));
            QVERIFY(!error.contains(u"secret"_s));
        }
    }

    // Station names that the broker, the MQTT client or the line protocol
    // cannot take are refused before connecting, the character named.
    void stationNames_data()
    {
        QTest::addColumn<QString>("station");
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("why"); // empty: taken
        QTest::newRow("plain") << u"lab-3"_s << u"json"_s << QString();
        QTest::newRow("beyond the BMP") << u"lab-\U0001F321"_s << u"json"_s << QString();
        QTest::newRow("backslash, influx") << u"C:\\lab"_s << u"influx"_s << QString();
        QTest::newRow("trailing backslash, json") << u"lab\\"_s << u"json"_s << QString();
        QTest::newRow("slash") << u"a/b"_s << u"json"_s << u"\"/\""_s;
        QTest::newRow("plus") << u"a+b"_s << u"json"_s << u"\"+\""_s;
        QTest::newRow("hash") << u"a#"_s << u"json"_s << u"\"#\""_s;
        QTest::newRow("NUL") << u"a"_s + QChar(u'\0') << u"json"_s << u"U+0000"_s;
        QTest::newRow("line break") << u"a\nb"_s << u"json"_s << u"U+000A"_s;
        QTest::newRow("DEL") << u"a\x7f"_s << u"json"_s << u"U+007F"_s;
        QTest::newRow("C1 control") << u"a\u0085"_s << u"json"_s << u"U+0085"_s;
        QTest::newRow("U+FFFF") << u"a\uffff"_s << u"json"_s << u"U+FFFF"_s;
        QTest::newRow("U+FDD0") << u"a\ufdd0"_s << u"json"_s << u"U+FDD0"_s;
        QTest::newRow("U+1FFFE") << u"a\U0001FFFE"_s << u"json"_s << u"U+1FFFE"_s;
        QTest::newRow("half a pair")
            << u"a"_s + QChar(char16_t(0xd800)) << u"json"_s << u"U+D800"_s;
        QTest::newRow("not UTF-8") << u"a\ufffd"_s << u"json"_s << u"UTF-8"_s;
        QTest::newRow("too long") << QString(129, u'x') << u"json"_s << u"128"_s;
        QTest::newRow("trailing backslash, influx") << u"lab\\"_s << u"influx"_s << u"\"\\\""_s;
        QTest::newRow("backslash before comma") << u"a\\,b"_s << u"influx"_s << u"before \",\""_s;
        QTest::newRow("backslash before space") << u"a\\ b"_s << u"influx"_s << u"before a space"_s;
    }
    void stationNames()
    {
        QFETCH(QString, station);
        QFETCH(QString, format);
        QFETCH(QString, why);
        QString error;
        const auto settings = mqttSettingsFrom(
            {u"mqtt://127.0.0.1:9/lab"_s, station, format, {}, {}, {}, {}, {}}, &error);
        QVERIFY2(settings.has_value() == why.isEmpty(), qPrintable(error));
        if (settings)
            QCOMPARE(settings->station, station);
        else
            QVERIFY2(error.startsWith(u"the station name"_s) && error.contains(why),
                     qPrintable(error));
    }

    // The whole topic, prefix and station together, within the broker's limit.
    void topicLength()
    {
        QString error;
        const QString station = QString(MaxStationNameLength, u's');
        const qsizetype fits = MaxTopicBytes - station.size() - qsizetype(sizeof "//10" - 1);
        const auto url = [](qsizetype length) {
            return u"mqtt://127.0.0.1:9/"_s + QString(length, u'p');
        };
        QVERIFY2(mqttSettingsFrom({url(fits), station, {}, {}, {}, {}, {}, {}}, &error),
                 qPrintable(error));
        QVERIFY(!mqttSettingsFrom({url(fits + 1), station, {}, {}, {}, {}, {}, {}}, &error));
        QVERIFY2(error.contains(u"65,535 bytes"_s), qPrintable(error));
    }

    // The line protocol reference's own examples, and what it cannot write.
    void influxEscaping_data()
    {
        QTest::addColumn<InfluxPart>("part");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("written"); // null: cannot be written
        QTest::newRow("measurement with spaces and quotes")
            << InfluxPart::Measurement
            << QByteArray("\"measurement with quo\u26a1\ufe0fes and emoji\"")
            << QByteArray("\"measurement\\ with\\ quo\u26a1\ufe0fes\\ and\\ emoji\"");
        QTest::newRow("measurement with a comma")
            << InfluxPart::Measurement << QByteArray("wea,ther") << QByteArray("wea\\,ther");
        QTest::newRow("measurement keeps equals signs")
            << InfluxPart::Measurement << QByteArray("wea=ther") << QByteArray("wea=ther");
        QTest::newRow("tag key with spaces")
            << InfluxPart::TagKey << QByteArray("tag key with sp\U0001F680ces")
            << QByteArray("tag\\ key\\ with\\ sp\U0001F680ces");
        QTest::newRow("tag value with commas and quotes")
            << InfluxPart::TagValue << QByteArray("tag,value,with\"commas\"")
            << QByteArray("tag\\,value\\,with\"commas\"");
        QTest::newRow("tag value with a comma")
            << InfluxPart::TagValue << QByteArray("us,midwest") << QByteArray("us\\,midwest");
        QTest::newRow("field key with an equals sign")
            << InfluxPart::FieldKey << QByteArray("temp=rature") << QByteArray("temp\\=rature");
        QTest::newRow("field key with a backslash")
            << InfluxPart::FieldKey << QByteArray("field_k\\ey") << QByteArray("field_k\\ey");
        QTest::newRow("string field with quotes")
            << InfluxPart::FieldString
            << QByteArray("string field value, only \" need be esc\U0001F36Dped")
            << QByteArray("string field value, only \\\" need be esc\U0001F36Dped");
        QTest::newRow("string field with a backslash")
            << InfluxPart::FieldString << QByteArray("too hot\\cold")
            << QByteArray("too hot\\\\cold");
        QTest::newRow("string field ending in a backslash")
            << InfluxPart::FieldString << QByteArray("C:\\") << QByteArray("C:\\\\");
        QTest::newRow("tag value with a backslash")
            << InfluxPart::TagValue << QByteArray("C:\\lab") << QByteArray("C:\\lab");
        QTest::newRow("tag value ending in a backslash")
            << InfluxPart::TagValue << QByteArray("lab\\") << QByteArray();
        QTest::newRow("tag value, backslash before a space")
            << InfluxPart::TagValue << QByteArray("a\\ b") << QByteArray();
        QTest::newRow("tag value with a line break")
            << InfluxPart::TagValue << QByteArray("a\nb") << QByteArray();
        QTest::newRow("string field with a line break")
            << InfluxPart::FieldString << QByteArray("a\nb") << QByteArray();
    }
    void influxEscaping()
    {
        QFETCH(InfluxPart, part);
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, written);
        const auto got = influxEscaped(part, std::string_view(text.constData(), text.size()));
        QCOMPARE(got.has_value(), !written.isNull());
        if (got)
            QCOMPARE(*got, written);
    }

    // The station as a tag of every line: stored as it was given.
    void influxStation_data()
    {
        QTest::addColumn<QString>("station");
        QTest::addColumn<QByteArray>("tag");
        QTest::newRow("backslash") << u"C:\\lab"_s << QByteArray("station=C:\\lab,");
        QTest::newRow("space, comma, equals sign")
            << u"hall 2,a=b"_s << QByteArray("station=hall\\ 2\\,a\\=b,");
        QTest::newRow("quotes") << u"\"lab\""_s << QByteArray("station=\"lab\",");
    }
    void influxStation()
    {
        QFETCH(QString, station);
        QFETCH(QByteArray, tag);
        const QByteArray line = influxPayload(sampleNumber(1), station);
        QVERIFY2(line.startsWith("kelvara," + tag + "channel=2,"), line.constData());
    }

    void alarmPayloads_data()
    {
        QTest::addColumn<QList<AlarmStatus>>("alarms");
        QTest::addColumn<QByteArray>("json");
        const QDateTime t(QDate(2026, 12, 15), QTime(8, 14, 39), QTimeZone(3600));
        QTest::newRow("all normal")
            << QList<AlarmStatus>()
            << QByteArray("{\"time\":\"2026-12-15T08:14:39.000+01:00\",\"station\":\"lab-3\","
                          "\"channel\":3,\"state\":\"normal\",\"alarms\":[]}");
        AlarmStatus high{3,
                         AlarmKind::High,
                         AlarmState::ActiveAcknowledged,
                         AlarmSeverity::High,
                         t.addSecs(-60),
                         134.5,
                         130.25,
                         Unit::Celsius,
                         {}};
        AlarmStatus rate{3,
                         AlarmKind::RateUp,
                         AlarmState::ActiveUnacknowledged,
                         AlarmSeverity::Critical,
                         t,
                         -0.5,
                         12,
                         Unit::Fahrenheit,
                         {}};
        QTest::newRow("two, the unacknowledged one counts")
            << QList<AlarmStatus>{high, rate}
            << QByteArray(
                   "{\"time\":\"2026-12-15T08:14:39.000+01:00\",\"station\":\"lab-3\","
                   "\"channel\":3,\"state\":\"active_unacknowledged\",\"alarms\":["
                   "{\"kind\":\"high\",\"state\":\"active_acknowledged\",\"severity\":\"high\","
                   "\"since\":\"2026-12-15T08:13:39.000+01:00\",\"value\":134.5,"
                   "\"limit\":130.25,\"unit\":\"C\"},"
                   "{\"kind\":\"rate_up\",\"state\":\"active_unacknowledged\","
                   "\"severity\":\"critical\",\"since\":\"2026-12-15T08:14:39.000+01:00\","
                   "\"value\":-0.5,\"limit\":12,\"unit\":\"F\"}]}");
        AlarmStatus fault{3,
                          AlarmKind::SensorFault,
                          AlarmState::Shelved,
                          AlarmSeverity::Low,
                          t,
                          std::nullopt,
                          std::nullopt,
                          std::nullopt,
                          t.addSecs(3600)};
        AlarmStatus cleared = high;
        cleared.state = AlarmState::ClearedUnacknowledged;
        QTest::newRow("shelved, no numbers; cleared counts more")
            << QList<AlarmStatus>{fault, cleared}
            << QByteArray(
                   "{\"time\":\"2026-12-15T08:14:39.000+01:00\",\"station\":\"lab-3\","
                   "\"channel\":3,\"state\":\"cleared_unacknowledged\",\"alarms\":["
                   "{\"kind\":\"sensor_fault\",\"state\":\"shelved\",\"severity\":\"low\","
                   "\"since\":\"2026-12-15T08:14:39.000+01:00\",\"value\":null,"
                   "\"limit\":null,\"unit\":null,"
                   "\"shelved_until\":\"2026-12-15T09:14:39.000+01:00\"},"
                   "{\"kind\":\"high\",\"state\":\"cleared_unacknowledged\",\"severity\":\"high\","
                   "\"since\":\"2026-12-15T08:13:39.000+01:00\",\"value\":134.5,"
                   "\"limit\":130.25,\"unit\":\"C\"}]}");
        QTest::newRow("active counts more than cleared")
            << QList<AlarmStatus>{cleared, high}
            << QByteArray(
                   "{\"time\":\"2026-12-15T08:14:39.000+01:00\",\"station\":\"lab-3\","
                   "\"channel\":3,\"state\":\"active_acknowledged\",\"alarms\":["
                   "{\"kind\":\"high\",\"state\":\"cleared_unacknowledged\",\"severity\":\"high\","
                   "\"since\":\"2026-12-15T08:13:39.000+01:00\",\"value\":134.5,"
                   "\"limit\":130.25,\"unit\":\"C\"},"
                   "{\"kind\":\"high\",\"state\":\"active_acknowledged\",\"severity\":\"high\","
                   "\"since\":\"2026-12-15T08:13:39.000+01:00\",\"value\":134.5,"
                   "\"limit\":130.25,\"unit\":\"C\"}]}");
    }
    // The bytes of an alarm message, under a decimal-comma locale.
    void alarmPayloads()
    {
        QFETCH(QList<AlarmStatus>, alarms);
        QFETCH(QByteArray, json);
        const char* old = std::setlocale(LC_ALL, nullptr);
        const std::string saved = old ? old : "C";
        std::setlocale(LC_ALL, "fi_FI.UTF-8");
        QLocale::setDefault(QLocale(QLocale::Finnish, QLocale::Finland));
        const QDateTime t(QDate(2026, 12, 15), QTime(8, 14, 39), QTimeZone(3600));
        const QByteArray got = mqttAlarmPayload(3, alarms, t, u"lab-3"_s);
        QLocale::setDefault(QLocale::c());
        std::setlocale(LC_ALL, saved.c_str());
        QCOMPARE(got, json);
        QVERIFY(QJsonDocument::fromJson(got).isObject());
        MqttTarget target;
        target.prefix = u"site/lab"_s;
        QCOMPARE(mqttAlarmTopic(target, u"lab-3"_s, 3), QByteArray("site/lab/lab-3/3/alarm"));
    }

    // A subscriber that comes after the alarms changed has the channel's
    // latest state from the broker at once, and still after the broker
    // was restarted.
    void alarmStateRetained()
    {
        Broker broker;
        QVERIFY(broker.start());
        {
            Publishing publishing(nullptr, settingsFor(broker));
            QTRY_COMPARE_WITH_TIMEOUT(publishing.state(), MqttPublisher::State::Connected,
                                      waitMs(10000));
            for (int n = 0; n < 3; ++n)
                publishing.publishAlarms(4, alarmsNumber(4, n), alarmTime(n));
            publishing.publishAlarms(7, alarmsNumber(7, 9), alarmTime(9));
            // Sent after the alarms on the same connection: once the broker
            // acknowledged it, it has them.
            publishing.takeSample(sampleNumber(0));
            QVERIFY(publishing.waitForAcknowledged(1, waitMs(10000)));
        }
        const QByteArray latest = mqttAlarmPayload(4, alarmsNumber(4, 2), alarmTime(2), u"lab-3"_s);
        const QByteArray other = mqttAlarmPayload(7, alarmsNumber(7, 9), alarmTime(9), u"lab-3"_s);
        const auto check = [&] {
            Subscriber subscriber(broker.port(), "lab/lab-3/+/alarm");
            QTRY_VERIFY_WITH_TIMEOUT(subscriber.subscribed(), waitMs(10000));
            QTRY_COMPARE_WITH_TIMEOUT(subscriber.count(), qsizetype(2), waitMs(10000));
            std::map<QByteArray, QByteArray> byTopic;
            for (const auto& [topic, payload] : subscriber.messages())
                byTopic[topic] = payload;
            QCOMPARE(byTopic["lab/lab-3/4/alarm"], latest);
            QCOMPARE(byTopic["lab/lab-3/7/alarm"], other);
        };
        check();
        if (QTest::currentTestFailed())
            return;
        broker.stop();
        QVERIFY(broker.start());
        check();
    }

    // The broker away while alarms change: every transition reaches a
    // subscriber when it is back, in order, and the last one is retained.
    void alarmsThroughOutage()
    {
        Broker broker;
        QVERIFY(broker.start());
        Subscriber subscriber(broker.port(), "lab/lab-3/+/alarm");
        QTRY_VERIFY_WITH_TIMEOUT(subscriber.subscribed(), waitMs(10000));
        Publishing publishing(nullptr, settingsFor(broker));
        QTRY_COMPARE_WITH_TIMEOUT(publishing.state(), MqttPublisher::State::Connected,
                                  waitMs(10000));
        std::vector<QByteArray> expected;
        const auto transition = [&](int channel, int n) {
            publishing.publishAlarms(channel, alarmsNumber(channel, n), alarmTime(n));
            expected.push_back(
                mqttAlarmPayload(channel, alarmsNumber(channel, n), alarmTime(n), u"lab-3"_s));
        };
        transition(2, 0);
        QTRY_COMPARE_WITH_TIMEOUT(subscriber.count(), qsizetype(1), waitMs(10000));
        broker.stop();
        QTRY_VERIFY_WITH_TIMEOUT(publishing.state() != MqttPublisher::State::Connected,
                                 waitMs(10000));
        for (int n = 1; n <= 8; ++n)
            transition(n % 3 ? 2 : 5, n);
        publishing.publishAlarms(5, {}, alarmTime(9)); // all normal again
        expected.push_back(mqttAlarmPayload(5, {}, alarmTime(9), u"lab-3"_s));
        // A sample after them, handed over the same way: once the status
        // counts it as waiting, the alarms wait with it.
        publishing.takeSample(sampleNumber(0));
        QTRY_VERIFY2_WITH_TIMEOUT(publishing.summary() == u"Publishing: broker away, 1 waiting"_s,
                                  qPrintable(publishing.summary()), waitMs(10000));
        QVERIFY(broker.start());
        const auto payloads = [&] {
            std::vector<QByteArray> out;
            for (const auto& [topic, payload] : subscriber.messages())
                out.push_back(payload);
            return out;
        };
        QTRY_VERIFY_WITH_TIMEOUT(inOrder(payloads(), expected), waitMs(30000));
        // Each topic ends with the channel's latest state.
        std::map<QByteArray, QByteArray> last;
        for (const auto& [topic, payload] : subscriber.messages())
            last[topic] = payload;
        QCOMPARE(last["lab/lab-3/2/alarm"], expected[8]);
        QCOMPARE(last["lab/lab-3/5/alarm"], expected.back());
    }

    // Too many alarm messages for the broker that is away: the oldest go,
    // but never a channel's latest, and what is left still arrives in order.
    void alarmQueueBounded()
    {
        Broker broker;
        QVERIFY(broker.start());
        {
            // A session the broker keeps while both are away.
            Subscriber early(broker.port(), "lab/lab-3/+/alarm");
            QTRY_VERIFY_WITH_TIMEOUT(early.subscribed(), waitMs(10000));
        }
        broker.stop();
        Publishing publishing(nullptr, settingsFor(broker));
        publishing.publishAlarms(1, alarmsNumber(1, 0), alarmTime(0));
        const int count = int(MaxWaitingAlarmMessages) + 50;
        std::vector<QByteArray> channel6;
        for (int n = 1; n <= count; ++n) {
            publishing.publishAlarms(6, alarmsNumber(6, n), alarmTime(n));
            channel6.push_back(mqttAlarmPayload(6, alarmsNumber(6, n), alarmTime(n), u"lab-3"_s));
        }
        // The status says how many went, at once.
        const QString dropped =
            u"(%1 alarm messages dropped)"_s.arg(count + 1 - MaxWaitingAlarmMessages);
        QTRY_VERIFY2_WITH_TIMEOUT(publishing.summary().endsWith(dropped),
                                  qPrintable(publishing.summary()), waitMs(10000));
        QCOMPARE(publishing.state(), MqttPublisher::State::Connecting);
        QVERIFY(broker.start());
        Subscriber subscriber(broker.port(), "lab/lab-3/+/alarm");
        QTRY_VERIFY_WITH_TIMEOUT(subscriber.subscribed() && !subscriber.messages().empty() &&
                                     subscriber.messages().back().second == channel6.back(),
                                 waitMs(30000));
        // One more, after all of them and after the subscription: once it
        // is here, nothing sent before it (the retained copies the
        // subscription brings included) is still on its way.
        const QByteArray last = mqttAlarmPayload(9, alarmsNumber(9, 0), alarmTime(0), u"lab-3"_s);
        publishing.publishAlarms(9, alarmsNumber(9, 0), alarmTime(0));
        QTRY_VERIFY_WITH_TIMEOUT(subscriber.messages().back().second == last, waitMs(10000));
        std::vector<QByteArray> received6;
        bool channel1 = false;
        for (const auto& [topic, payload] : subscriber.messages()) {
            if (topic == "lab/lab-3/6/alarm")
                received6.push_back(payload);
            else if (topic == "lab/lab-3/1/alarm")
                channel1 =
                    payload == mqttAlarmPayload(1, alarmsNumber(1, 0), alarmTime(0), u"lab-3"_s);
        }
        QVERIFY(channel1);
        // The retained copy may come once more when the subscription is
        // renewed.
        received6.erase(std::unique(received6.begin(), received6.end()), received6.end());
        QCOMPARE(qsizetype(received6.size()), MaxWaitingAlarmMessages - 1);
        // The newest ones, in order.
        QVERIFY(received6 == std::vector<QByteArray>(channel6.end() - qsizetype(received6.size()),
                                                     channel6.end()));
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

    // The status line goes through the translators installed, piece by
    // piece.
    void summaryTranslatable()
    {
        MarkingTranslator translator;
        QVERIFY(QCoreApplication::installTranslator(&translator));
        const auto remove = qScopeGuard([&] { QCoreApplication::removeTranslator(&translator); });
        auto queue = std::make_unique<MemoryPublishQueue>(1);
        queue->add(sampleNumber(0));
        queue->add(sampleNumber(1));
        MqttSettings settings;
        settings.target.host = u"127.0.0.1"_s;
        settings.target.port = 9; // nobody there
        settings.target.prefix = u"lab"_s;
        MqttPublisher publisher(settings, std::move(queue));
        QCOMPARE(publisher.summary(),
                 u"[Publishing: broker away, 1 waiting][ (%1)]"_s.arg(u"[1 dropped]"_s));
    }

    // Every sample reaches a subscriber once acknowledged, in order per
    // channel, each as it was taken.
    void everySampleArrivesInOrder()
    {
        Broker broker;
        QVERIFY(broker.start());
        Subscriber subscriber(broker.port(), "lab/#");
        QTRY_VERIFY_WITH_TIMEOUT(subscriber.subscribed(), waitMs(10000));
        auto queue = std::make_unique<MemoryPublishQueue>();
        MemoryPublishQueue* samples = queue.get();
        MqttPublisher publisher(settingsFor(broker), std::move(queue));
        publisher.start();
        QTRY_COMPARE_WITH_TIMEOUT(publisher.state(), MqttPublisher::State::Connected,
                                  waitMs(10000));
        constexpr int Count = 3000;
        std::vector<Sample> sent;
        for (int i = 0; i < Count; ++i) {
            sent.push_back(sampleNumber(i));
            samples->add(sent.back());
            publisher.pump();
        }
        QTRY_COMPARE_WITH_TIMEOUT(publisher.acknowledgedCount(), qint64(Count), waitMs(20000));
        QCOMPARE(samples->waiting(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(subscriber.count(), qsizetype(Count), waitMs(10000));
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
        QTRY_VERIFY_WITH_TIMEOUT(subscriber.subscribed(), waitMs(10000));
        QTemporaryDir dir;
        Recorder recorder;
        QCOMPARE(recorder.start(dir.filePath(u"run.kelvara"_s), {}),
                 RecordingFile::OpenResult::Opened);
        Publishing publishing(&recorder, settingsFor(broker));
        QTRY_COMPARE_WITH_TIMEOUT(publishing.state(), MqttPublisher::State::Connected,
                                  waitMs(10000));

        std::vector<Sample> recorded;
        QSignalSpy written(&recorder, &Recorder::sampleDone);
        const auto record = [&](int count) {
            for (int i = 0; i < count; ++i) {
                recorded.push_back(sampleNumber(int(recorded.size())));
                recorder.record(recorded.back());
                // Written before the next is taken, as at the station's ticks.
                QVERIFY(written.wait(waitMs(10000)));
            }
        };
        record(200);
        QTRY_VERIFY_WITH_TIMEOUT(publishing.acknowledgedCount() > 0, waitMs(10000));
        broker.stop();
        QTRY_VERIFY_WITH_TIMEOUT(publishing.state() != MqttPublisher::State::Connected,
                                 waitMs(10000));
        record(200);
        // The status, from the publishing thread, counts what waits.
        const QRegularExpression away(u"^Publishing: broker away, ([0-9,]+) waiting$"_s);
        const auto waiting = [&] {
            const auto m = away.match(publishing.summary());
            return m.hasMatch() ? m.captured(1).remove(u',').toInt() : -1;
        };
        QTRY_VERIFY2_WITH_TIMEOUT(waiting() >= 200, qPrintable(publishing.summary()),
                                  waitMs(10000));
        record(100); // counted as they are recorded, not only when the state changes
        QTRY_VERIFY2_WITH_TIMEOUT(waiting() >= 300, qPrintable(publishing.summary()),
                                  waitMs(10000));
        QVERIFY(publishing.statusText().contains(u"127.0.0.1"_s));
        QVERIFY(broker.start());
        record(200);
        QTRY_COMPARE_WITH_TIMEOUT(recorder.samples(), qint64(recorded.size()), waitMs(10000));
        QTRY_VERIFY_WITH_TIMEOUT(missingFrom(subscriber.messages(), recorded, u"lab-3"_s).isEmpty(),
                                 waitMs(30000));
        QTRY_COMPARE_WITH_TIMEOUT(publishing.state(), MqttPublisher::State::Connected,
                                  waitMs(10000));
        QTRY_COMPARE_WITH_TIMEOUT(publishing.summary().startsWith(u"Publishing: "_s) &&
                                      publishing.summary().endsWith(u" sent"_s),
                                  true, waitMs(10000));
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
            QTRY_COMPARE_WITH_TIMEOUT(recorder.samples(), qint64(500), waitMs(10000));
            // It has tried the broker, which is not there, and sent nothing.
            QTRY_VERIFY2_WITH_TIMEOUT(!away.error().isEmpty(), "no attempt to connect",
                                      waitMs(10000));
            QCOMPARE(away.state(), MqttPublisher::State::Connecting);
            QCOMPARE(away.queue().waiting(), qint64(500));
        }
        QVERIFY(broker.start());
        Subscriber subscriber(broker.port(), "lab/#");
        QTRY_VERIFY_WITH_TIMEOUT(subscriber.subscribed(), waitMs(10000));
        Recorder recorder;
        QCOMPARE(recorder.start(path, {}), RecordingFile::OpenResult::Opened);
        MqttPublisher back(settingsFor(broker),
                           std::make_unique<RecordingPublishQueue>(path, u"t"_s, recorder));
        back.start();
        QTRY_COMPARE_WITH_TIMEOUT(back.queue().waiting(), 0, waitMs(20000));
        QTRY_COMPARE_WITH_TIMEOUT(subscriber.count(), qsizetype(500), waitMs(10000));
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
            bad.temperature = std::numeric_limits<double>::infinity();
            Sample channel99 = sampleNumber(3);
            channel99.channel = 99;
            QVERIFY(file.appendAll({sampleNumber(0), bad, sampleNumber(2), channel99}));
            QVERIFY(file.setPublishedUpTo(u"t"_s, 0));
            QVERIFY(file.endRun());
        }
        QVERIFY(broker.start());
        Subscriber subscriber(broker.port(), "lab/#");
        QTRY_VERIFY_WITH_TIMEOUT(subscriber.subscribed(), waitMs(10000));
        {
            Recorder recorder;
            QCOMPARE(recorder.start(path, {}), RecordingFile::OpenResult::Opened);
            MqttPublisher publisher(settingsFor(broker), std::make_unique<RecordingPublishQueue>(
                                                             path, u"t"_s, recorder));
            publisher.start();
            QTRY_COMPARE_WITH_TIMEOUT(subscriber.count(), qsizetype(2), waitMs(10000));
            QTRY_COMPARE_WITH_TIMEOUT(publisher.queue().waiting(), qint64(0), waitMs(10000));
            // One more message once every sample is acknowledged: when it is
            // here, nothing sent before it is still on its way.
            publisher.addAlarmMessage(1, "lab/end", "end");
            QTRY_VERIFY_WITH_TIMEOUT(subscriber.messages().back().first == "lab/end",
                                     waitMs(10000));
            QCOMPARE(subscriber.count(), qsizetype(3));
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
        settings.password = secret("wrong-password");
        auto queue = std::make_unique<MemoryPublishQueue>();
        queue->add(sampleNumber(1));
        MqttPublisher publisher(settings, std::move(queue));
        publisher.start();
        QTRY_COMPARE_WITH_TIMEOUT(publisher.state(), MqttPublisher::State::Refused, waitMs(10000));
        QVERIFY2(publisher.error().contains(u"not authorised"_s), qPrintable(publisher.error()));
        QVERIFY(!publisher.statusText().contains(u"password"_s));
        QCOMPARE(publisher.queue().waiting(), 1);

        settings.password = secret("right-password");
        auto again = std::make_unique<MemoryPublishQueue>();
        again->add(sampleNumber(1));
        MqttPublisher right(settings, std::move(again));
        right.start();
        QTRY_COMPARE_WITH_TIMEOUT(right.acknowledgedCount(), 1, waitMs(10000));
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
        QTRY_VERIFY_WITH_TIMEOUT(subscriber.subscribed(), waitMs(10000));
        Simulator sim;
        QVERIFY(sim.start({}));
        const QString recording = dir.filePath(u"logged.kelvara"_s);
        // Channel 3 named: its messages carry the name.
        const QString channels = dir.filePath(u"channels.json"_s);
        {
            QFile file(channels);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(R"({"channels": [{"channel": 3, "name": "oven inlet"}]})");
        }
        QProcess logger;
        logger.start(tool("kelvara-logger"),
                     {u"--port"_s, sim.port, u"--record"_s, recording, u"--mqtt"_s,
                      u"mqtt://127.0.0.1:%1/lab"_s.arg(broker.port()), u"--station"_s, u"lab-3"_s,
                      u"--channels"_s, channels});
        QVERIFY(logger.waitForStarted(waitMs(30000)));
        // Two ticks of every channel: the first one's acknowledged by the end.
        QTRY_VERIFY_WITH_TIMEOUT(subscriber.count() >= 2 * ChannelCount, waitMs(15000));
        logger.terminate();
        QVERIFY(logger.waitForFinished(waitMs(10000)));
        QCOMPARE(logger.exitCode(), 0);
        const QByteArray events = logger.readAllStandardError();
        QVERIFY2(events.contains("publishing to mqtt://127.0.0.1:"), events.constData());

        RecordingFile file;
        QCOMPARE(file.open(recording, true), RecordingFile::OpenResult::Opened);
        const auto mark = file.publishedUpTo(u"mqtt://127.0.0.1:%1/lab lab-3"_s.arg(broker.port()));
        QVERIFY(mark);
        // The tick being sent at the end, at most: every channel of it.
        QVERIFY(file.lastSampleId() - *mark <= ChannelCount);
        std::vector<Sample> acknowledged;
        for (const auto& row : file.rowsAfterId(0, 1000)) {
            if (row.sample && row.id <= *mark)
                acknowledged.push_back(*row.sample);
        }
        QVERIFY(acknowledged.size() >= 3);
        QCOMPARE(
            missingFrom(subscriber.messages(), acknowledged, u"lab-3"_s, {{3, u"oven inlet"_s}}),
            QString());
    }

    // The logger ended while the broker was away: started again once it is
    // back, it sends what the first run recorded, oldest first.
    void loggerBacklogAfterRestart()
    {
        QTemporaryDir dir;
        Broker broker; // its port is known; it starts later
        Simulator sim;
        QVERIFY(sim.start({}));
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
            away.start(tool("kelvara-logger"), args);
            QVERIFY(away.waitForStarted(waitMs(30000)));
            QTRY_VERIFY_WITH_TIMEOUT(recordedCount() >= 3, waitMs(15000));
            away.terminate();
            QVERIFY(away.waitForFinished(waitMs(10000)));
            QCOMPARE(away.exitCode(), 0);
            QVERIFY(away.readAllStandardError().contains("waiting for the broker"));
        }
        std::vector<Sample> recorded;
        {
            RecordingFile file;
            QCOMPARE(file.open(recording, true), RecordingFile::OpenResult::Opened);
            for (const auto& row : file.rowsAfterId(0, 1000)) {
                if (row.sample)
                    recorded.push_back(*row.sample);
            }
        }
        QVERIFY(recorded.size() >= 3);

        QVERIFY(broker.start());
        Subscriber subscriber(broker.port(), "lab/#");
        QTRY_VERIFY_WITH_TIMEOUT(subscriber.subscribed(), waitMs(10000));
        QProcess back;
        back.start(tool("kelvara-logger"), args);
        QVERIFY(back.waitForStarted(waitMs(30000)));
        QTRY_VERIFY_WITH_TIMEOUT(missingFrom(subscriber.messages(), recorded, u"lab-3"_s).isEmpty(),
                                 waitMs(15000));
        QCOMPARE(subscriber.messages().front().second, jsonPayload(recorded.front(), u"lab-3"_s));
        back.terminate();
        QVERIFY(back.waitForFinished(waitMs(10000)));
        QCOMPARE(back.exitCode(), 0);
    }

    // The logger killed while its channels are in alarm, and started again:
    // the broker keeps what it retained until a channel's alarms have been
    // evaluated anew (never "normal" in between), and then has their state,
    // whatever it is.
    void alarmStateAfterRestart()
    {
        QTemporaryDir dir;
        Broker broker;
        QVERIFY(broker.start());
        Subscriber subscriber(broker.port(), "lab/lab-3/+/alarm");
        QTRY_VERIFY_WITH_TIMEOUT(subscriber.subscribed(), waitMs(10000));
        Simulator sim;
        QVERIFY(sim.start({}));
        const QString alarms = dir.filePath(u"alarms.json"_s);
        const QStringList args{u"--port"_s,    sim.port,
                               u"--record"_s,  dir.filePath(u"logged.kelvara"_s),
                               u"--alarms"_s,  alarms,
                               u"--mqtt"_s,    u"mqtt://127.0.0.1:%1/lab"_s.arg(broker.port()),
                               u"--station"_s, u"lab-3"_s};
        // The state in each alarm message received of a time from `since` on
        // (not one of a run before, late).
        const auto statesSince = [&subscriber](const QDateTime& since) {
            QStringList states;
            for (const auto& [topic, payload] : subscriber.messages()) {
                const QJsonObject message = QJsonDocument::fromJson(payload).object();
                const QDateTime time =
                    QDateTime::fromString(message.value(u"time"_s).toString(), Qt::ISODateWithMs);
                if (time >= since)
                    states.append(message.value(u"state"_s).toString());
            }
            return states;
        };
        // Runs the logger with every channel's high limit at `high` until the
        // broker has delivered a channel's state; `kill` ends it as a crash
        // does. Every message of the run says `state`.
        const auto run = [&](double high, const QString& state, bool kill) {
            QByteArray json = R"({"version":1,"channels":[)";
            for (int channel = 1; channel <= ChannelCount; ++channel) {
                if (channel > 1)
                    json += ',';
                json += R"({"channel":)" + QByteArray::number(channel) + R"(,"high":)" +
                        QByteArray::number(high) + '}';
            }
            json += "]}";
            QFile file(alarms);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(json) == json.size());
            file.close();
            const QDateTime start = QDateTime::currentDateTime();
            QProcess logger;
            logger.start(tool("kelvara-logger"), args);
            QVERIFY(logger.waitForStarted(waitMs(30000)));
            QTRY_VERIFY_WITH_TIMEOUT(!statesSince(start).isEmpty(), waitMs(20000));
            if (kill)
                logger.kill();
            else
                logger.terminate();
            QVERIFY(logger.waitForFinished(waitMs(10000)));
            const QStringList states = statesSince(start);
            QVERIFY2(states.count(state) == states.size(), qPrintable(states.join(u' ')));
        };
        run(-1000, u"active_unacknowledged"_s, true);
        if (QTest::currentTestFailed())
            return;
        run(-1000, u"active_unacknowledged"_s, true);
        if (QTest::currentTestFailed())
            return;
        // Back below the limits: the states the broker kept are put right.
        run(1e6, u"normal"_s, false);
    }

    void loggerWrongPassword()
    {
        QTemporaryDir dir;
        const QString passwords = passwordFile(dir);
        QVERIFY(!passwords.isEmpty());
        Broker broker("allow_anonymous false\npassword_file " + QFile::encodeName(passwords));
        QVERIFY(broker.start());
        Simulator sim;
        QVERIFY(sim.start({}));
        QProcess logger;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"KELVARA_MQTT_PASSWORD"_s, u"wrong-password"_s);
        logger.setProcessEnvironment(env);
        logger.start(tool("kelvara-logger"),
                     {u"--port"_s, sim.port, u"--no-record"_s, u"--csv"_s, u"-"_s, u"--mqtt"_s,
                      u"mqtt://127.0.0.1:%1/lab"_s.arg(broker.port()), u"--mqtt-user"_s, u"lab"_s});
        QVERIFY(logger.waitForStarted(waitMs(30000)));
        QByteArray events, lines;
        QTRY_VERIFY_WITH_TIMEOUT((events += logger.readAllStandardError(),
                                  lines += logger.readAllStandardOutput(),
                                  events.contains("refused") && lines.count('\n') >= 3),
                                 waitMs(15000));
        logger.terminate();
        QVERIFY(logger.waitForFinished(waitMs(10000)));
        QCOMPARE(logger.exitCode(), 0);
        events += logger.readAllStandardError();
        QVERIFY2(events.contains("not authorised"), events.constData());
        QVERIFY(!events.contains("wrong-password"));
    }

    // TLS with a certificate authority the test makes.
    void tls()
    {
        Certificates certificates;
        QVERIFY(certificates.make());
        const auto file = [&certificates](const char* name) { return certificates.path(name); };
        Broker broker(tlsBrokerConfig(certificates, "server.pem"));
        QVERIFY(broker.start());
        Subscriber subscriber(broker.port(), "lab/#", QFile::encodeName(file("ca.pem")));
        QTRY_VERIFY_WITH_TIMEOUT(subscriber.subscribed(), waitMs(10000));

        MqttSettings settings = settingsFor(broker);
        settings.target.tls = true;
        settings.caFile = file("ca.pem");
        auto queue = std::make_unique<MemoryPublishQueue>();
        queue->add(sampleNumber(7));
        MqttPublisher publisher(settings, std::move(queue));
        publisher.start();
        QTRY_COMPARE_WITH_TIMEOUT(publisher.acknowledgedCount(), 1, waitMs(10000));
        QTRY_COMPARE_WITH_TIMEOUT(subscriber.count(), 1, waitMs(10000));
        QCOMPARE(subscriber.messages().front().second, jsonPayload(sampleNumber(7), u"lab-3"_s));

        // A broker whose certificate no trusted authority signed is not
        // published to.
        settings.caFile.clear();
        auto unsent = std::make_unique<MemoryPublishQueue>();
        unsent->add(sampleNumber(8));
        MqttPublisher untrusting(settings, std::move(unsent));
        untrusting.start();
        QTRY_COMPARE_WITH_TIMEOUT(untrusting.state(), MqttPublisher::State::Refused, waitMs(10000));
        QCOMPARE(untrusting.acknowledgedCount(), 0);
        QCOMPARE(subscriber.count(), 1);
    }

    // A broker whose certificate fails a check: refused, and the status says
    // which check rather than that the broker is away.
    void tlsRefusals_data()
    {
        QTest::addColumn<QByteArray>("serverCertificate");
        QTest::addColumn<QByteArray>("trusted");
        QTest::addColumn<QString>("why"); // a pattern
        QTest::newRow("authority not trusted")
            << QByteArray("server.pem")
            << QByteArray("other-ca.pem")
            // The broker sends its authority along, or not.
            << u"^TLS: certificate verify failed \\((unable to get local issuer certificate|"
               "self.signed certificate in certificate chain)\\)$"_s;
        QTest::newRow("another host's")
            << QByteArray("other-host.pem") << QByteArray("ca.pem")
            << u"^TLS: host name verification failed.*127\\.0\\.0\\.1"_s;
        QTest::newRow("expired")
            << QByteArray("expired.pem") << QByteArray("ca.pem")
            << u"^TLS: certificate verify failed \\(certificate has expired\\)$"_s;
        QTest::newRow("self-signed")
            << QByteArray("self-signed.pem") << QByteArray("ca.pem")
            << u"^TLS: certificate verify failed \\(self.signed certificate\\)$"_s;
    }
    void tlsRefusals()
    {
        QFETCH(QByteArray, serverCertificate);
        QFETCH(QByteArray, trusted);
        QFETCH(QString, why);
        if (!m_certificates) {
            m_certificates = std::make_unique<Certificates>();
            QVERIFY(m_certificates->make());
        }
        Broker broker(tlsBrokerConfig(*m_certificates, serverCertificate.constData()));
        QVERIFY(broker.start());
        MqttSettings settings = settingsFor(broker);
        settings.target.tls = true;
        settings.caFile = m_certificates->path(trusted.constData());
        auto queue = std::make_unique<MemoryPublishQueue>();
        queue->add(sampleNumber(1));
        MqttPublisher publisher(settings, std::move(queue));
        publisher.start();
        QTRY_COMPARE_WITH_TIMEOUT(publisher.state(), MqttPublisher::State::Refused, waitMs(10000));
        QVERIFY2(QRegularExpression(why).match(publisher.error()).hasMatch(),
                 qPrintable(publisher.error()));
        QVERIFY2(!publisher.summary().contains(u"away"_s), qPrintable(publisher.summary()));
        QCOMPARE(publisher.acknowledgedCount(), 0);
    }

    // The password file: its first line, from a regular file only; a fifo
    // or a device is refused at once instead of waiting for a writer.
    void passwordFiles_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QByteArray>("password"); // null: refused
        QTest::newRow("one line") << u"file"_s << QByteArray("right-password\n")
                                  << QByteArray("right-password");
        QTest::newRow("CR LF, more lines")
            << u"file"_s << QByteArray("pa ss\r\nnext\n") << QByteArray("pa ss");
        QTest::newRow("no line end") << u"file"_s << QByteArray("word") << QByteArray("word");
        QTest::newRow("longest") << u"file"_s << QByteArray(4095, 'p') + '\n'
                                 << QByteArray(4095, 'p');
        QTest::newRow("too long") << u"file"_s << QByteArray(4096, 'p') << QByteArray();
        QTest::newRow("fifo") << u"fifo"_s << QByteArray() << QByteArray();
        QTest::newRow("device") << u"/dev/null"_s << QByteArray() << QByteArray();
        QTest::newRow("folder") << u"folder"_s << QByteArray() << QByteArray();
    }
    void passwordFiles()
    {
        QFETCH(QString, kind);
        QFETCH(QByteArray, content);
        QFETCH(QByteArray, password);
        QTemporaryDir dir;
        QString path = dir.filePath(u"password"_s);
        if (kind == u"file"_s) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write(content) == content.size());
        } else if (kind == u"fifo"_s) {
            QCOMPARE(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else if (kind == u"folder"_s) {
            path = dir.path();
        } else {
            path = kind;
        }
        Secret secret;
        QString error;
        const bool read = readMqttPassword(path, &secret, &error);
        QCOMPARE(read, !password.isNull());
        if (!read) {
            QVERIFY(!secret);
            QVERIFY2(error.contains(path), qPrintable(error));
            if (kind != u"file"_s)
                QVERIFY2(error.contains(u"not a regular file"_s), qPrintable(error));
            return;
        }
        QVERIFY(secret);
        QCOMPARE(QByteArray(secret->c_str()), password);
#ifdef Q_OS_LINUX
        // A password is held: no core dump of this process from now on.
        QVERIFY(isProcessOutOfDumps());
#endif
    }

    // The password's buffer is left out of core dumps and wiped when cleared.
    void secretBuffer()
    {
        SecretBuffer buffer;
        QVERIFY(buffer.isValid());
        QVERIFY(buffer.assign("right-password"));
        QCOMPARE(QByteArray(buffer.c_str()), QByteArray("right-password"));
#ifdef Q_OS_LINUX
        QVERIFY(buffer.isExcludedFromDumps());
        // The system's own account of the mapping: "dd", do not dump.
        QFile maps(u"/proc/self/smaps"_s);
        QVERIFY(maps.open(QIODevice::ReadOnly));
        const auto address = quintptr(buffer.c_str());
        bool inMapping = false;
        QByteArray flags;
        for (const QByteArray& line : maps.readAll().split('\n')) {
            // "7f01c000-7f01d000 rw-p ..." begins each mapping.
            const QList<QByteArray> range = line.left(line.indexOf(' ')).split('-');
            bool from = false, to = false;
            if (range.size() == 2) {
                const quintptr start = range[0].toULongLong(&from, 16);
                const quintptr end = range[1].toULongLong(&to, 16);
                if (from && to)
                    inMapping = start <= address && address < end;
            }
            if (inMapping && line.startsWith("VmFlags:")) {
                flags = line;
                break;
            }
        }
        QVERIFY2(flags.split(' ').contains("dd"), flags.constData());
#endif
        QVERIFY(!buffer.assign(std::string(SecretBuffer::Capacity + 1, 'x')));
        QCOMPARE(buffer.size(), SecretBuffer::Capacity);
        buffer.clear();
        const char* bytes = buffer.c_str();
        QVERIFY(
            std::all_of(bytes, bytes + SecretBuffer::Capacity + 1, [](char c) { return c == 0; }));
    }

private:
    std::unique_ptr<Certificates> m_certificates;
};

QTEST_GUILESS_MAIN(TestPublish)
#include "tst_publish.moc"
