// Trend windows, history tables and the sampling tick.
#include "history.h"
#include "historyview.h"
#include "readout.h"
#include "sampler.h"
#include "trend.h"

#include <QChart>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QTest>
#include <QValueAxis>

#include <clocale>

using namespace kelvara;
using namespace Qt::StringLiterals;

namespace {

// Collects the x coordinates in series order and leaves y out, so a window's contents can be
// compared with a plain list of sample numbers.
QList<double> xs(const TrendChart* chart)
{
    QList<double> out;
    for (const QPointF& p : chart->series()->points())
        out << p.x();
    return out;
}

// Both ends are included: range(1, 11) has eleven entries and range(0, 0) has one. The integers
// become doubles, so the list compares directly with the result of xs().
QList<double> range(int from, int to)
{
    QList<double> out;
    for (int i = from; i <= to; ++i)
        out << i;
    return out;
}

// Fills the reading by position: channel, type "J", unit, set temperature "20", "Lo", measured
// temperature, status. The parameters come in another order, with the unit last, so a call that
// changes the unit must also spell out the temperature and the status.
TCurrentReading reading(const char* channel, const char* readTemp = "20.0",
                        const char* status = "0", const char* unit = "C")
{
    return {channel, "J", unit, "20", "Lo", readTemp, status};
}

// Everything a tick touches, on one page.
struct Bench
{
    // Members are built in the order they are declared. The page comes first because the three
    // objects after it take its address, and the sampler comes last because it is given references
    // to the reading and to those three.
    QWidget page;
    TCurrentReading current;
    Readout readout{&page};
    TrendWindows trends{&page};
    HistoryTables history{&page};
    int second = 0;
    // The clock is a counter and not the real time: the first call gives 10:00:01, the next
    // 10:00:02. Two ticks in a row therefore get different times without a wait. The lambda uses
    // `second`, which is declared, and so set to 0, before the sampler is built.
    Sampler sampler{current, readout, trends, history,
                    [this] { return QTime(10, 0, 0).addSecs(++second); }};
};

} // namespace

