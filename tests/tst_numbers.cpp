#include "core/numbers.h"

#include <QTest>

#include <cmath>

using namespace kelvara;

class TestNumbers : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void leadingDouble_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<double>("value");
        QTest::newRow("empty") << QByteArray("") << 0.0;
        QTest::newRow("reading") << QByteArray("20.0") << 20.0;
        QTest::newRow("negative") << QByteArray("-5.5") << -5.5;
        QTest::newRow("minus zero") << QByteArray("-0.0") << 0.0;
        QTest::newRow("plus sign") << QByteArray("+7") << 7.0;
        QTest::newRow("leading spaces") << QByteArray(" \t 12.5") << 12.5;
        QTest::newRow("stops at letter") << QByteArray("98.4abc") << 98.4;
        QTest::newRow("comma stops") << QByteArray("98,4") << 98.0;
        QTest::newRow("exponent") << QByteArray("1.5e2") << 150.0;
        QTest::newRow("dangling exponent") << QByteArray("3e") << 3.0;
        QTest::newRow("dangling signed exponent") << QByteArray("3e-") << 3.0;
        QTest::newRow("point first") << QByteArray(".5") << 0.5;
        QTest::newRow("bare point") << QByteArray(".") << 0.0;
        QTest::newRow("no number") << QByteArray("abc") << 0.0;
        QTest::newRow("two signs") << QByteArray("+-1") << 0.0;
        QTest::newRow("trailing point") << QByteArray("1000.") << 1000.0;
    }
    void leadingDouble()
    {
        QFETCH(QByteArray, text);
        QFETCH(double, value);
        QCOMPARE(parseLeadingDouble(std::string_view(text.constData(), size_t(text.size()))),
                 value);
    }

    void overflowGivesInfinity()
    {
        QVERIFY(std::isinf(parseLeadingDouble("1e999")));
        QCOMPARE(parseLeadingDouble("1e-999"), 0.0);
    }

    void wholeNumber_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<int>("value");
        QTest::newRow("one") << QByteArray("1") << true << 1;
        QTest::newRow("leading spaces") << QByteArray("   5") << true << 5;
        QTest::newRow("plus") << QByteArray("+3") << true << 3;
        QTest::newRow("minus") << QByteArray("-2") << true << -2;
        QTest::newRow("zero") << QByteArray("0") << true << 0;
        QTest::newRow("max") << QByteArray("2147483647") << true << 2147483647;
        QTest::newRow("min") << QByteArray("-2147483648") << true << int(-2147483647 - 1);
        QTest::newRow("too big") << QByteArray("2147483648") << false << 0;
        QTest::newRow("too small") << QByteArray("-2147483649") << false << 0;
        QTest::newRow("dollar hex") << QByteArray("$1F") << true << 31;
        QTest::newRow("x hex") << QByteArray("x10") << true << 16;
        QTest::newRow("X hex") << QByteArray("Xa") << true << 10;
        QTest::newRow("0x hex") << QByteArray("0x2") << true << 2;
        QTest::newRow("0X hex lower") << QByteArray("0Xff") << true << 255;
        QTest::newRow("hex top bit") << QByteArray("$FFFFFFFF") << true << -1;
        QTest::newRow("hex too long") << QByteArray("$100000000") << false << 0;
        QTest::newRow("signed hex") << QByteArray("-$5") << false << 0;
        QTest::newRow("bare dollar") << QByteArray("$") << false << 0;
        QTest::newRow("bare 0x") << QByteArray("0x") << false << 0;
        QTest::newRow("empty") << QByteArray("") << false << 0;
        QTest::newRow("spaces only") << QByteArray("   ") << false << 0;
        QTest::newRow("trailing space") << QByteArray("5 ") << false << 0;
        QTest::newRow("decimal point") << QByteArray("1.5") << false << 0;
        QTest::newRow("letters") << QByteArray("abc") << false << 0;
        QTest::newRow("sign only") << QByteArray("-") << false << 0;
        QTest::newRow("tab before") << QByteArray("\t5") << false << 0;
    }
    void wholeNumber()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, valid);
        QFETCH(int, value);
        const auto n = parseWholeNumber(std::string_view(text.constData(), size_t(text.size())));
        QCOMPARE(n.has_value(), valid);
        if (valid)
            QCOMPARE(*n, value);
    }
};

QTEST_APPLESS_MAIN(TestNumbers)
#include "tst_numbers.moc"
