/*
 * Shows readings on a Readout and compares the texts of its boxes and unit labels with what each
 * reading should produce. A test builds a bare QWidget as the page, constructs the Readout on it
 * and works through ShowReading, ClearReadout and ResetReading. The page is declared first, so the
 * readout is destroyed before the page it was built on. The unit labels keep state between calls,
 * which is why some tests show several readings in a row on one readout.
 */
#include "readout.h"

#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QWidget>

using namespace kelvara;

namespace {
// The measured text is "20.0" whatever the status, so an empty temperature box can come only from
// how the status is handled.
TCurrentReading reading(const char* unit, const char* status)
{
    return {"3", "J", unit, "20", "Lo", "20.0", status};
}
} // namespace

class TestReadout : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void show_data()
    {
        QTest::addColumn<QByteArray>("unit");
        QTest::addColumn<QByteArray>("status");
        QTest::addColumn<QString>("readTemp");
        QTest::addColumn<QString>("symbol");
        QTest::newRow("C valid") << QByteArray("C") << QByteArray("0") << "20.0"
                                 << QString(u'\u2103');
        QTest::newRow("F valid") << QByteArray("F") << QByteArray("0") << "20.0"
                                 << QString(u'\u2109');
        QTest::newRow("status 1 hides")
            << QByteArray("C") << QByteArray("1") << "" << QString(u'\u2103');
        // "10" contains a zero, so this row fails if the status is judged by a single character
        // instead of the whole text.
        QTest::newRow("status 10 hides")
            << QByteArray("F") << QByteArray("10") << "" << QString(u'\u2109');
        QTest::newRow("empty status hides")
            << QByteArray("C") << QByteArray("") << "" << QString(u'\u2103');
    }
    void show()
    {
        QFETCH(QByteArray, unit);
        QFETCH(QByteArray, status);
        QFETCH(QString, readTemp);
        QFETCH(QString, symbol);
        QWidget page;
        Readout readout(&page);
        // reading() stores plain pointers' texts from unit and status, which both live until the
        // test function returns.
        readout.ShowReading(reading(unit.constData(), status.constData()));
        QCOMPARE(readout.edChannel->text(), QStringLiteral("3"));
        QCOMPARE(readout.edtype->text(), QStringLiteral("J"));
        QCOMPARE(readout.edsettemp->text(), QStringLiteral("20"));
        QCOMPARE(readout.edLoHi->text(), QStringLiteral("Lo"));
        QCOMPARE(readout.edreadtemp->text(), readTemp);
        QCOMPARE(readout.lbUnit->text(), symbol);
        QCOMPARE(readout.lbUnit2->text(), symbol);
    }

    // Labels switch to ℉ with an F reading and stay so until a C reading;
    // a reading with no unit leaves them alone.
    void unitLabelsPersist()
    {
        QWidget page;
        Readout readout(&page);
        QCOMPARE(readout.lbUnit->text(), QString(u'\u2103'));
        readout.ShowReading(reading("F", "0"));
        // An empty reading clears the channel box but brings no unit, so the labels must still
        // show what the F reading set.
        readout.ShowReading(TCurrentReading{});
        QCOMPARE(readout.lbUnit->text(), QString(u'\u2109'));
        QCOMPARE(readout.lbUnit2->text(), QString(u'\u2109'));
        QVERIFY(readout.edChannel->text().isEmpty());
        readout.ShowReading(reading("C", "0"));
        QCOMPARE(readout.lbUnit2->text(), QString(u'\u2103'));
    }

    void clearKeepsReading()
    {
        QWidget page;
        Readout readout(&page);
        TCurrentReading r = reading("F", "0");
        readout.ShowReading(r);
        readout.ClearReadout();
        for (auto* box : {readout.edChannel, readout.edtype, readout.edsettemp, readout.edLoHi,
                          readout.edreadtemp})
            QVERIFY(box->text().isEmpty());
        QCOMPARE(readout.lbUnit->text(), QString(u'\u2109'));
        // ClearReadout takes no reading, so r is unchanged and showing it again brings the
        // temperature back.
        readout.ShowReading(r);
        QCOMPARE(readout.edreadtemp->text(), QStringLiteral("20.0"));
    }

    void resetEmptiesReading()
    {
        QWidget page;
        Readout readout(&page);
        TCurrentReading r = reading("C", "0");
        readout.ShowReading(r);
        readout.ResetReading(r);
        // ResetReading empties the caller's reading as well as the boxes, so showing r afterwards
        // has nothing to restore.
        QCOMPARE(r, TCurrentReading{});
        QVERIFY(readout.edsettemp->text().isEmpty());
        readout.ShowReading(r);
        QVERIFY(readout.edreadtemp->text().isEmpty());
    }

    void controlsAreReadOnlyAndNamed()
    {
        QWidget page;
        Readout readout(&page);
        // findChild searches by object name, so this fails if a control loses its name even though
        // the member pointer still works.
        for (const char* name : {"edChannel", "edtype", "edsettemp", "edLoHi", "edreadtemp"}) {
            auto* box = page.findChild<QLineEdit*>(QLatin1StringView(name));
            QVERIFY2(box, name);
            QVERIFY(box->isReadOnly());
        }
        QVERIFY(page.findChild<QLabel*>(QStringLiteral("lbUnit")));
        QVERIFY(page.findChild<QLabel*>(QStringLiteral("lbUnit2")));
    }
};

// Widgets need a full application object, which this macro creates before the tests run.
QTEST_MAIN(TestReadout)
#include "tst_readout.moc"