// Each test builds its own charts, tables or bench, so no samples pass from one to the next. The
// one thing changed for the whole process is the time locale in localeTimeSeparator, which puts it
// back before it compares.
class TestSampling : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The small window holds 11 points and the big one 26, and the rows sit on both sides of each
    // limit. With 12 samples the small window has dropped x = 0 and the big one has not; with 27
    // the big one has dropped it too. After 100 samples the windows start at 100 - 11 = 89 and 100
    // - 26 = 74.
    void slidingWindow_data()
    {
        QTest::addColumn<int>("samples");
        QTest::addColumn<QList<double>>("smallX");
        QTest::addColumn<QList<double>>("bigX");
        QTest::newRow("first") << 1 << range(0, 0) << range(0, 0);
        QTest::newRow("11th") << 11 << range(0, 10) << range(0, 10);
        QTest::newRow("12th") << 12 << range(1, 11) << range(0, 11);
        QTest::newRow("26th") << 26 << range(15, 25) << range(0, 25);
        QTest::newRow("27th") << 27 << range(16, 26) << range(1, 26);
        QTest::newRow("100th") << 100 << range(89, 99) << range(74, 99);
    }
    void slidingWindow()
    {
        QFETCH(int, samples);
        QFETCH(QList<double>, smallX);
        QFETCH(QList<double>, bigX);
        QWidget owner;
        TrendWindows trends(&owner);
        // Sample i carries the value i + 0.5, so x and y differ at each point and the newest y
        // tells which sample came last.
        for (int i = 0; i < samples; ++i)
            trends.AddTrendPoint(4, std::to_string(i) + ".5");
        const auto& pair = trends.channel(4);
        QCOMPARE(xs(pair.small), smallX);
        QCOMPARE(xs(pair.big), bigX);
        // y of the newest point is the last sample, in both windows
        QCOMPARE(pair.small->series()->points().last().y(), samples - 1 + 0.5);
        QCOMPARE(pair.big->series()->points().last().y(), samples - 1 + 0.5);
        // The legend has one line of text for each point in the window. A line break after the
        // last entry would add an empty part to the split and make the count one too high.
        QCOMPARE(pair.small->legend()->text().split(u'\n').size(), smallX.size());
    }

    // The step is taken from the first two points each time.
    void stepFollowsFirstTwoPoints()
    {
        // With room for three, the values 1, 2, 3 sit at x = 0, 1, 2. Adding 4 drops the point at
        // 0 and goes in at x = 3; adding 5 drops the point at 1 and goes in at x = 4. The x values
        // keep growing and are not renumbered from 0.
        SlidingWindow w(3);
        for (double y : {1.0, 2.0, 3.0, 4.0, 5.0})
            w.add(y);
        QCOMPARE(w.points(), (QList<QPointF>{{2, 3}, {3, 4}, {4, 5}}));
    }

    // Channels run from 1 to 10, so 0 and 11 are the nearest numbers outside. Their points must
    // vanish without landing in another channel, which is why the loop looks at all ten. Channel 3
    // ends with two points, one from "10.0" and one from the empty text.
    void channelsIndependentAndOutOfRangeIgnored()
    {
        QWidget owner;
        TrendWindows trends(&owner);
        trends.AddTrendPoint(3, "10.0");
        trends.AddTrendPoint(0, "10.0");
        trends.AddTrendPoint(11, "10.0");
        trends.AddTrendPoint(3, "");
        for (int n = 1; n <= 10; ++n) {
            QCOMPARE(trends.channel(n).small->series()->count(), n == 3 ? 2 : 0);
            QCOMPARE(trends.channel(n).big->series()->count(), n == 3 ? 2 : 0);
        }
        QCOMPARE(trends.channel(3).small->series()->at(1).y(), 0.0); // empty text plots 0.0
    }

    void chartNamesAndTitles()
    {
        QWidget owner;
        TrendWindows trends(&owner);
        for (int n = 1; n <= 10; ++n) {
            const auto& pair = trends.channel(n);
            QCOMPARE(pair.small->objectName(), QStringLiteral("ChartC%1").arg(n));
            QCOMPARE(pair.big->objectName(), QStringLiteral("ChartBigC%1").arg(n));
            QCOMPARE(pair.small->series()->objectName(), QStringLiteral("LineC%1").arg(n));
            QCOMPARE(pair.big->series()->objectName(), QStringLiteral("LineBigC%1").arg(n));
            QCOMPARE(pair.big->chart()->title(), QStringLiteral("Channel %1").arg(n));
            QVERIFY(!pair.small->series()->pointsVisible());
        }
    }

    // A flat window still gets a y range around its value.
    void flatWindowVisible()
    {
        QWidget owner;
        TrendWindows trends(&owner);
        for (int i = 0; i < 5; ++i)
            trends.AddTrendPoint(1, "25.0");
        // The cast gives null if the vertical axis is of another type, and the next line uses the
        // pointer unchecked. Both comparisons there are strict, so a flat line at 25.0 has to lie
        // inside the range and not on its edge.
        auto* axis =
            qobject_cast<QValueAxis*>(trends.channel(1).small->chart()->axes(Qt::Vertical).first());
        QVERIFY(axis->min() < 25.0 && axis->max() > 25.0);
    }

    // Two orders meet here. Model rows count from the newest, so row 0 is the sample of 10:00:03,
    // while oldestFirst() and record() count from the oldest, so record(2) is that same sample.
    // The calls for channels 0 and 11 must leave no row anywhere.
    void historyNewestFirst()
    {
        QObject owner;
        HistoryTables tables(&owner);
        tables.AddHistoryRow(2, reading("2", "20.0"), QTime(10, 0, 1));
        tables.AddHistoryRow(2, reading("2", "21.0", "0", "F"), QTime(10, 0, 2));
        tables.AddHistoryRow(2, reading("2", "22.0", "0", ""), QTime(10, 0, 3));
        tables.AddHistoryRow(0, reading("0"), QTime(10, 0, 4));
        tables.AddHistoryRow(11, reading("11"), QTime(10, 0, 4));
        HistoryModel* m = tables.model(2);
        QCOMPARE(m->rowCount(), 3);
        const QString sep = LocaleTimeSeparator();
        QCOMPARE(m->index(0, 0).data().toString(),
                 QStringLiteral("10") + sep + QStringLiteral("00") + sep + QStringLiteral("03"));
        QCOMPARE(m->index(2, 0).data().toString(),
                 QStringLiteral("10") + sep + QStringLiteral("00") + sep + QStringLiteral("01"));
        QCOMPARE(m->index(0, 4).data().toString(), QStringLiteral("22.0"));
        // The unit column shows a sign and not the recorded letter: "F" gives U+2109, "C" gives
        // U+2103, and an empty unit stays empty. The record itself keeps the text as it was given.
        QCOMPARE(m->index(0, 5).data().toString(), QString());
        QCOMPARE(m->index(1, 5).data().toString(), QString(u'\u2109'));
        QCOMPARE(m->index(2, 5).data().toString(), QString(u'\u2103'));
        QCOMPARE(m->index(0, 1).data().toString(), QStringLiteral("J"));
        // The export walk: oldest first, six texts as recorded.
        QCOMPARE(m->oldestFirst(0).ReadTemp, std::string_view("20.0"));
        QCOMPARE(m->record(2).Unit, std::string());
        for (int n = 1; n <= 10; ++n)
            QCOMPARE(tables.model(n)->rowCount(), n == 2 ? 3 : 0);
    }

    void historyColumns()
    {
        HistoryModel m;
        const QStringList captions{QStringLiteral("Time"),      QStringLiteral("Type"),
                                   QStringLiteral("LoHi"),      QStringLiteral("Set Temp"),
                                   QStringLiteral("Read Temp"), QStringLiteral("Unit")};
        const QList<int> widths{100, 50, 50, 75, 75, 50};
        HistoryView view;
        view.setModel(&m);
        for (int c = 0; c < 6; ++c) {
            QCOMPARE(m.headerData(c, Qt::Horizontal).toString(), captions[c]);
            QCOMPARE(view.header()->sectionSize(c), widths[c]);
        }
        QVERIFY(view.header()->sectionsMovable());
        QCOMPARE(view.header()->sectionResizeMode(0), QHeaderView::Interactive);
    }

    void timeFormat_data()
    {
        QTest::addColumn<QTime>("time");
        QTest::addColumn<QByteArray>("separator");
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("morning") << QTime(9, 5, 7) << QByteArray(":") << QByteArray("09:05:07");
        QTest::newRow("24-hour") << QTime(23, 59, 59) << QByteArray(":") << QByteArray("23:59:59");
        QTest::newRow("midnight") << QTime(0, 0, 0) << QByteArray(".") << QByteArray("00.00.00");
    }
    void timeFormat()
    {
        QFETCH(QTime, time);
        QFETCH(QByteArray, separator);
        QFETCH(QByteArray, text);
        QCOMPARE(QByteArray::fromStdString(FormatSampleTime(time, separator.toStdString())), text);
    }

    // The separator between hours and minutes of a time format counts only
    // when it is one punctuation or space character: a word stays out of the
    // tables and of the result file.
    void timeSeparatorOfFormat_data()
    {
        // The dot row is the one whose answer differs from ":", which is also the answer when
        // nothing usable stands between hours and minutes. A change to how the separator is found
        // shows up there first.
        QTest::addColumn<QByteArray>("format");
        QTest::addColumn<QString>("separator");
        QTest::newRow("colon") << QByteArray("%H:%M:%S") << u":"_s;
        QTest::newRow("dot") << QByteArray("%H.%M.%S") << u"."_s;
        QTest::newRow("12-hour") << QByteArray("%I:%M:%S %p") << u":"_s;
        QTest::newRow("%T") << QByteArray("%T") << u":"_s;
        QTest::newRow("%r") << QByteArray("%r") << u":"_s;
        QTest::newRow("chinese") << QByteArray("%H\xe6\x99\x82%M\xe5\x88\x86%S\xe7\xa7\x92")
                                 << u":"_s;
        QTest::newRow("korean") << QByteArray("%H\xec\x8b\x9c %M\xeb\xb6\x84 %S\xec\xb4\x88")
                                << u":"_s;
        QTest::newRow("two characters") << QByteArray("%H h %M") << u":"_s;
        QTest::newRow("letter") << QByteArray("%Hh%M") << u":"_s;
        QTest::newRow("nothing between") << QByteArray("%H%M") << u":"_s;
        QTest::newRow("empty") << QByteArray() << u":"_s;
    }
    void timeSeparatorOfFormat()
    {
        QFETCH(QByteArray, format);
        QFETCH(QString, separator);
        QCOMPARE(TimeSeparatorOfFormat(std::string_view(format.constData(), format.size())),
                 separator);
    }

    // The separator comes from the user's locale: "." in Finnish, ":" where
    // the locale writes the hour as a word.
    void localeTimeSeparator_data()
    {
        QTest::addColumn<QByteArray>("locale");
        QTest::addColumn<QString>("separator");
        QTest::newRow("C") << QByteArray("C") << u":"_s;
        QTest::newRow("fi_FI") << QByteArray("fi_FI.UTF-8") << u"."_s;
        QTest::newRow("zh_TW") << QByteArray("zh_TW.UTF-8") << u":"_s;
        QTest::newRow("ja_JP") << QByteArray("ja_JP.UTF-8") << u":"_s;
        QTest::newRow("ko_KR") << QByteArray("ko_KR.UTF-8") << u":"_s;
    }
    void localeTimeSeparator()
    {
        QFETCH(QByteArray, locale);
        QFETCH(QString, separator);
        const char* old = std::setlocale(LC_TIME, nullptr);
        // The name is copied because a later setlocale call may overwrite the string it returned.
        const std::string saved = old ? old : "C";
        if (!std::setlocale(LC_TIME, locale.constData())) {
            if (qEnvironmentVariableIsSet("KELVARA_REQUIRE_LOCALES"))
                QFAIL((locale + " is not installed").constData());
            QSKIP((locale + " is not installed").constData());
        }
        const QString got = LocaleTimeSeparator();
        // Times are built from the separator before the table is shown.
        HistoryTables tables(this);
        tables.AddHistoryRow(1, reading("1"), QTime(8, 20, 7));
        const QString shown = tables.model(1)->index(0, 0).data().toString();
        // The locale goes back before the comparisons. A failed QCOMPARE leaves the function at
        // once, and the tests after it would then run in the changed locale.
        std::setlocale(LC_TIME, saved.c_str());
        QCOMPARE(got, separator);
        QCOMPARE(shown, u"08"_s + separator + u"20"_s + separator + u"07"_s);
    }

    // New rows arrive at the top; a user scrolled down keeps the rows in view
    // and the selection stays on its sample.
    void viewKeepsPlace()
    {
        HistoryModel m;
        for (int i = 0; i < 200; ++i)
            m.addRecord({std::to_string(i), "K", "Lo", "1", "2", "C"});
        HistoryView view;
        view.resize(400, 300);
        view.setModel(&m);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QCOMPARE(view.firstVisibleRow(), 0);
        m.addRecord({"new", "K", "Lo", "1", "2", "C"});
        QCOMPARE(view.firstVisibleRow(), 0);
        view.setCurrentRow(50);
        // Row 0 is "new" and there are 201 rows, so row 50 shows the sample "150". After one more
        // row arrives the same sample is at row 51; the selection has to follow the text and not
        // the row number.
        const QString selected = m.index(view.currentRow(), 0).data().toString();
        const int first = view.firstVisibleRow();
        QVERIFY(first > 0);
        m.addRecord({"newer", "K", "Lo", "1", "2", "C"});
        // The new row goes in above the rows in view and pushes them down by one. The first
        // visible row must grow by one as well, or the text under the user's eyes would move.
        QCOMPARE(view.firstVisibleRow(), first + 1);
        QCOMPARE(m.index(view.currentRow(), 0).data().toString(), selected);
    }

    // `appended` is the total over the ten channels, so 0 means that no channel received anything.
    // "3a" counts as no channel at all and is not read as 3.
    void tickRules_data()
    {
        QTest::addColumn<QByteArray>("channel");
        QTest::addColumn<int>("appended");
        QTest::newRow("channel 3") << QByteArray("3") << 1;
        QTest::newRow("channel 10") << QByteArray("10") << 1;
        QTest::newRow("channel 0") << QByteArray("0") << 0;
        QTest::newRow("channel 12") << QByteArray("12") << 0;
        QTest::newRow("empty") << QByteArray("") << 0;
        QTest::newRow("not a number") << QByteArray("3a") << 0;
    }
    void tickRules()
    {
        QFETCH(QByteArray, channel);
        QFETCH(int, appended);
        Bench b;
        b.current = reading(channel.constData(), "30.5");
        b.sampler.Timer1Timer();
        // The readout shows the channel text as it came, even when the number is out of range and
        // the tick records nothing.
        QCOMPARE(b.readout.edChannel->text(), QString::fromLatin1(channel));
        int rows = 0, points = 0;
        for (int n = 1; n <= 10; ++n) {
            rows += b.history.model(n)->rowCount();
            points += b.trends.channel(n).small->series()->count();
        }
        QCOMPARE(rows, appended);
        QCOMPARE(points, appended);
    }

    // A hidden value is still charted and recorded; the readout hides it.
    void hiddenValueRecorded()
    {
        Bench b;
        b.current = reading("5", "44.4", "1");
        b.sampler.Timer1Timer();
        QVERIFY(b.readout.edreadtemp->text().isEmpty());
        QCOMPARE(b.history.model(5)->index(0, 4).data().toString(), QStringLiteral("44.4"));
        QCOMPARE(b.trends.channel(5).big->series()->at(0).y(), 44.4);
    }

    // No frame between ticks: the same reading twice; after a reset nothing.
    void repeatAndReset()
    {
        Bench b;
        b.current = reading("7", "50.0");
        b.sampler.Timer1Timer();
        b.sampler.Timer1Timer();
        HistoryModel* m = b.history.model(7);
        QCOMPARE(m->rowCount(), 2);
        QCOMPARE(m->record(0).ReadTemp, m->record(1).ReadTemp);
        // The two rows hold the same temperature and differ in time alone, since the bench clock
        // moves on by itself between the ticks.
        QVERIFY(m->record(0).Time != m->record(1).Time);
        // Resetting empties the reading's channel, so the next tick finds no channel to write to.
        // The two rows and two points taken before it stay.
        b.readout.ResetReading(b.current);
        b.sampler.Timer1Timer();
        QCOMPARE(m->rowCount(), 2);
        QVERIFY(b.readout.edChannel->text().isEmpty());
        QCOMPARE(b.trends.channel(7).small->series()->count(), 2);
    }
};

// QTEST_MAIN sets up the application object that widgets and charts need before they can be
// created.
QTEST_MAIN(TestSampling)
#include "tst_sampling.moc"
