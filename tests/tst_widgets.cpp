// The widgets: live readout, trend charts and history view.
#include "core/history.h"
#include "core/trend.h"
#include "ui/historyview.h"
#include "ui/readout.h"
#include "ui/trendchart.h"
#include "waits.h"

#include <QChart>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QTest>
#include <QValueAxis>
#include <QWidget>

using namespace kelvara;
using namespace Qt::StringLiterals;

namespace {
// Channel 3, type J, set point 20, Lo, 20 degrees; the unit as "C" or "F".
CurrentReading reading(const char* unit, int status)
{
    // The text is compared through a string_view because == on two char pointers would compare
    // addresses. Anything other than "F" gives Celsius.
    const Unit u = std::string_view(unit) == "F" ? Unit::Fahrenheit : Unit::Celsius;
    return {3, ThermocoupleType::J, LoHi::Lo, std::uint8_t(status), u, 20, 20.0};
}

// The readout on a page of its own; its controls found by their names.
struct ReadoutPage
{
    // Members are built in the order declared and destroyed in reverse, so the page exists before
    // the readout takes its address and outlives it.
    QWidget page;
    Readout readout{&page};
    QString text(const char* name) const
    {
        // Line edits are tried first, then labels. The label found is used without a check, so the
        // name must belong to one of the two.
        if (auto* box = page.findChild<QLineEdit*>(QLatin1StringView(name)))
            return box->text();
        return page.findChild<QLabel*>(QLatin1StringView(name))->text();
    }
};
} // namespace

