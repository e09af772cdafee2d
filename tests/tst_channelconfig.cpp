// The channels' settings: the calibration's arithmetic, the JSON file and
// what it refuses.
#include "core/channelconfig.h"
#include "waits.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <future>
#include <thread>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace Qt::StringLiterals;
using namespace kelvara;

// Test data columns hold their values through Qt's meta-type system, so the two types that
// corrected_data() puts into columns are declared to it. The macro specialises a template of Qt's
// own, so it stands at global scope and spells out the namespace.
Q_DECLARE_METATYPE(kelvara::Calibration)
Q_DECLARE_METATYPE(kelvara::Unit)

namespace {

// Each point is a pair of reading and reference. The offset is left unset, because a calibration
// that holds both an offset and points is refused.
Calibration pointsAt(std::vector<CalibrationPoint> points, Unit unit = Unit::Celsius)
{
    Calibration c;
    c.points = std::move(points);
    c.unit = unit;
    return c;
}

// The counterpart of pointsAt(): an offset alone, in degrees of the given unit, and no points.
Calibration offsetOf(double offset, Unit unit = Unit::Celsius)
{
    Calibration c;
    c.offset = offset;
    c.unit = unit;
    return c;
}

// A configuration with every field set somewhere.
ChannelConfig fullConfig()
{
    // Channel 3 carries an offset and channel 7 carries points, since one calibration may not hold
    // both. The odd values have a purpose in the round trip: a name outside ASCII, readings with
    // fractions, a hidden channel and a unit other than the default.
    ChannelConfig config;
    ChannelSettings& three = config.channel(3);
    three.name = u"oven inlet"_s;
    three.colour = u"#d04010"_s;
    three.calibration = offsetOf(-0.4);
    three.calibration.certificate = u"CAL-2291"_s;
    // The only due date in this configuration; overdue() checks this day and the one after it.
    three.calibration.due = QDate(2027, 6, 30);
    ChannelSettings& seven = config.channel(7);
    seven.name = u"Kühlraum ½"_s;
    seven.shown = false;
    seven.calibration = pointsAt({{0, 0.2}, {100, 99.6}, {250.5, 251.25}}, Unit::Fahrenheit);
    return config;
}

} // namespace

