/*
 * Checks the decoding of a device frame into a reading and the texts shown for it. The helpers
 * build frames of twelve bytes as hex from raw counts, decodeReading() turns a frame into a
 * CurrentReading, and readingTexts() gives the texts that are compared. A reading carries its unit
 * from one frame to the next, so most tests start with a fresh one. The sweep compares raw counts
 * with a formatting of its own through the C library, which follows the process's numeric locale
 * and so needs the "C" locale in force.
 */
#include "device/reading.h"

#include <QTest>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace kelvara;

namespace {

// Takes ints so that a caller can pass computed values without narrowing errors in the braces.
// Each value fills one place of the frame as two hex digits.
HexFrame frameOf(std::initializer_list<int> bytes)
{
    HexFrame t;
    int i = 0;
    for (int b : bytes)
        t[i++] = byteToHex(static_cast<std::uint8_t>(b));
    return t;
}

// A frame with the given type/unit byte and raw counts, otherwise plain.
HexFrame frame(int channel, int typeUnit, int setRaw, int lohi, int readRaw, int status)
{
    // Both raw counts go low byte first: 1500 is 0x05DC and is sent as DC 05. A count must lie
    // within 0 to 65535 to fit its two bytes.
    return frameOf({0x0F, 0xFF, channel, typeUnit, setRaw & 0xFF, setRaw >> 8, lohi, readRaw & 0xFF,
                    readRaw >> 8, status, 0x0F, 0xFD});
}

// An independent formatting of the general format, through the C library
// under the "C" numeric locale.
std::string printfGeneral(double v)
{
    // Fifteen digits with sign, point and exponent fit well into the buffer.
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.15g", v);
    return buf;
}

// The text of a raw count as the decoder's value shows it.
std::string measuredText(int raw, Unit unit)
{
    // The unit is passed twice: once to convert the count, once to choose the format, which
    // differs between C and F.
    return temperatureText(measuredTemperature(raw, unit), unit);
}

} // namespace

