// Trend windows, history tables and the sampling tick: the acquisition core,
// linked without any widget library.
#include "core/history.h"
#include "core/sampler.h"
#include "core/station.h"
#include "core/trend.h"
#include "waits.h"

#include <QSignalSpy>
#include <QTest>

#include <clocale>

#ifdef Q_OS_UNIX
#include "device/frameencoder.h"
#include "pty_posix.h"
#endif

using namespace kelvara;
using namespace Qt::StringLiterals;

namespace {

QList<double> xs(const TrendWindow& window)
{
    QList<double> out;
    for (const QPointF& p : window.points())
        out << p.x();
    return out;
}

QList<double> range(int from, int to)
{
    QList<double> out;
    for (int i = from; i <= to; ++i)
        out << i;
    return out;
}

CurrentReading reading(std::optional<int> channel, double temperature = 20.0, int status = 0,
                       Unit unit = Unit::Celsius)
{
    return {channel, ThermocoupleType::J, LoHi::Lo, std::uint8_t(status), unit, 20, temperature};
}

QDateTime at(int hour, int minute, int second)
{
    return QDateTime(QDate(2026, 12, 15), QTime(hour, minute, second));
}

// What a tick records into, each tick a second after the one before.
struct Ticks
{
    QObject owner;
    TrendWindows trends;
    HistoryTables history{&owner};
    Sampler sampler{trends, history};
    int second = 0;
    // A tick as the station takes it: the reading's sample, if it has one,
    // to the sink.
    void take(const CurrentReading& reading)
    {
        if (const auto sample = sampleOf(reading, at(10, 0, 0).addSecs(++second)))
            sampler.takeSample(*sample);
    }
    int rows() const
    {
        int n = 0;
        for (int c = 1; c <= ChannelCount; ++c)
            n += history.model(c)->rowCount();
        return n;
    }
};

// Every call a station makes of its sinks, as text: "samples 1:4 2:5" for
// the samples of a tick (channel:temperature), "tick" for the tick after.
struct CallLog : StationSink
{
    QStringList calls;
    QList<QList<QDateTime>> times; // of each takeSamples()
    void takeSample(const Sample&) override { calls << u"one sample"_s; }
    void takeSamples(std::span<const Sample> samples) override
    {
        QString call = u"samples"_s;
        QList<QDateTime> at;
        for (const Sample& s : samples) {
            call += u" %1:%2"_s.arg(s.channel).arg(s.temperature.value_or(-1));
            at << s.time;
        }
        calls << call;
        times << at;
    }
    void takeTick(const QDateTime&) override { calls << u"tick"_s; }
};

} // namespace