class TestChannelConfig : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Linear between the points, along the nearest segment outside them.
    void corrected_data()
    {
        QTest::addColumn<Calibration>("calibration");
        QTest::addColumn<double>("value");
        QTest::addColumn<Unit>("unit");
        QTest::addColumn<double>("expected");
        // The two segments differ in slope, so taking the wrong one shows. From 0 to 100 the
        // reference rises by 99, a slope of 0.99, so 50 gives 0.5 + 49.5 = 50.0 and -100 gives 0.5
        // - 99 = -98.5. From 100 to 200 it rises by 102, so 150 gives 99.5 + 51 = 150.5 and 300
        // gives 201.5 + 102 = 303.5.
        const Calibration table = pointsAt({{0, 0.5}, {100, 99.5}, {200, 201.5}});
        QTest::newRow("none") << Calibration{} << 42.0 << Unit::Celsius << 42.0;
        QTest::newRow("offset") << offsetOf(-0.4) << 50.0 << Unit::Celsius << 49.6;
        QTest::newRow("inside first segment") << table << 50.0 << Unit::Celsius << 50.0;
        QTest::newRow("inside second segment") << table << 150.0 << Unit::Celsius << 150.5;
        QTest::newRow("at a point") << table << 100.0 << Unit::Celsius << 99.5;
        QTest::newRow("at the last point") << table << 200.0 << Unit::Celsius << 201.5;
        QTest::newRow("below") << table << -100.0 << Unit::Celsius << -98.5;
        QTest::newRow("above") << table << 300.0 << Unit::Celsius << 303.5;
        // One point has no slope to follow and acts as an offset: 99 - 100 = -1, so 20 becomes 19.
        QTest::newRow("one point") << pointsAt({{100, 99.0}}) << 20.0 << Unit::Celsius << 19.0;
        // 212 °F is 100 °C, corrected to 99.5 °C: 211.1 °F.
        QTest::newRow("Fahrenheit reading, Celsius table")
            << table << 212.0 << Unit::Fahrenheit << 211.1;
        // 50 °C is 122 °F, plus 0.9 °F is 122.9 °F: 50.5 °C.
        QTest::newRow("Celsius reading, Fahrenheit offset")
            << offsetOf(0.9, Unit::Fahrenheit) << 50.0 << Unit::Celsius << 50.5;
    }
    void corrected()
    {
        QFETCH(Calibration, calibration);
        QFETCH(double, value);
        QFETCH(Unit, unit);
        QFETCH(double, expected);
        // The arithmetic is only of interest for calibrations the settings accept, so each row
        // first goes through the same check, as the calibration of channel 1. An empty text means
        // no problem was found.
        QVERIFY(channelConfigProblem([&] {
                    ChannelConfig c;
                    c.channel(1).calibration = calibration;
                    return c;
                }())
                    .isEmpty());
        // The result is in the unit of the reading, whatever the unit of the calibration. The
        // comparison leaves room for binary rounding, since values such as -0.4 or 211.1 have no
        // exact double.
        const double got = calibration.corrected(value, unit);
        QVERIFY2(std::abs(got - expected) < 1e-9,
                 qPrintable(u"%1 instead of %2"_s.arg(got, 0, 'g', 17).arg(expected)));
    }

    // A sample keeps the value sent beside the corrected one, only where the
    // calibration changed it.
    void calibratedSample()
    {
        ChannelConfig config;
        // Only channel 2 gets a calibration. The sample's own channel number picks the settings,
        // so the same call on a sample of channel 3 below must leave it alone.
        config.channel(2).calibration = offsetOf(1.5);
        Sample s;
        s.channel = 2;
        s.unit = Unit::Celsius;
        s.temperature = 20.0;
        calibrate(s, config);
        QCOMPARE(s.temperature, std::optional<double>(21.5));
        QCOMPARE(s.rawTemperature, std::optional<double>(20.0));
        Sample other;
        other.channel = 3;
        other.unit = Unit::Celsius;
        other.temperature = 20.0;
        calibrate(other, config);
        QCOMPARE(other.temperature, std::optional<double>(20.0));
        // An empty raw value is how a reader tells a sample that was not corrected, so it must not
        // simply repeat the temperature.
        QVERIFY(!other.rawTemperature);
    }

    void jsonRoundTrip()
    {
        const ChannelConfig config = fullConfig();
        QString why;
        // The result is an optional; on failure it is empty and the reason is in why, which the
        // next line prints.
        const auto back = channelConfigFromJson(channelConfigToJson(config), &why);
        QVERIFY2(back, qPrintable(why));
        QCOMPARE(*back, config);
        // The second argument asks for the compact form. It may differ in its text only, so it
        // must read back to the same settings.
        const auto compact = channelConfigFromJson(channelConfigToJson(config, true), &why);
        QVERIFY2(compact, qPrintable(why));
        QCOMPARE(*compact, config);
        // As a lab writes it by hand: no version, names trimmed.
        const auto byHand = channelConfigFromJson(
            R"({"channels":[{"channel":3,"name":"  oven inlet ","colour":"#D04010","shown":true,
               "calibration":{"certificate":"CAL-2291","due":"2027-06-30","offset":-0.4}}]})",
            &why);
        QVERIFY2(byHand, qPrintable(why));
        // Besides the trimmed name this needs two more rules to hold: the colour's upper-case
        // digits come back in lower case, and a calibration without a unit is in Celsius.
        QCOMPARE(byHand->channel(3), config.channel(3));
        // A channel the file doesn't list has the default settings.
        QCOMPARE(byHand->channel(7), ChannelSettings{});
    }

    void refused_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("error");
        // Wraps the given fields into a document with the single channel 4, which is why most
        // messages below begin with that number.
        const auto channel = [](const char* fields) {
            return QByteArray(R"({"channels":[{"channel":4,)") + fields + "}]}";
        };
        QTest::newRow("unsorted points")
            << channel(R"("calibration":{"points":[[200,201],[100,99]]})")
            << u"Channel 4: the points' readings do not rise: 100 comes after 200."_s;
        QTest::newRow("duplicate reading")
            << channel(R"("calibration":{"points":[[100,99],[100,101]]})")
            << u"Channel 4: the reading 100 is given twice."_s;
        QTest::newRow("offset and points")
            << channel(R"("calibration":{"offset":1,"points":[[100,99]]})")
            << u"Channel 4: the calibration has both an offset and points."_s;
        // An empty list gets the same answer as a malformed pair: points that are present must
        // hold at least one pair.
        QTest::newRow("no points") << channel(R"("calibration":{"points":[]})")
                                   << u"Channel 4: \"points\" is not a list of [reading, "
                                      u"reference] pairs."_s;
        QTest::newRow("a point of three") << channel(R"("calibration":{"points":[[1,2,3]]})")
                                          << u"Channel 4: \"points\" is not a list of [reading, "
                                             u"reference] pairs."_s;
        QTest::newRow("unit") << channel(R"("calibration":{"unit":"K","offset":1})")
                              << u"Channel 4: the unit \"K\" is not C or F."_s;
        QTest::newRow("due date") << channel(R"("calibration":{"due":"30.6.2027"})")
                                  << u"Channel 4: the due date \"30.6.2027\" is not a date "
                                     u"(2027-06-30)."_s;
        // One character over the limit of 64. The text is put together at run time, and the
        // pointer stays valid for the call because the temporary lives until the end of the full
        // expression.
        QTest::newRow("long name")
            << channel(("\"name\":\"" + QByteArray(65, 'x') + '"').constData())
            << u"Channel 4: the name is longer than 64 characters."_s;
        // In a raw string the escape stays as written, so it is the JSON parser that turns it into
        // the character 7. The name has to be checked after that decoding.
        QTest::newRow("control character") << channel(R"("name":"a\u0007b")")
                                           << u"Channel 4: the name holds a control character."_s;
        QTest::newRow("colour") << channel(R"("colour":"red")")
                                << u"Channel 4: the colour \"red\" is not of the form #rrggbb."_s;
        // A number doesn't stand in for a boolean, not even 1.
        QTest::newRow("shown not a boolean")
            << channel(R"("shown":1)") << u"Channel 4: \"shown\" is not true or false."_s;
        QTest::newRow("unknown key")
            << channel(R"("label":"x")") << u"Channel 4: unknown key \"label\"."_s;
        // With no valid channel number to name, the message gives the entry's place in the list,
        // counted from 0.
        QTest::newRow("channel 11") << QByteArray(R"({"channels":[{"channel":11}]})")
                                    << u"channels[0]: the channel 11 is not one of 1 to 10."_s;
        QTest::newRow("channel twice")
            << QByteArray(R"({"channels":[{"channel":2},{"channel":2}]})")
            << u"channels[1]: channel 2 is given twice."_s;
        // The line breaks are part of the data: the second "name" stands on the fourth line, and
        // the message must point there.
        QTest::newRow("key twice")
            << QByteArray("{\"channels\":[\n{\"channel\":2,\n\"name\":\"a\",\n"
                          "\"name\":\"b\"}]}")
            << u"Line 4: \"name\" is given twice."_s;
        QTest::newRow("not JSON") << QByteArray("{\"channels\":[\n{\"channel\":2,}]}")
                                  << u"Line 2: not JSON: object is missing after a comma."_s;
        // A version that is missing is accepted, as jsonRoundTrip() shows, but one that is given
        // has to be 1.
        QTest::newRow("version") << QByteArray(R"({"version":2,"channels":[]})")
                                 << u"The version 2 is not one this program reads (1)."_s;
    }
    void refused()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, error);
        QString why;
        // The texts are compared whole, so a change to the wording of a message has to be made
        // here too.
        QVERIFY(!channelConfigFromJson(json, &why));
        QCOMPARE(why, error);
    }

    // A file of the settings: a regular one only, read without waiting on a
    // fifo that nobody writes to.
    void files_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("error"); // empty: read
        QTest::newRow("file") << u"file"_s << QString();
        // The error column holds only a part of the message; files() looks for it inside the full
        // text.
        QTest::newRow("too large") << u"large"_s << u"it is larger than 1048576 bytes"_s;
        QTest::newRow("fifo") << u"fifo"_s << u"not a regular file"_s;
        QTest::newRow("folder") << u"folder"_s << u"not a regular file"_s;
    }
    void files()
    {
        QFETCH(QString, kind);
        QFETCH(QString, error);
        QTemporaryDir dir;
        QString path = dir.filePath(u"channels.json"_s);
        if (kind == u"file"_s || kind == u"large"_s) {
            // The large file is valid JSON followed by spaces, which JSON allows at the end. Its
            // size is thus the only reason to refuse it.
            QByteArray json = channelConfigToJson(fullConfig());
            if (kind == u"large"_s)
                json += QByteArray(MaxChannelFileBytes, ' ');
            // The file object closes at the end of this block, which flushes the text before the
            // reader thread opens the path.
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write(json) == json.size());
        } else if (kind == u"fifo"_s) {
#ifdef Q_OS_UNIX
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
#else
            QSKIP("no fifos here");
#endif
        } else {
            // The temporary directory itself is the path to read.
            path = dir.path();
        }
        QString why;
        std::promise<std::optional<ChannelConfig>> promise;
        std::future<std::optional<ChannelConfig>> read = promise.get_future();
        // The reading runs on a thread of its own, so that an open which blocks on the fifo fails
        // the test instead of hanging it. The thread writes why and the promise, and this function
        // looks at why only after the join.
        std::thread reader([&] { promise.set_value(readChannelConfigFile(path, &why)); });
        const bool done =
            read.wait_for(std::chrono::milliseconds(waitMs(10000))) == std::future_status::ready;