class TestDecoder : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void hexOfByte_data()
    {
        QTest::addColumn<int>("byte");
        QTest::addColumn<QByteArray>("hex");
        QTest::newRow("zero") << 0x00 << QByteArray("00");
        // A small byte keeps its leading zero, and letters are in upper case.
        QTest::newRow("start") << 0x0F << QByteArray("0F");
        QTest::newRow("end") << 0xFD << QByteArray("FD");
        QTest::newRow("mixed") << 0xA5 << QByteArray("A5");
    }
    void hexOfByte()
    {
        QFETCH(int, byte);
        QFETCH(QByteArray, hex);
        QCOMPARE(QByteArray::fromStdString(byteToHex(std::uint8_t(byte))), hex);
    }

    void hexToIntRoundTrip()
    {
        // A byte has just 256 values, so the whole range is tried.
        for (int b = 0; b < 256; ++b)
            QCOMPARE(hexToInt(byteToHex(std::uint8_t(b))), b);
    }

    void decode_data()
    {
        QTest::addColumn<int>("typeUnit");
        QTest::addColumn<int>("setRaw");
        QTest::addColumn<int>("lohi");
        QTest::addColumn<int>("readRaw");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("expected"); // Type Unit SetTemp LoHi ReadTemp Status

        // Set point: (1500 - 1300) / 10 = 20. Reading: (2700 - 2340) / 18 = 20.0. The low digit of
        // the first byte gives the type, the high digit the unit.
        QTest::newRow("typical J C") << 0x01 << 1500 << 0x00 << 2700 << 0 << "J C 20 Lo 20.0 0";
        QTest::newRow("F T") << 0x82 << 2020 << 0x01 << 2743 << 0 << "T F 0 Hi 72.3 0";
        // (2740 - 2020) / 10 is exactly 72, and Fahrenheit shows no ".0" there, whereas Celsius
        // always keeps one decimal below 1000.
        QTest::newRow("F E whole") << 0x84 << 2020 << 0x0A << 2740 << 0 << "E F 0 Hi 72 0";
        QTest::newRow("C K") << 0x08 << 1300 << 0 << 2340 << 0 << "K C 0 Lo 0.0 0";
        // The set point is cut towards zero, not rounded down: (1285 - 1300) / 10 = -1.5 gives -1,
        // and the -0.5 of the next row gives 0.
        QTest::newRow("C set -1") << 0x01 << 1285 << 0 << 3240 << 0 << "J C -1 Lo 50.0 0";
        QTest::newRow("C set 0 from 1295") << 0x01 << 1295 << 0 << 3241 << 0 << "J C 0 Lo 50.0 0";
        // -1 / 18 is about -0.056. Cutting after the first decimal leaves the minus sign, so the
        // text is "-0.0".
        QTest::newRow("C minus zero") << 0x01 << 1300 << 0 << 2339 << 0 << "J C 0 Lo -0.0 0";
        // -100 / 18 is -5.56, which is cut to -5.5 where rounding would give -5.6.
        QTest::newRow("C negative") << 0x01 << 1300 << 0 << 2240 << 0 << "J C 0 Lo -5.5 0";
        QTest::newRow("C 1000") << 0x01 << 1300 << 0 << 20340 << 0 << "J C 0 Lo 1000 0";
        QTest::newRow("F 1000") << 0x81 << 2020 << 0 << 12020 << 0 << "J F 0 Lo 1000 0";
        QTest::newRow("F below 1") << 0x81 << 2020 << 0 << 2015 << 0 << "J F 0 Lo -0.5 0";
        QTest::newRow("status 01 hides") << 0x01 << 1300 << 0 << 2340 << 0x01 << "J C 0 Lo 0.0 1";
        QTest::newRow("status 0A valid") << 0x01 << 1300 << 0 << 2340 << 0x0A << "J C 0 Lo 0.0 0";
        QTest::newRow("status 10") << 0x01 << 1300 << 0 << 2340 << 0x10 << "J C 0 Lo 0.0 10";
        QTest::newRow("status 99") << 0x01 << 1300 << 0 << 2340 << 0x99 << "J C 0 Lo 0.0 99";
        QTest::newRow("status FF valid") << 0x01 << 1300 << 0 << 2340 << 0xFF << "J C 0 Lo 0.0 0";
        QTest::newRow("lohi 10 is Hi") << 0x01 << 1300 << 0x10 << 2340 << 0 << "J C 0 Hi 0.0 0";
        // With no unit known yet the counts can't be converted, so unit, set point and temperature
        // are empty texts and only the blanks between them remain.
        QTest::newRow("unit digit 4: no unit yet") << 0x44 << 1500 << 0 << 2700 << 0 << "E   Lo  0";
        // 63195 / 18 is 3510.8; from 1000 on the decimals are dropped, again without rounding.
        QTest::newRow("raw max C") << 0x01 << 65535 << 0 << 65535 << 0 << "J C 6423 Lo 3510 0";
    }
    void decode()
    {
        QFETCH(int, typeUnit);
        QFETCH(int, setRaw);
        QFETCH(int, lohi);
        QFETCH(int, readRaw);
        QFETCH(int, status);
        QFETCH(QString, expected);
        // A fresh reading for each row, as a unit left from an earlier frame would fill the texts
        // of the row without one.
        CurrentReading r;
        decodeReading(frame(3, typeUnit, setRaw, lohi, readRaw, status), r);
        const ReadingTexts t = readingTexts(r);
        const QString got = QString::fromStdString(t.type + ' ' + t.unit + ' ' + t.setPoint + ' ' +
                                                   t.loHi + ' ' + t.temperature + ' ' + t.status);
        QCOMPARE(got, expected);
        QCOMPARE(t.channel, std::string("3"));
    }

    void channelText_data()
    {
        QTest::addColumn<int>("byte");
        QTest::addColumn<QString>("channel");
        QTest::newRow("10") << 0x0A << "10";
        // The byte is shown as a decimal number and isn't held to the channels 1 to 10.
        QTest::newRow("11 as 0B") << 0x0B << "11";
        QTest::newRow("255") << 0xFF << "255";
        QTest::newRow("0") << 0x00 << "0";
    }
    void channelText()
    {
        QFETCH(int, byte);
        QFETCH(QString, channel);
        CurrentReading r;
        decodeReading(frame(byte, 0x01, 1300, 0, 2340, 0), r);
        QCOMPARE(QString::fromStdString(readingTexts(r).channel), channel);
    }

    // A frame whose unit digit is neither C nor F keeps the earlier unit and
    // converts its counts in that unit.
    void unknownUnitKeepsEarlierUnit()
    {
        CurrentReading r;
        decodeReading(frame(1, 0x81, 2520, 0, 2743, 0), r);
        // The unit digit is 4, so the F of the first frame stays while type, channel and the rest
        // are new. (9999 - 2020) / 10 is 797.9, and the set point from the same count is cut to
        // 797.
        decodeReading(frame(2, 0x42, 9999, 1, 9999, 0), r);
        QCOMPARE(readingTexts(r).channel, std::string("2"));
        QCOMPARE(readingTexts(r).type, std::string("T"));
        QCOMPARE(readingTexts(r).unit, std::string("F"));
        QCOMPARE(readingTexts(r).setPoint, std::string("797"));
        QCOMPARE(readingTexts(r).temperature, std::string("797.9"));
        QCOMPARE(readingTexts(r).loHi, std::string("Hi"));
    }

    // Every raw count in both units against an independent formatting.
    void sweepAllRawCounts()
    {
        // Both snprintf and strtod below follow this locale, so a decimal comma would spoil the
        // comparison.
        QVERIFY(std::setlocale(LC_NUMERIC, "C"));
        for (int raw = 0; raw <= 65535; ++raw) {
            double c = raw - 2340;
            c = c * 5.0 * (1.0 / 9.0) * 0.1;
            const std::string ct = measuredText(raw, Unit::Celsius);
            if (c >= 1000) {
                QCOMPARE(ct, std::to_string(static_cast<long long>(c)));
            } else {
                // The value is rounded to 15 digits before it is cut: 49.9999999999999964 prints
                // as 50 and becomes "50.0", not "49.9". The smallest value other than zero is 1/18
                // in size, so no exponent appears.
                const std::string g = printfGeneral(c);
                const auto dot = g.find('.');
                const std::string want = dot == std::string::npos ? g + ".0" : g.substr(0, dot + 2);
                if (ct != want)
                    QFAIL(qPrintable(
                        QStringLiteral("C raw %1: %2 != %3")
                            .arg(raw)
                            .arg(QString::fromStdString(ct), QString::fromStdString(want))));
            }
            // The value is the one its text shows, so the chart, the
            // recording's number and MQTT carry what the table shows.
            if (measuredTemperature(raw, Unit::Celsius) != std::strtod(ct.c_str(), nullptr))
                QFAIL(qPrintable(QStringLiteral("C raw %1: value is not %2")
                                     .arg(raw)
                                     .arg(QString::fromStdString(ct))));
            // Fahrenheit counts are tenths of a degree, so nothing has to be cut below 1000; the
            // 15 digits hide the rounding error of the factor 0.1.
            const double f = (raw - 2020) * 0.1;
            const std::string ft = measuredText(raw, Unit::Fahrenheit);
            const std::string fwant =
                f >= 1000 ? std::to_string(static_cast<long long>(f)) : printfGeneral(f);
            if (ft != fwant)
                QFAIL(qPrintable(
                    QStringLiteral("F raw %1: %2 != %3")
                        .arg(raw)
                        .arg(QString::fromStdString(ft), QString::fromStdString(fwant))));
            if (measuredTemperature(raw, Unit::Fahrenheit) != std::strtod(ft.c_str(), nullptr))
                QFAIL(qPrintable(QStringLiteral("F raw %1: value is not %2")
                                     .arg(raw)
                                     .arg(QString::fromStdString(ft))));
        }
    }

    // The user's decimal comma never reaches the texts.
    void commaLocale()
    {
        // The same locale goes by different names on different systems; the first one installed is
        // taken.
        const char* names[] = {"fi_FI.UTF-8", "fi_FI.utf8", "de_DE.UTF-8", "de_DE.utf8"};
        const char* found = nullptr;
        for (const char* name : names)
            if ((found = std::setlocale(LC_ALL, name)))
                break;
        if (!found) {
            // With this variable set, a missing locale is a failure, so the test can't be skipped
            // unnoticed.
            if (qEnvironmentVariableIsSet("KELVARA_REQUIRE_LOCALES"))
                QFAIL("no decimal-comma locale installed");
            QSKIP("no decimal-comma locale installed");
        }
        char probe[16];
        std::snprintf(probe, sizeof probe, "%.1f", 1.5);
        QCOMPARE(probe, "1,5"); // the locale is really in force
        CurrentReading r;
        decodeReading(frame(1, 0x01, 1300, 0, 3241, 0), r);
        // 901 / 18 is 50.056, so this text has a decimal point that a comma could replace.
        QCOMPARE(readingTexts(r).temperature, std::string("50.0"));
        decodeReading(frame(1, 0x81, 2020, 0, 2743, 0), r);
        QCOMPARE(readingTexts(r).temperature, std::string("72.3"));
        QCOMPARE(generalFormat(-0.0555555555555556), std::string("-0.0555555555555556"));
        // The locale belongs to the whole process, so it is put back for whatever runs after this
        // test.
        std::setlocale(LC_ALL, "C");
    }
};

// Decoding needs no event loop, so the tests run without an application object.
QTEST_APPLESS_MAIN(TestDecoder)
#include "tst_decoder.moc"