// Each test builds its own models and widgets, so no test relies on another's state or on the
// order they run in. Qt Test calls show() once for each row that show_data() adds.
class TestWidgets : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void show_data()
    {
        QTest::addColumn<QByteArray>("unit");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("readTemp");
        QTest::addColumn<QString>("symbol");
        // The same 20.0 degrees is expected as "20.0" in Celsius but "20" in Fahrenheit. The rows
        // with a non-zero status expect an empty temperature, while the symbol still follows the
        // unit.
        QTest::newRow("C valid") << QByteArray("C") << 0 << "20.0" << QString(u'\u2103');
        QTest::newRow("F valid") << QByteArray("F") << 0 << "20" << QString(u'\u2109');
        QTest::newRow("status 1 hides") << QByteArray("C") << 1 << "" << QString(u'\u2103');
        QTest::newRow("status 10 hides") << QByteArray("F") << 10 << "" << QString(u'\u2109');
        QTest::newRow("status 99 hides") << QByteArray("C") << 99 << "" << QString(u'\u2103');
    }
    void show()
    {
        // QFETCH looks a column up by the variable's name, so these names and types must match
        // those added in show_data().
        QFETCH(QByteArray, unit);
        QFETCH(int, status);
        QFETCH(QString, readTemp);
        QFETCH(QString, symbol);
        ReadoutPage p;
        Readout& readout = p.readout;
        readout.showReading(reading(unit.constData(), status));
        // These four boxes are expected to read the same in every row: a status hides the
        // temperature and nothing else.
        QCOMPARE(p.text("edChannel"), QStringLiteral("3"));
        QCOMPARE(p.text("edtype"), QStringLiteral("J"));
        QCOMPARE(p.text("edsettemp"), QStringLiteral("20"));
        QCOMPARE(p.text("edLoHi"), QStringLiteral("Lo"));
        QCOMPARE(p.text("edreadtemp"), readTemp);
        QCOMPARE(p.text("lbUnit"), symbol);
        QCOMPARE(p.text("lbUnit2"), symbol);
    }

    // Labels switch to ℉ with an F reading and stay so until a C reading;
    // a reading with no unit leaves them alone.
    void unitLabelsPersist()
    {
        ReadoutPage p;
        Readout& readout = p.readout;
        // The labels show Celsius before any reading has arrived.
        QCOMPARE(p.text("lbUnit"), QString(u'\u2103'));
        readout.showReading(reading("F", 0));
        readout.showReading(CurrentReading{});
        QCOMPARE(p.text("lbUnit"), QString(u'\u2109'));
        QCOMPARE(p.text("lbUnit2"), QString(u'\u2109'));
        // The empty channel box proves that the reading with no unit was really shown, so the
        // labels kept their symbol through an update and not because it was skipped.
        QVERIFY(p.text("edChannel").isEmpty());
        readout.showReading(reading("C", 0));
        QCOMPARE(p.text("lbUnit2"), QString(u'\u2103'));
    }

    // Clearing empties the five boxes but leaves the unit labels as the last reading set them.
    void clearKeepsReading()
    {
        ReadoutPage p;
        Readout& readout = p.readout;
        CurrentReading r = reading("F", 0);
        readout.showReading(r);
        readout.clearReadout();
        for (const char* box : {"edChannel", "edtype", "edsettemp", "edLoHi", "edreadtemp"})
            QVERIFY(p.text(box).isEmpty());
        QCOMPARE(p.text("lbUnit"), QString(u'\u2109'));
        // The very same reading is shown again: after a clear it must fill the boxes, not be
        // passed over as unchanged.
        readout.showReading(r);
        QCOMPARE(p.text("edreadtemp"), QStringLiteral("20"));
    }

    void controlsAreReadOnlyAndNamed()
    {
        ReadoutPage p;
        for (const char* name : {"edChannel", "edtype", "edsettemp", "edLoHi", "edreadtemp"}) {
            auto* box = p.page.findChild<QLineEdit*>(QLatin1StringView(name));
            // A missing box fails with its name in the message, and the test returns before the
            // null pointer is used below.
            QVERIFY2(box, name);
            QVERIFY(box->isReadOnly());
        }
        QVERIFY(p.page.findChild<QLabel*>(QStringLiteral("lbUnit")));
        QVERIFY(p.page.findChild<QLabel*>(QStringLiteral("lbUnit2")));
    }

    // A chart draws its window as it is when refreshed: the series, one
    // legend entry per point, and the names and title of its channel.
    void chartDrawsWindow()
    {
        TrendWindows trends;
        // The chart is made while the window is still empty and the points are added afterwards,
        // so the count of 0 below shows that adding points alone draws nothing. The windows are
        // declared first and so outlive the chart.
        TrendChart chart(trends.channelPage(4), u"ChartBigC4"_s, u"LineBigC4"_s, 4, false);
        // The values run from 0.5 to 29.5. Thirty points are more than the 26 legend lines
        // expected, so the oldest must have dropped out, and the last line is the newest value, 29
        // + 0.5.
        for (int i = 0; i < 30; ++i)
            trends.addPoint(4, i + 0.5);
        QCOMPARE(chart.series()->count(), 0); // not drawn until refreshed
        chart.refresh();
        QCOMPARE(chart.series()->points(), trends.channelPage(4).points());
        QCOMPARE(chart.legend()->text().split(u'\n').size(), 26);
        QCOMPARE(chart.legend()->text().split(u'\n').last(), u"29.5"_s);
        QCOMPARE(chart.objectName(), u"ChartBigC4"_s);
        QCOMPARE(chart.series()->objectName(), u"LineBigC4"_s);
        QCOMPARE(chart.chart()->title(), u"Channel 4"_s);
        QVERIFY(!chart.series()->pointsVisible());
    }

    // A flat window still gets a y range around its value.
    void flatWindowVisible()
    {
        TrendWindows trends;
        TrendChart chart(trends.overview(1), u"ChartC1"_s, u"LineC1"_s, 1, true);
        // With five equal values the lowest and highest are both 25, so a range taken straight
        // from the data would have no height.
        for (int i = 0; i < 5; ++i)
            trends.addPoint(1, 25.0);
        chart.refresh();
        auto* axis = qobject_cast<QValueAxis*>(chart.chart()->axes(Qt::Vertical).first());
        // Both comparisons are strict, so a line lying on the edge of the plot fails too.
        QVERIFY(axis->min() < 25.0 && axis->max() > 25.0);
    }

    void historyViewColumns()
    {
        HistoryModel m;
        // Indexed by column in the loop below, so it needs an entry for each of the model's
        // columns.
        const QList<int> widths{100, 50, 50, 75, 75, 50};
        HistoryView view;
        view.setModel(&m);
        for (int c = 0; c < HistoryModel::ColumnCount; ++c)
            QCOMPARE(view.header()->sectionSize(c), widths[c]);
        QVERIFY(view.header()->sectionsMovable());
        QCOMPARE(view.header()->sectionResizeMode(0), QHeaderView::Interactive);
    }

    // New rows arrive at the top; a user scrolled down keeps the rows in view
    // and the selection stays on its sample.
    void viewKeepsPlace()
    {
        HistoryModel m;
        // Far more rows than fit in a view 300 pixels high, so that there is something to scroll.
        for (int i = 0; i < 200; ++i)
            m.addRecord({std::to_string(i), "K", "Lo", "1", "2", Unit::Celsius});
        HistoryView view;
        view.resize(400, 300);
        view.setModel(&m);
        view.show();
        // The row positions are read only once the window is on screen. The limit grows with the
        // build's factor: 10000 ms at 1, 30000 ms at 3.
        QVERIFY(QTest::qWaitForWindowExposed(&view, waitMs(10000)));
        QCOMPARE(view.firstVisibleRow(), 0);
        m.addRecord({"new", "K", "Lo", "1", "2", Unit::Celsius});
        // A view already at the top stays there, so the new row comes into sight.
        QCOMPARE(view.firstVisibleRow(), 0);
        view.setCurrentRow(50);
        // The sample is remembered by its text, because its row number changes when a row is
        // inserted above it.
        const QString selected = m.index(view.currentRow(), 0).data().toString();
        const int first = view.firstVisibleRow();
        // Confirms that selecting row 50 scrolled the view; at row 0 the check below would test
        // the wrong case.
        QVERIFY(first > 0);
        m.addRecord({"newer", "K", "Lo", "1", "2", Unit::Celsius});
        // One row inserted at the top moves the others down by one, so the same rows in view means
        // a first row one higher.
        QCOMPARE(view.firstVisibleRow(), first + 1);
        QCOMPARE(m.index(view.currentRow(), 0).data().toString(), selected);
    }
};

QTEST_MAIN(TestWidgets)
#include "tst_widgets.moc"