class TestHistory : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void slidingWindow_data()
    {
        QTest::addColumn<int>("samples");
        QTest::addColumn<QList<double>>("overviewX");
        QTest::addColumn<QList<double>>("pageX");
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
        QFETCH(QList<double>, overviewX);
        QFETCH(QList<double>, pageX);
        TrendWindows trends;
        for (int i = 0; i < samples; ++i)
            trends.addPoint(4, i + 0.5);
        QCOMPARE(xs(trends.overview(4)), overviewX);
        QCOMPARE(xs(trends.channelPage(4)), pageX);
        // y of the newest point is the last sample, in both windows
        QCOMPARE(trends.overview(4).points().last().y(), samples - 1 + 0.5);
        QCOMPARE(trends.channelPage(4).points().last().y(), samples - 1 + 0.5);
    }

    // The step is taken from the first two points each time.
    void stepFollowsFirstTwoPoints()
    {
        TrendWindow w(3);
        for (double y : {1.0, 2.0, 3.0, 4.0, 5.0})
            w.add(y);
        QCOMPARE(w.points(), (QList<QPointF>{{2, 3}, {3, 4}, {4, 5}}));
    }

    void channelsIndependentAndOutOfRangeIgnored()
    {
        TrendWindows trends;
        QList<int> announced;
        connect(&trends, &TrendWindows::pointAdded, this, [&](int n) { announced << n; });
        trends.addPoint(3, 10.0);
        trends.addPoint(0, 10.0);
        trends.addPoint(11, 10.0);
        trends.addPoint(3, std::nullopt);
        for (int n = 1; n <= ChannelCount; ++n) {
            QCOMPARE(trends.overview(n).points().size(), n == 3 ? 2 : 0);
            QCOMPARE(trends.channelPage(n).points().size(), n == 3 ? 2 : 0);
        }
        QCOMPARE(trends.overview(3).points().at(1).y(), 0.0); // empty text plots 0.0
        QCOMPARE(announced, (QList<int>{3, 3}));
    }

    void historyNewestFirst()
    {
        QObject owner;
        HistoryTables tables(&owner);
        auto sample = [](int channel, std::optional<double> temperature, std::optional<Unit> unit,
                         const QDateTime& time) {
            return Sample{time, channel, ThermocoupleType::J, LoHi::Lo, 20, temperature, unit, 0};
        };
        tables.addSample(sample(2, 20.0, Unit::Celsius, at(10, 0, 1)));
        tables.addSample(sample(2, 21.0, Unit::Fahrenheit, at(10, 0, 2)));
        tables.addSample(sample(2, std::nullopt, std::nullopt, at(10, 0, 3)));
        tables.addSample(sample(0, 1.0, Unit::Celsius, at(10, 0, 4)));
        tables.addSample(sample(11, 1.0, Unit::Celsius, at(10, 0, 4)));
        HistoryModel* m = tables.model(2);
        QCOMPARE(m->rowCount(), 3);
        const QString sep = localeTimeSeparator();
        QCOMPARE(m->index(0, 0).data().toString(), u"10"_s + sep + u"00"_s + sep + u"03"_s);
        QCOMPARE(m->index(2, 0).data().toString(), u"10"_s + sep + u"00"_s + sep + u"01"_s);
        QCOMPARE(m->index(0, 4).data().toString(), QString()); // no unit: no value
        QCOMPARE(m->index(1, 4).data().toString(), u"21"_s);
        QCOMPARE(m->index(0, 5).data().toString(), QString());
        QCOMPARE(m->index(1, 5).data().toString(), QString(u'\u2109'));
        QCOMPARE(m->index(2, 5).data().toString(), QString(u'\u2103'));
        QCOMPARE(m->index(0, 1).data().toString(), u"J"_s);
        // The export walk: oldest first, six texts as recorded, and the date.
        QCOMPARE(m->oldestFirst(0).ReadTemp, std::string_view("20.0"));
        QCOMPARE(m->record(2).unit, std::nullopt);
        QCOMPARE(m->sampleTime(0), at(10, 0, 1));
        QCOMPARE(m->sampleTime(2), at(10, 0, 3));
        for (int n = 1; n <= ChannelCount; ++n)
            QCOMPARE(tables.model(n)->rowCount(), n == 2 ? 3 : 0);
    }

    void historyCaptions()
    {
        HistoryModel m;
        const QStringList captions{u"Time"_s,     u"Type"_s,      u"LoHi"_s,
                                   u"Set Temp"_s, u"Read Temp"_s, u"Unit"_s};
        for (int c = 0; c < HistoryModel::ColumnCount; ++c)
            QCOMPARE(m.headerData(c, Qt::Horizontal).toString(), captions[c]);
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
        QCOMPARE(QByteArray::fromStdString(formatSampleTime(time, separator.toStdString())), text);
    }

    // The separator between hours and minutes of a time format counts only
    // when it is one punctuation or space character: a word stays out of the
    // tables and of the result file.
    void separatorOfFormat_data()
    {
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
    void separatorOfFormat()
    {
        QFETCH(QByteArray, format);
        QFETCH(QString, separator);
        QCOMPARE(timeSeparatorOfFormat(std::string_view(format.constData(), format.size())),
                 separator);
    }

    // The separator comes from the user's locale: "." in Finnish, ":" where
    // the locale writes the hour as a word.
    void separatorOfLocale_data()
    {
        QTest::addColumn<QByteArray>("locale");
        QTest::addColumn<QString>("separator");
        QTest::newRow("C") << QByteArray("C") << u":"_s;
        QTest::newRow("fi_FI") << QByteArray("fi_FI.UTF-8") << u"."_s;
        QTest::newRow("zh_TW") << QByteArray("zh_TW.UTF-8") << u":"_s;
        QTest::newRow("ja_JP") << QByteArray("ja_JP.UTF-8") << u":"_s;
        QTest::newRow("ko_KR") << QByteArray("ko_KR.UTF-8") << u":"_s;
    }
    void separatorOfLocale()
    {
        QFETCH(QByteArray, locale);
        QFETCH(QString, separator);
        // The test's one thread: nothing reads the locale meanwhile.
        const char* old = std::setlocale(LC_TIME, nullptr); // NOLINT(concurrency-mt-unsafe)
        const std::string saved = old ? old : "C";
        if (!std::setlocale(LC_TIME, locale.constData())) { // NOLINT(concurrency-mt-unsafe)
            if (qEnvironmentVariableIsSet("KELVARA_REQUIRE_LOCALES"))
                QFAIL((locale + " is not installed").constData());
            QSKIP((locale + " is not installed").constData());
        }
        const QString got = localeTimeSeparator();
        // Times are built from the separator before the table is shown.
        HistoryTables tables(this);
        tables.addSample({at(8, 20, 7), 1, kelvara::ThermocoupleType::K, kelvara::LoHi::Lo, 20,
                          21.0, kelvara::Unit::Celsius, 0});
        const QString shown = tables.model(1)->index(0, 0).data().toString();
        std::setlocale(LC_TIME, saved.c_str()); // NOLINT(concurrency-mt-unsafe)
        QCOMPARE(got, separator);
        QCOMPARE(shown, u"08"_s + separator + u"20"_s + separator + u"07"_s);
    }

    void tickRules_data()
    {
        QTest::addColumn<int>("channel"); // -1: none (no frame yet)
        QTest::addColumn<int>("appended");
        QTest::newRow("channel 3") << 3 << 1;
        QTest::newRow("channel 10") << 10 << 1;
        QTest::newRow("channel 0") << 0 << 0;
        QTest::newRow("channel 12") << 12 << 0;
        QTest::newRow("channel 255") << 255 << 0;
        QTest::newRow("none") << -1 << 0;
    }
    void tickRules()
    {
        QFETCH(int, channel);
        QFETCH(int, appended);
        Ticks r;
        r.take(reading(channel < 0 ? std::nullopt : std::optional(channel), 30.5));
        int points = 0;
        for (int n = 1; n <= ChannelCount; ++n)
            points += int(r.trends.overview(n).points().size());
        QCOMPARE(r.rows(), appended);
        QCOMPARE(points, appended);
    }

    // A hidden value (status not 0) is still charted and recorded.
    void hiddenValueRecorded()
    {
        Ticks r;
        r.take(reading(5, 44.4, 1));
        QCOMPARE(r.history.model(5)->index(0, 4).data().toString(), u"44.4"_s);
        QCOMPARE(r.trends.channelPage(5).points().at(0).y(), 44.4);
    }

    // No frame between ticks: the same reading twice, at two times.
    void sameReadingTwice()
    {
        Ticks r;
        r.take(reading(7, 50.0));
        r.take(reading(7, 50.0));
        HistoryModel* m = r.history.model(7);
        QCOMPARE(m->rowCount(), 2);
        QCOMPARE(m->record(0).ReadTemp, m->record(1).ReadTemp);
        QVERIFY(m->record(0).Time != m->record(1).Time);
        QCOMPARE(m->sampleTime(1), at(10, 0, 2));
    }

    // One tick: the reading is announced for the readout, then recorded; the
    // timer runs only while Sampling, and Idle closes nothing that is not open.
    void tickAndStates()
    {
        Station acquisition;
        LiveHistory live;
        acquisition.addSink(live.sink());
        QList<Station::State> states;
        int sampled = 0;
        connect(&acquisition, &Station::stateChanged, this, [&](Station::State s) { states << s; });
        connect(&acquisition, &Station::readingSampled, this,
                [&](const CurrentReading& r) { sampled += r.channel ? 100 : 1; });
        acquisition.tick();
        QCOMPARE(sampled, 1); // nothing received yet: an empty reading, not recorded
        QCOMPARE(live.history().model(1)->rowCount(), 0);
        acquisition.setInterval(std::chrono::seconds(1));
        acquisition.pause();
        QVERIFY(!acquisition.timer().isTicking());
        acquisition.resume();
        QVERIFY(acquisition.timer().isTicking());
        acquisition.disconnectPort();
        QVERIFY(!acquisition.timer().isTicking());
        QVERIFY(!acquisition.link().isOpen());
        QCOMPARE(states, (QList<Station::State>{Station::State::Paused, Station::State::Sampling,
                                                Station::State::Idle}));
        QCOMPARE(acquisition.timer().objectName(), u"Timer1"_s);
        QCOMPARE(acquisition.link().objectName(), u"ComPort1"_s);
    }

#ifdef Q_OS_UNIX
    // What each tick samples, in either mode, over a stream of frames through
    // a real port. `frames`: ticks separated by "|", each with the frames
    // that arrive before it: a channel number (the frame's temperature is
    // its place in the stream, from 1), "r" a reset. The ticks' samples as
    // their sink sees them, "channel:temperature", "-" for a tick without.
    void samplingModes_data()
    {
        QTest::addColumn<QString>("frames");
        QTest::addColumn<QString>("lastFrame");
        QTest::addColumn<QString>("everyChannel");
        QTest::newRow("all ten each tick")
            << u"1 2 3 4 5 6 7 8 9 10 | 1 2 3 4 5 6 7 8 9 10"_s << u"10:10 | 10:20"_s
            << u"1:1 2:2 3:3 4:4 5:5 6:6 7:7 8:8 9:9 10:10 | "
               "1:11 2:12 3:13 4:14 5:15 6:16 7:17 8:18 9:19 10:20"_s;
        // Frames at 20 a second, ticks a second: the last frame is always
        // of the same channels; every channel has had two frames.
        QTest::newRow("two cycles a tick")
            << u"1 2 3 4 5 6 7 8 9 10 1 2 3 4 5 6 7 8 9 10"_s << u"10:20"_s
            << u"1:11 2:12 3:13 4:14 5:15 6:16 7:17 8:18 9:19 10:20"_s;
        QTest::newRow("a channel's latest frame")
            << u"3 5 3 3 | 5"_s << u"3:4 | 5:5"_s << u"3:4 5:2 | 5:5"_s;
        QTest::newRow("no new frame") << u"4 | | 4"_s << u"4:1 | 4:1 | 4:2"_s << u"4:1 | - | 4:2"_s;
        QTest::newRow("order by channel, whatever came first")
            << u"9 2 7"_s << u"7:3"_s << u"2:2 7:3 9:1"_s;
        QTest::newRow("no channel") << u"0 11 | 2 0"_s << u"- | -"_s << u"- | 2:3"_s;
        QTest::newRow("reset drops what came before")
            << u"1 2 r 3 | r"_s << u"3:4 | -"_s << u"3:4 | -"_s;
        QTest::newRow("nothing yet") << u""_s << u"-"_s << u"-"_s;
    }
    void samplingModes()
    {
        QFETCH(QString, frames);
        QFETCH(QString, lastFrame);
        QFETCH(QString, everyChannel);
        for (const SamplingMode mode : {SamplingMode::LastFrame, SamplingMode::EveryChannel}) {
            PseudoTerminal pty;
            std::string error;
            QVERIFY2(pty.open(&error), error.c_str());
            Station station;
            station.setSamplingMode(mode);
            PortSettings settings;
            settings.portName = QString::fromStdString(pty.slavePath());
            station.applyPortSettings(settings);
            QVERIFY(station.connectPort());
            CallLog log;
            station.addSink(&log);
            QSignalSpy handled(&station.link(), &PortLink::frameHandled);
            QStringList ticks;
            int sent = 0;
            for (const QString& tick : frames.split(u'|')) {
                std::string bytes;
                for (const QString& frame : tick.split(u' ', Qt::SkipEmptyParts)) {
                    ++sent;
                    bytes += frame == u"r"_s ? ControlFrame(0x99)
                                             : CelsiusFrame(frame.toInt(), double(sent));
                }
                QVERIFY(pty.writeAll(bytes.data(), bytes.size()));
                QTRY_COMPARE_WITH_TIMEOUT(handled.count(), sent, waitMs(10000));
                log.calls.clear();
                station.tick();
                QVERIFY(!log.calls.isEmpty());
                QCOMPARE(log.calls.last(), u"tick"_s);
                ticks << (log.calls.size() == 1 ? u"-"_s : log.calls.first().mid(8));
                QVERIFY2(log.calls.size() <= 2, qPrintable(log.calls.join(u", "_s)));
            }
            QCOMPARE(ticks.join(u" | "_s),
                     mode == SamplingMode::LastFrame ? lastFrame : everyChannel);
            // One time a tick, for all of its samples.
            for (const QList<QDateTime>& at : std::as_const(log.times))
                QVERIFY(std::all_of(at.begin(), at.end(),
                                    [&](const QDateTime& t) { return t == at.first(); }));
        }
    }

    // Frames that arrived while sampling was stopped are not taken as the
    // next tick's: sampling starts again from the frames after it.
    void everyChannelAfterPause()
    {
        PseudoTerminal pty;
        std::string error;
        QVERIFY2(pty.open(&error), error.c_str());
        Station station;
        station.setSamplingMode(SamplingMode::EveryChannel);
        PortSettings settings;
        settings.portName = QString::fromStdString(pty.slavePath());
        station.applyPortSettings(settings);
        QVERIFY(station.connectPort());
        CallLog log;
        station.addSink(&log);
        QSignalSpy handled(&station.link(), &PortLink::frameHandled);
        station.pause();
        const std::string early = CelsiusFrame(1, 10.0) + CelsiusFrame(2, 20.0);
        QVERIFY(pty.writeAll(early.data(), early.size()));
        QTRY_COMPARE_WITH_TIMEOUT(handled.count(), 2, waitMs(10000));
        station.resume();
        const std::string late = CelsiusFrame(2, 25.0);
        QVERIFY(pty.writeAll(late.data(), late.size()));
        QTRY_COMPARE_WITH_TIMEOUT(handled.count(), 3, waitMs(10000));
        station.tick();
        QCOMPARE(log.calls, (QStringList{u"samples 2:25"_s, u"tick"_s}));
    }
#endif

    // Opening a port that is not there leaves the acquisition Idle.
    void startFailsIdle()
    {
        Station acquisition;
        PortSettings s;
        s.portName = u"/dev/kelvara-no-such-port"_s;
        acquisition.applyPortSettings(s);
        QVERIFY(!acquisition.connectPort());
        QCOMPARE(acquisition.state(), Station::State::Idle);
        QVERIFY(!acquisition.timer().isEnabled());
    }
};

QTEST_GUILESS_MAIN(TestHistory)
#include "tst_history.moc"
