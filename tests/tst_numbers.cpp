#include "core/numbers.h"

#include <QTest>

using namespace kelvara;

class TestNumbers : public QObject
{
    Q_OBJECT
private Q_SLOTS:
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