#ifdef Q_OS_UNIX
        // Opening a fifo for reading blocks until a writer opens it, so a stuck reader is released
        // here; otherwise the join below would never return. O_NONBLOCK makes this open fail at
        // once if there is no reader after all.
        if (!done) {
            // A writer that comes and goes lets the reader's open return.
            const int writer = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0)
                ::close(writer);
        }
#endif
        // The join comes before the first check, because a failing QVERIFY2 returns from the
        // function, and destroying a thread that is still joinable ends the program.
        reader.join();
        QVERIFY2(done, "the reading waited on what is no regular file");
        const std::optional<ChannelConfig> config = read.get();
        // A row with an empty error must be read, and a row with an error must give nothing.
        QCOMPARE(config.has_value(), error.isEmpty());
        if (config)
            QCOMPARE(*config, fullConfig());
        else
            QVERIFY2(why.contains(error), qPrintable(why));
    }

    void overdue()
    {
        const ChannelConfig config = fullConfig();
        // The due date is the last good day: on 30 June nothing is overdue, on 1 July channel 3
        // is. Channel 7 has no due date and is not listed on either day.
        QCOMPARE(overdueChannels(config, QDate(2027, 6, 30)), std::vector<int>{});
        QCOMPARE(overdueChannels(config, QDate(2027, 7, 1)), std::vector<int>{3});
    }
};

// The settings need no window, so a core application without a GUI is enough.
QTEST_GUILESS_MAIN(TestChannelConfig)
#include "tst_channelconfig.moc"
