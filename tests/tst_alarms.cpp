// The alarm engine on a simulated clock: every sample and tick is given its
// time, so an hour of samples takes milliseconds.
#include "core/alarms.h"
#include "waits.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>

#include <ctime>
#include <future>
#include <limits>
#include <thread>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace kelvara;
using namespace Qt::StringLiterals;

// The data tables keep their cells as QVariants, so a type named in QTest::addColumn must be a
// known metatype. AlarmKind is a column in crossing_data and quantityUnits_data, the optional unit
// in the latter.
Q_DECLARE_METATYPE(kelvara::AlarmKind)
Q_DECLARE_METATYPE(std::optional<kelvara::Unit>)

namespace {

// A fixed UTC time from which the seconds of the tests count. at() goes from seconds to a time and
// Start.secsTo() goes back, which is how transitions() turns announced times into the numbers of
// its scripts.
const QDateTime Start(QDate(2026, 12, 15), QTime(10, 0), Qt::UTC);

QDateTime at(double seconds)
{
    // Counted in milliseconds, so fractions of a second are kept down to a millisecond and
    // anything finer is cut off: at(3610) is 11:00:10, at(0.5) is half a second past 10:00.
    return Start.addMSecs(static_cast<qint64>(seconds * 1000));
}

// The temperature is optional so that a test can give a sample without a value, and a status other
// than 0 stands beside the value rather than replacing it. Tests that need another unit or time
// overwrite that field in the result.
Sample sample(int channel, double seconds, std::optional<double> temperature,
              std::uint8_t status = 0)
{
    Sample s;
    s.time = at(seconds);
    s.channel = channel;
    s.temperature = temperature;
    s.unit = Unit::Celsius;
    s.status = status;
    return s;
}

// Marks each text it is asked for, in the contexts of the alarms' texts:
// "[High|alarm kind]".
class MarkingTranslator : public QTranslator
{
public:
    // A null string tells Qt that this translator has no answer, and the source text is then used.
    // That keeps texts of other contexts unmarked, so a text that reached translation under the
    // wrong context shows up in translatable() by its missing brackets.
    QString translate(const char* context, const char* source, const char* disambiguation,
                      int n) const override
    {
        Q_UNUSED(n);
        if (qstrcmp(context, "kelvara::AlarmTexts") != 0 &&
            qstrcmp(context, "kelvara::AlarmConfig") != 0 &&
            qstrcmp(context, "kelvara::JsonFields") != 0)
            return {};
        // The source is kept unchanged between the brackets, so a placeholder in it can still be
        // filled in afterwards. A piece that was translated by itself and then inserted therefore
        // shows as brackets within brackets.
        QString text = u'[' + QString::fromUtf8(source);
        if (disambiguation)
            text += u'|' + QString::fromUtf8(disambiguation);
        return text + u']';
    }
    // A QTranslator without a loaded file counts as empty, and installTranslator() returns false
    // for an empty one. Without this override the first check of translatable() would fail.
    bool isEmpty() const override { return false; }
};

// A monitor and every transition it announced.
struct Watched
{
    AlarmMonitor monitor;
    // In the order of announcement. The connection below captures this object's address, so a
    // Watched has to stay where it was built; its QObject member already rules out copying it.
    QList<AlarmTransition> transitions;

    // Connects before it sets the configuration, so that whatever setConfig() announces is
    // recorded too. A refused configuration ends the whole run through qFatal, because a failed
    // QVERIFY in here would merely return from the constructor and let the test carry on with a
    // monitor that has no alarms set.
    explicit Watched(const AlarmConfig& config)
    {
        // A plain lambda is called directly within the signal, so the list is up to date as soon
        // as the call into the monitor returns. The tests count transitions right after a step
        // without running an event loop.
        QObject::connect(&monitor, &AlarmMonitor::transitioned,
                         [this](const AlarmTransition& t) { transitions.append(t); });
        if (!monitor.setConfig(config, Start))
            qFatal("the test's configuration is refused: %s",
                   qPrintable(alarmConfigProblem(config)));
    }

    // A tick of the station: its sample (if any), then the tick itself.
    void tick(double seconds, std::optional<Sample> s = std::nullopt)
    {
        // The sample goes in first so that the tick of the same second already judges it. It
        // carries its own time; the argument of this method sets just the tick's.
        if (s)
            monitor.takeSample(*s);
        monitor.takeTick(at(seconds));
    }

    // Picks out one kind and one state, in order of announcement. Tests with several limits on a
    // channel need it: a value of 99 in crossing() is past both the high limit 80 and the
    // high-high limit 99, and both alarms end up in the list.
    QList<AlarmTransition> of(AlarmKind kind, AlarmState state) const
    {
        QList<AlarmTransition> out;
        for (const AlarmTransition& t : transitions) {
            if (t.kind == kind && t.state == state)
                out.append(t);
        }
        return out;
    }
};

// Sets up channel 1 alone. With the defaults, a deadband and on-delay of 0, the alarm is raised by
// the first sample at the limit and clears with the first one under it, which lets the scripted
// tests name exact seconds.
AlarmConfig highAt(double limit, double deadband = 0, std::chrono::seconds onDelay = {})
{
    AlarmConfig config;
    config.channel(1).high = limit;
    config.channel(1).deadband = deadband;
    config.channel(1).onDelay = onDelay;
    return config;
}

// A configuration using every field.
AlarmConfig everyField()
{
    // The configuration must stay valid, since problemOfNonFinite() expects no complaint about it
    // and the JSON tests read it back: the four limits ascend from low-low to high-high, and the
    // deadband 0.1 is below the rate limit. Several values sit on the edge of what is accepted:
    // channel 10, an off-delay of 86400 s and a timeout of 3600 s.
    AlarmConfig config;
    ChannelAlarms& c = config.channel(3);
    c.highHigh = 90.25;
    c.high = 80.1;
    c.low = -0.3;
    c.lowLow = -273.15;
    // Seventeen significant digits, the most a double needs to be read back unchanged. Writing it
    // with fewer digits would make the comparison in jsonRoundTrip() fail.
    c.ratePerMinute = 12.345678901234567;
    c.sensorFault = true;
    c.staleAfter = std::chrono::seconds(30);
    c.deadband = 0.1;
    c.onDelay = std::chrono::seconds(5);
    c.offDelay = std::chrono::seconds(86400);
    c.latching = true;
    c.severity = AlarmSeverity::Critical;
    c.runAction = true;
    config.channel(10).high = 1e-7;
    config.channel(10).severity = AlarmSeverity::Low;
    // Spaces in the path and in an argument check that the texts are stored as they are and not
    // split into words.
    config.action.program = u"/usr/local/bin/page someone"_s;
    config.action.arguments = {u"--to"_s, u"ward 3"_s, u""_s};
    config.action.timeout = std::chrono::seconds(3600);
    config.action.minInterval = std::chrono::seconds(0);
    return config;
}

} // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data fills the table of rows for
// the slot of the same name. Each test builds its own monitor, so nothing of an alarm carries
// over. What the process shares, namely the time zone, the installed translator and the default
// locale, is changed by single tests and restored by scope guards that also run when a check
// fails. Alarm times come from the test; real time matters just in alarmFiles(), which waits on a
// thread.
class TestAlarms : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Names must lead back to the value they came from. The state loop takes Disabled as the last
    // state and the severities are listed by hand, so a state added after Disabled, or a new
    // severity, has to be added here to be checked.
    void names()
    {
        for (int i = 0; i < AlarmKindCount; ++i) {
            const auto kind = static_cast<AlarmKind>(i);
            QCOMPARE(alarmKindFromName(alarmKindName(kind)), kind);
        }
        for (const auto s : {AlarmSeverity::Low, AlarmSeverity::Medium, AlarmSeverity::High,
                             AlarmSeverity::Critical})
            QCOMPARE(alarmSeverityFromName(alarmSeverityName(s)), s);
        for (int i = 0; i <= static_cast<int>(AlarmState::Disabled); ++i) {
            const auto state = static_cast<AlarmState>(i);
            QCOMPARE(alarmStateFromName(alarmStateName(state)), state);
        }
        // Fixed spellings, because the round trips above would still pass if both directions
        // changed together. The refusals below show that matching is exact: case counts, and so
        // does a trailing space.
        QCOMPARE(alarmKindName(AlarmKind::HighHigh), u"high_high"_s);
        QCOMPARE(alarmStateName(AlarmState::ClearedUnacknowledged), u"cleared_unacknowledged"_s);
        QVERIFY(!alarmKindFromName(u"High"));
        QVERIFY(!alarmSeverityFromName(u""));
        QVERIFY(!alarmStateFromName(u"normal "));
    }

    // A value hovering at the limit raises the alarm once: the deadband
    // keeps the noise from clearing and raising it again.
    void deadbandStopsChatter()
    {
        // The noise is at most 0.3 either way, so values run from 99.7 to 100.3 and cross the
        // limit again and again. Clearing needs a value under 100 - 0.5 = 99.5, which never comes.
        Watched w(highAt(100, 0.5));
        // A fixed seed gives the same samples on every run, so a failure can be repeated.
        QRandomGenerator noise(20261215);
        for (int s = 0; s < 3600; ++s)
            w.tick(s, sample(1, s, 100 + (noise.generateDouble() - 0.5) * 0.6));
        QCOMPARE(w.of(AlarmKind::High, AlarmState::ActiveUnacknowledged).size(), 1);
        // Counting all transitions as well shows that nothing cleared or changed in between, which
        // the count of raised ones alone would not tell.
        QCOMPARE(w.transitions.size(), 1);
    }

    // Spikes shorter than the on-delay raise nothing; one that lasts raises
    // the alarm when it has lasted the delay.
    void onDelayIgnoresSpikes()
    {
        Watched w(highAt(100, 0.5, std::chrono::seconds(10)));
        QRandomGenerator noise(7);
        // Declared outside the loop because the second half of the test goes on from the same
        // second; simulated time must not jump back.
        int s = 0;
        for (; s < 3600; ++s) {
            // Seconds 30 to 34 of each minute are hot, between 100.7 and 101.3; the others stay
            // between 96.7 and 97.3, well under the deadband's edge at 99.5. A spike thus lasts 5
            // s, half the on-delay, and the delay has to start over with the next one.
            const bool spike = s % 60 >= 30 && s % 60 < 35;
            const double v = (spike ? 101 : 97) + (noise.generateDouble() - 0.5) * 0.6;
            w.tick(s, sample(1, s, v));
        }
        QCOMPARE(w.transitions.size(), 0);
        // Twenty hot samples from second 3600 on. The last spike ended at 3574, so the delay
        // counts from 3600 and the alarm is due at 3610, with samples left over to show that it is
        // raised once.
        for (int until = s + 20; s < until; ++s)
            w.tick(s, sample(1, s, 101));
        QCOMPARE(w.transitions.size(), 1);
        QCOMPARE(w.transitions[0].time, at(3600 + 10));
    }

    // The off-delay counts from the last sample past the deadband: a return
    // over the limit meanwhile starts it again.
    void offDelay()
    {
        AlarmConfig config = highAt(80, 1);
        config.channel(1).offDelay = std::chrono::seconds(5);
        Watched w(config);
        // The alarm clears under 80 - 1 = 79. The 70 at second 1 starts the off-delay, but 79.5 at
        // second 3, below the limit yet inside the deadband, stops it. It starts again with the 70
        // at second 4 and ends at 4 + 5 = 9.
        const QList<double> values = {85, 70, 70, 79.5, 70, 70, 70, 70, 70, 70, 70};
        for (int s = 0; s < values.size(); ++s)
            w.tick(s, sample(1, s, values[s]));
        const auto cleared = w.of(AlarmKind::High, AlarmState::Normal);
        QCOMPARE(cleared.size(), 1);
        QCOMPARE(cleared[0].time, at(9));
        QCOMPARE(w.transitions.size(), 2);
    }

    // Samples in the local time of a zone that changes its offset: delays
    // count real time across the change, forward and back.
    void delaysAcrossOffsetChange_data()
    {
        // Both rows start ten minutes before the offset changes, so the 15-minute on-delay ends
        // five minutes after it, at 01:05 UTC. By the clock on the wall the delay would look like
        // 75 minutes in spring (02:50 to 04:05) and like -45 in autumn (03:50 to 03:05).
        QTest::addColumn<QDateTime>("startUtc");
        // Helsinki: 2026-03-29 03:00 EET becomes 04:00 EEST, 2026-10-25
        // 04:00 EEST becomes 03:00 EET (01:00 UTC both times).
        QTest::newRow("spring forward") << QDateTime(QDate(2026, 3, 29), QTime(0, 50), Qt::UTC);
        QTest::newRow("fall back") << QDateTime(QDate(2026, 10, 25), QTime(0, 50), Qt::UTC);
    }
    void delaysAcrossOffsetChange()
    {
        QFETCH(QDateTime, startUtc);
        // A null result means that TZ was not set, which differs from set but empty; the guard
        // below relies on it to unset the variable again instead of leaving an empty one.
        const QByteArray zone = qgetenv("TZ");
        qputenv("TZ", "Europe/Helsinki");
        ::tzset();
        // Runs on each way out, including the early return of a failed check, so that later tests
        // do not inherit the Helsinki zone. The zone is captured by reference, which holds because
        // it is declared earlier and so outlives the guard.
        const auto restore = qScopeGuard([&] {
            if (zone.isNull())
                qunsetenv("TZ");
            else
                qputenv("TZ", zone);
            ::tzset();
        });
        AlarmConfig config = highAt(80);
        config.channel(1).onDelay = std::chrono::minutes(15);
        // Built by hand instead of with Watched, which sets its configuration at Start in
        // December, later than the starting times of both rows.
        AlarmMonitor monitor;
        QList<AlarmTransition> transitions;
        QObject::connect(&monitor, &AlarmMonitor::transitioned,
                         [&](const AlarmTransition& t) { transitions.append(t); });
        QVERIFY(monitor.setConfig(config, startUtc.toLocalTime()));
        // Steps of 30 s, of which 15 minutes is a whole multiple, so a tick falls exactly on the
        // end of the delay. The loop stops at the first transition and gives up after 30 minutes,
        // so an alarm that never comes fails the count below.
        for (int s = 0; s <= 30 * 60 && transitions.isEmpty(); s += 30) {
            Sample hot = sample(1, 0, 90);
            hot.time = startUtc.addSecs(s).toLocalTime();
            // Makes sure the sample really is in local time; in UTC there would be no offset
            // change to cross and the test would prove nothing.
            QCOMPARE(hot.time.timeSpec(), Qt::LocalTime);
            monitor.takeSample(hot);
            monitor.takeTick(hot.time);
        }
        QCOMPARE(transitions.size(), 1);
        // Compared as milliseconds since the epoch, so the instant decides and not the zone it is
        // written in.
        QCOMPARE(transitions[0].time.toMSecsSinceEpoch(),
                 startUtc.addSecs(15 * 60).toMSecsSinceEpoch());
    }

    // A receiver acknowledging as it is told: the acknowledgement is
    // announced after the alarm it acknowledges.
    void actedOnWhileAnnounced()
    {
        Watched w(highAt(80));
        // Qt calls receivers in the order they were connected, so the recorder in Watched has
        // noted the raised alarm before this receiver calls back into the monitor from within the
        // signal.
        QObject::connect(&w.monitor, &AlarmMonitor::transitioned, &w.monitor,
                         [&w](const AlarmTransition& t) {
                             // The check on the state keeps the receiver from answering the
                             // announcement of its own acknowledgement.
                             if (t.state == AlarmState::ActiveUnacknowledged)
                                 w.monitor.acknowledge(t.channel, t.kind, t.time);
                         });
        w.tick(0, sample(1, 0, 90));
        QCOMPARE(w.transitions.size(), 2);
        QCOMPARE(w.transitions[0].state, AlarmState::ActiveUnacknowledged);
        QCOMPARE(w.transitions[1].state, AlarmState::ActiveAcknowledged);
        QCOMPARE(w.transitions[1].previous, AlarmState::ActiveUnacknowledged);
    }

    // One sample a second makes an index in the values also its second. The expected times of the
    // rate rows fit a rate measured from the first sample on, not between the last two: in the row
    // for a rising temperature it is 1 degree in 6 s, 10 a minute, at second 6, still at the
    // limit, and about 8.6 a minute at second 7, where the alarm clears.
    void crossing_data()
    {
        QTest::addColumn<AlarmKind>("kind");
        QTest::addColumn<double>("deadband");
        QTest::addColumn<QList<double>>("values"); // one a second
        QTest::addColumn<int>("raisedAt");         // -1: never
        QTest::addColumn<int>("clearedAt");

        // Shared by two rows. The 80 at second 2 shows that reaching the limit is enough. With a
        // deadband of 0.5 the alarm holds at 79.6 and clears at 79.4, second 5; without one it
        // already clears at 79.6, second 4.
        const QList<double> rising = {70, 79.9, 80, 80, 79.6, 79.4, 79.9};
        QTest::newRow("high at its limit") << AlarmKind::High << 0.5 << rising << 2 << 5;
        QTest::newRow("high, no deadband") << AlarmKind::High << 0.0 << rising << 2 << 4;
        // Clears under 99 - 0.5 = 98.5, so 98.7 holds the alarm and 98.4 at second 4 ends it.
        QTest::newRow("high-high")
            << AlarmKind::HighHigh << 0.5 << QList<double>{70, 98.9, 99, 98.7, 98.4} << 2 << 4;
        // For a low limit the deadband lies above it, at 10 + 1 = 11. Exactly 11 at second 4 does
        // not clear the alarm; 11.1 at second 6 does, so the value has to pass the edge.
        QTest::newRow("low") << AlarmKind::Low << 1.0
                             << QList<double>{20, 10.5, 10, 5, 11, 10.9, 11.1} << 2 << 6;
        QTest::newRow("low-low") << AlarmKind::LowLow << 1.0 << QList<double>{20, 1, 0.01, -40} << 2
                                 << -1;
        // 0.2 degrees a second is 12 a minute, above the rate of 10.
        QTest::newRow("rate up") << AlarmKind::RateUp << 0.0
                                 << QList<double>{50, 50.2, 50.4, 50.6, 50.8, 51, 51, 51} << 1 << 7;
        // Within the deadband of -10 at -9.6 a minute.
        QTest::newRow("rate down")
            << AlarmKind::RateDown << 1.0 << QList<double>{50, 49.8, 49.6, 49.52, 49.52} << 1 << 4;
        // A single sample has nothing to be compared with, so there is no rate and no alarm.
        QTest::newRow("rate, one sample")
            << AlarmKind::RateUp << 0.0 << QList<double>{50} << -1 << -1;
    }
    void crossing()
    {
        QFETCH(AlarmKind, kind);
        QFETCH(double, deadband);
        QFETCH(QList<double>, values);
        QFETCH(int, raisedAt);
        QFETCH(int, clearedAt);
        // All limits are set on the same channel for each row, so several alarms may be raised by
        // the same values. The checks therefore look at the row's kind alone, through of().
        AlarmConfig config;
        ChannelAlarms& c = config.channel(4);
        c.highHigh = 99;
        c.high = 80;
        c.low = 10;
        c.lowLow = 0.01;
        c.ratePerMinute = 10;
        c.deadband = deadband;
        Watched w(config);
        for (int s = 0; s < values.size(); ++s)
            w.tick(s, sample(4, s, values[s]));

        const auto raised = w.of(kind, AlarmState::ActiveUnacknowledged);
        const auto cleared = w.of(kind, AlarmState::Normal);
        // Exactly one when a second is given, none for -1. Values that dip into the deadband and
        // return must not add a second one.
        QCOMPARE(raised.size(), raisedAt < 0 ? 0 : 1);
        QCOMPARE(cleared.size(), clearedAt < 0 ? 0 : 1);
        if (raisedAt >= 0) {
            QCOMPARE(raised[0].time, at(raisedAt));
            QCOMPARE(raised[0].channel, 4);
            QCOMPARE(raised[0].unit, Unit::Celsius);
            // No severity is set above, so this is the default one.
            QCOMPARE(raised[0].severity, AlarmSeverity::Medium);
            // A rate alarm's value is a computed rate and not one of the samples, so the limit is
            // checked in its place. It is 10 for a falling rate too, without a sign.
            if (kind == AlarmKind::RateUp || kind == AlarmKind::RateDown)
                QCOMPARE(raised[0].limit, 10.0);
            else
                QCOMPARE(raised[0].value, values[raisedAt]);
        }
        if (clearedAt >= 0)
            QCOMPARE(cleared[0].time, at(clearedAt));
    }

    // 20 ℃ then 68 ℉ is no change of temperature, and no rate.
    void unitChangeIsNoRate()
    {
        AlarmConfig config;
        config.channel(1).ratePerMinute = 10;
        Watched w(config);
        Sample s = sample(1, 0, 20);
        w.tick(0, s);
        // Taken as plain numbers, 20 to 68 would be 48 degrees in a second, or 2880 a minute, far
        // over the limit of 10.
        s = sample(1, 1, 68);
        s.unit = Unit::Fahrenheit;
        w.tick(1, s);
        // The first rate within the new unit: 0.1 degrees in a second is 6 a minute, under the
        // limit.
        s = sample(1, 2, 68.1);
        s.unit = Unit::Fahrenheit;
        w.tick(2, s);
        QCOMPARE(w.transitions.size(), 0);
        // From 68 to 69 in two seconds is 30 a minute, so the alarm is raised. This shows that
        // measuring went on after the change of unit and that the quiet before it was not for want
        // of a rate.
        s = sample(1, 3, 69);
        s.unit = Unit::Fahrenheit;
        w.tick(3, s);
        QCOMPARE(w.transitions.size(), 1);
        QCOMPARE(w.transitions[0].unit, Unit::Fahrenheit);
    }

    // A status that hides the value raises the fault at the tick that took
    // it, and leaves the limits alone; a clean status clears it.
    void sensorFault()
    {
        AlarmConfig config = highAt(80);
        config.channel(1).sensorFault = true;
        Watched w(config);
        w.tick(0, sample(1, 0, 20));
        // Given without a tick, to show that the fault is announced by the sample itself. The 500
        // is far over the limit of 80, yet the single transition is the fault: a value under a bad
        // status does not reach the limits.
        w.monitor.takeSample(sample(1, 1, 500, 12));
        QCOMPARE(w.transitions.size(), 1);
        QCOMPARE(w.transitions[0].kind, AlarmKind::SensorFault);
        QCOMPARE(w.transitions[0].time, at(1));
        w.monitor.takeTick(at(1));
        // Another status, now without a value, continues the same fault. The count stays at 1, so
        // neither this sample nor the tick before it announced anything new.
        w.tick(2, sample(1, 2, std::nullopt, 3));
        QCOMPARE(w.transitions.size(), 1);
        w.tick(3, sample(1, 3, 20));
        QCOMPARE(w.transitions.size(), 2);
        QCOMPARE(w.transitions[1].state, AlarmState::Normal);
        QCOMPARE(w.transitions[1].time, at(3));
    }

    // The stale time is 30 s in each row. The rows differ in which seconds have ticks and how long
    // samples keep coming.
    void stale_data()
    {
        QTest::addColumn<QList<int>>("ticks");    // the seconds the station ticked
        QTest::addColumn<int>("lastSample");      // taken at the ticks up to this one
        QTest::addColumn<QString>("lostAt");      // the seconds the thermometer was lost, or ""
        QTest::addColumn<QList<int>>("raisedAt"); // the tick that raises it, or a range
        // Both ends are included, so seconds(0, 60) is 61 ticks.
        auto seconds = [](int from, int to) {
            QList<int> out;
            for (int s = from; s <= to; ++s)
                out << s;
            return out;
        };
        // The last sample is at second 10, so the alarm is due at exactly 10 + 30 = 40.
        QTest::newRow("on time") << seconds(0, 60) << 10 << QString() << QList<int>{40, 40};
        QTest::newRow("never") << seconds(0, 60) << 60 << QString() << QList<int>{};
        // Ticks stop at 30, after 20 s without a sample, and resume at 1000. The wait starts
        // afresh there and ends at about 1030; neither the pause nor the 20 s before it count.
        QTest::newRow("paused") << seconds(0, 30) + seconds(1000, 1060) << 10 << QString()
                                << QList<int>{1030, 1032};
        // Ten seconds after the pause no alarm may come, though the clock says that 1000 s have
        // passed since the sample.
        QTest::newRow("paused long")
            << seconds(0, 30) + seconds(1000, 1010) << 10 << QString() << QList<int>{};
        // Without the loss the alarm would be due at second 40. Ticks run on to 50 to show that a
        // lost thermometer is not reported as a stale channel too.
        QTest::newRow("lost") << seconds(0, 50) << 10 << u"25"_s << QList<int>{};
    }
    void stale()
    {
        QFETCH(QList<int>, ticks);
        QFETCH(int, lastSample);
        QFETCH(QString, lostAt);
        QFETCH(QList<int>, raisedAt);
        AlarmConfig config;
        config.channel(2).staleAfter = std::chrono::seconds(30);
        // Too high for the samples of 20 to reach. It is there so that the channel has an alarm on
        // a temperature as well, whose unit is compared with that of the stale alarm below.
        config.channel(2).high = 500;
        Watched w(config);
        for (int s : ticks) {
            if (!lostAt.isEmpty() && s == lostAt.toInt())
                w.monitor.takeEvent(StationEvent::Lost, at(s));
            w.tick(s, s <= lastSample ? std::optional(sample(2, s, 20)) : std::nullopt);
        }
        const auto raised = w.of(AlarmKind::Stale, AlarmState::ActiveUnacknowledged);
        // Every transition so far must be a raised stale alarm, so another kind or an early
        // clearing fails here.
        QCOMPARE(w.transitions.size(), raised.size());
        if (raisedAt.isEmpty()) {
            QCOMPARE(raised.size(), 0);
            return;
        }
        QCOMPARE(raised.size(), 1);
        QVERIFY2(raised[0].time >= at(raisedAt[0]) && raised[0].time <= at(raisedAt[1]),
                 qPrintable(raised[0].time.toString(Qt::ISODate)));
        // Seconds, not a temperature: no unit, though the channel has one.
        QCOMPARE(raised[0].limit, 30.0);
        // The value is the time without a sample. After the pause it must still be near 30 and not
        // the thousand seconds the clock would give.
        QVERIFY(raised[0].value >= 30.0 && raised[0].value <= 32.0);
        QCOMPARE(raised[0].unit, std::nullopt);
        QCOMPARE(w.monitor.status(2, AlarmKind::Stale).unit, std::nullopt);
        QCOMPARE(w.monitor.status(2, AlarmKind::High).unit, Unit::Celsius);
        // A sample clears it.
        const int next = ticks.last() + 1;
        // One second after the last tick, so that time keeps moving forward: 61 in the row without
        // a pause, 1061 in the one with it.
        w.tick(next, sample(2, next, 20));
        const auto cleared = w.of(AlarmKind::Stale, AlarmState::Normal);
        QCOMPARE(cleared.size(), 1);
        QCOMPARE(cleared[0].unit, std::nullopt);
    }

    // Scripts on channel 1 (high 80), one step a second: "v85" a sample of
    // 85 and a tick, "a" acknowledge, "s10" shelve for 10 s, "u" unshelve,
    // "d"/"e" disable/enable, "w10" ten ticks without a sample.
    void transitions_data()
    {
        // Each step of a script takes one second, so the number in an expected entry is the
        // position of the step that caused it, except after a step of several ticks.
        QTest::addColumn<bool>("latching");
        QTest::addColumn<QString>("script");
        QTest::addColumn<QStringList>("expected"); // "second state"

        QTest::newRow("raised, cleared")
            << false << u"v70 v85 v70"_s
            << QStringList{u"1 active_unacknowledged"_s, u"2 normal"_s};
        QTest::newRow("acknowledged, cleared")
            << false << u"v85 a v70"_s
            << QStringList{u"0 active_unacknowledged"_s, u"1 active_acknowledged"_s, u"2 normal"_s};
        // Clearing leaves a latched alarm waiting for its acknowledgement: the second 70 changes
        // nothing, and the acknowledgement at second 3 takes it to Normal.
        QTest::newRow("latched until acknowledged")
            << true << u"v85 v70 v70 a"_s
            << QStringList{u"0 active_unacknowledged"_s, u"1 cleared_unacknowledged"_s,
                           u"3 normal"_s};
        // An alarm acknowledged while active has nothing left to wait for, so it goes straight to
        // Normal although it latches.
        QTest::newRow("latched, acknowledged while active")
            << true << u"v85 a v70"_s
            << QStringList{u"0 active_unacknowledged"_s, u"1 active_acknowledged"_s, u"2 normal"_s};
        QTest::newRow("latched, raised again")
            << true << u"v85 v70 v85"_s
            << QStringList{u"0 active_unacknowledged"_s, u"1 cleared_unacknowledged"_s,
                           u"2 active_unacknowledged"_s};
        QTest::newRow("acknowledged when normal") << false << u"v70 a v70 a"_s << QStringList{};
        QTest::newRow("acknowledged twice")
            << false << u"v85 a a v85"_s
            << QStringList{u"0 active_unacknowledged"_s, u"1 active_acknowledged"_s};
        // The value is followed beneath the shelf without announcements. When the alarm comes off
        // the shelf at second 4 the value is over the limit again, and the alarm returns
        // unacknowledged.
        QTest::newRow("unshelved while active")
            << false << u"v85 s60 v70 v85 u"_s
            << QStringList{u"0 active_unacknowledged"_s, u"1 shelved"_s,
                           u"4 active_unacknowledged"_s};
        // Shelved at second 1 for 5 s, so the shelf ends at second 6. The value had cleared at
        // second 2, and that is announced just when the shelf ends.
        QTest::newRow("shelf runs out, cleared beneath")
            << false << u"v85 s5 v70 w10"_s
            << QStringList{u"0 active_unacknowledged"_s, u"1 shelved"_s, u"6 normal"_s};
        QTest::newRow("raised beneath the shelf")
            << false << u"s3 v85 v85 w3"_s
            << QStringList{u"0 shelved"_s, u"3 active_unacknowledged"_s};
        // The shelf ends at second 3, where no tick comes before the acknowledgement. The call
        // itself has to end the shelf first, which raises the alarm, and then acknowledges it,
        // both at second 3.
        QTest::newRow("shelf runs out at a call")
            << false << u"s3 v85 v85 a"_s
            << QStringList{u"0 shelved"_s, u"3 active_unacknowledged"_s,
                           u"3 active_acknowledged"_s};
        // Samples are not followed while an alarm is disabled, unlike beneath a shelf: the 85
        // leaves no trace and enabling gives Normal.
        QTest::newRow("disabled") << false << u"d v85 e"_s
                                  << QStringList{u"0 disabled"_s, u"2 normal"_s};
        QTest::newRow("disabled while active, enabled, raised again")
            << false << u"v85 d e v85"_s
            << QStringList{u"0 active_unacknowledged"_s, u"1 disabled"_s, u"2 normal"_s,
                           u"3 active_unacknowledged"_s};
        // Disabling forgets the latch. The acknowledgement at second 3 finds a disabled alarm and
        // does nothing, and enabling leads to Normal rather than back to the unacknowledged state.
        QTest::newRow("latched and disabled")
            << true << u"v85 v70 d a e"_s
            << QStringList{u"0 active_unacknowledged"_s, u"1 cleared_unacknowledged"_s,
                           u"2 disabled"_s, u"4 normal"_s};
    }
    void transitions()
    {
        QFETCH(bool, latching);
        QFETCH(QString, script);
        QFETCH(QStringList, expected);
        AlarmConfig config = highAt(80);
        config.channel(1).latching = latching;
        Watched w(config);
        int s = 0;
        for (const QString& step : script.split(u' ')) {
            // The number after the letter, or 0 for steps without one, which do not use it.
            const int n = step.mid(1).toInt();
            switch (step.at(0).unicode()) {
            case 'v':
                w.tick(s, sample(1, s, n));
                break;
            case 'a':
                w.monitor.acknowledge(1, AlarmKind::High, at(s));
                break;
            case 's':
                w.monitor.shelve(1, AlarmKind::High, std::chrono::seconds(n), at(s));
                break;
            case 'u':
                w.monitor.unshelve(1, AlarmKind::High, at(s));
                break;
            case 'd':
            case 'e':
                w.monitor.setEnabled(1, AlarmKind::High, step == u"e", at(s));
                break;
            case 'w':
                for (int i = 0; i < n; ++i)
                    w.tick(s + i);
                // A step of n ticks takes n seconds, and the increment after the switch adds the
                // last: "w10" at second 3 ticks at 3 to 12 and leaves the next step at 13.
                s += n - 1;
                break;
            default:
                QFAIL("unknown step");
            }
            ++s;
        }
        QStringList got;
        // Follows the chain of states. Each transition must start from the state the one before it
        // ended in, beginning with Normal, so a change that went unannounced is noticed.
        AlarmState previous = AlarmState::Normal;
        for (const AlarmTransition& t : w.transitions) {
            got << u"%1 %2"_s.arg(Start.secsTo(t.time)).arg(alarmStateName(t.state));
            QCOMPARE(t.previous, previous);
            QCOMPARE(t.kind, AlarmKind::High);
            previous = t.state;
        }
        QCOMPARE(got, expected);
        // The state asked for must agree with the last one announced.
        QCOMPARE(w.monitor.status(1, AlarmKind::High).state, previous);
    }

    // When channel 1's alarms have all been evaluated, after each step of a
    // script, one a second: "v85" a sample of 85 and a tick, "f" a sample
    // whose status hides its value, "w3" three ticks without a sample,
    // "d"/"e" disable/enable the high alarm.
    void evaluated_data()
    {
        // Fields as they stand in the JSON file, so a row can set up any alarm without a column
        // for each of its settings.
        QTest::addColumn<QByteArray>("channel"); // the fields of channel 1
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("evaluated"); // after each step
        // A tick without a sample gives no verdict, however many there are. A first value does,
        // whether or not it raises the alarm.
        QTest::newRow("a limit, at the first sample")
            << QByteArray(R"("high":80)") << u"w3 v70 v90"_s << u"0 1 1"_s;
        // While the on-delay runs it is still open whether the alarm will be raised. Two seconds
        // after the first 90 it is, and the channel counts as evaluated.
        QTest::newRow("past the on-delay") << QByteArray(R"("high":80,"on_delay_seconds":2)")
                                           << u"v90 v90 v90 v90"_s << u"0 0 1 1"_s;
        QTest::newRow("no value, no verdict")
            << QByteArray(R"("high":80)") << u"f v70"_s << u"0 1"_s;
        QTest::newRow("a rate, from the second sample")
            << QByteArray(R"("rate_per_minute":10)") << u"v20 v20"_s << u"0 1"_s;
        QTest::newRow("stale, by a sample")
            << QByteArray(R"("stale_seconds":3)") << u"w2 v20"_s << u"0 1"_s;
        // Without samples the stale time runs from the configuring at second 0. The first step
        // ends at second 2, one short of the 3 s; the second step reaches it.
        QTest::newRow("stale, once raised")
            << QByteArray(R"("stale_seconds":3)") << u"w3 w2"_s << u"0 1"_s;
        // The high alarm has its verdict with the first sample but the rate needs two, and the
        // channel waits for the slower one.
        QTest::newRow("every alarm set")
            << QByteArray(R"("high":80,"rate_per_minute":10)") << u"v70 v70"_s << u"0 1"_s;
        // A disabled alarm is not waited for, so the channel still counts as evaluated. Enabling
        // it drops the earlier verdict, and a new sample is needed.
        QTest::newRow("disabled, enabled anew")
            << QByteArray(R"("high":80)") << u"v70 d e v70"_s << u"1 1 0 1"_s;
        QTest::newRow("none set") << QByteArray() << u"v70"_s << u"0"_s;
    }
    void evaluated()
    {
        QFETCH(QByteArray, channel);
        QFETCH(QString, script);
        QFETCH(QString, evaluated);
        // A row without fields sets an alarm on channel 2 instead, so the monitor has work to do
        // while channel 1 has no alarm; such a channel is not reported as evaluated.
        const QByteArray json =
            channel.isEmpty() ? QByteArray(R"({"version":1,"channels":[{"channel":2,"high":80}]})")
                              : R"({"version":1,"channels":[{"channel":1,)" + channel + "}]}";
        QString error;
        const auto config = alarmConfigFromJson(json, &error);
        QVERIFY2(config, qPrintable(error));
        Watched w(*config);
        QStringList got;
        int s = 0;
        for (const QString& step : script.split(u' ')) {
            const int n = step.mid(1).toInt();
            switch (step.at(0).unicode()) {
            case 'v':
                w.tick(s, sample(1, s, n));
                break;
            case 'f':
                // The value 20 is present and under any limit of the rows; the status of 1 is what
                // hides it.
                w.tick(s, sample(1, s, 20, 1));
                break;
            case 'w':
                for (int i = 0; i < n; ++i)
                    w.tick(s + i);
                s += n - 1;
                break;
            case 'd':
            case 'e':
                w.monitor.setEnabled(1, AlarmKind::High, step == u"e", at(s));
                break;
            default:
                QFAIL("unknown step");
            }
            ++s;
            // One entry for each step, not for each second: a step of three ticks adds a single
            // digit.
            got << (w.monitor.isEvaluated(1) ? u"1"_s : u"0"_s);
        }
        QCOMPARE(got.join(u' '), evaluated);
    }

    // A refused configuration changes nothing; one that drops an alarm
    // returns it to Normal, announced.
    void setConfig()
    {
        AlarmConfig config = highAt(80);
        config.channel(1).low = 10;
        Watched w(config);
        w.tick(0, sample(1, 0, 85));
        QCOMPARE(w.transitions.size(), 1);

        AlarmConfig bad = config;
        // A high limit of 5 under the low limit of 10 makes the configuration invalid. The old one
        // must survive whole, together with the active alarm's state, and nothing may be
        // announced.
        bad.channel(1).high = 5;
        QVERIFY(!w.monitor.setConfig(bad, at(1)));
        QCOMPARE(w.monitor.config(), config);
        QCOMPARE(w.transitions.size(), 1);
        QCOMPARE(w.monitor.status(1, AlarmKind::High).state, AlarmState::ActiveUnacknowledged);
        QCOMPARE(w.monitor.channelState(1), AlarmState::ActiveUnacknowledged);

        AlarmConfig lower = config;
        // The low limit stays, so the channel keeps one alarm while its active one is dropped. The
        // return to Normal carries the time given to setConfig(), and the 85 afterwards raises
        // nothing.
        lower.channel(1).high.reset();
        QVERIFY(w.monitor.setConfig(lower, at(2)));
        QCOMPARE(w.transitions.size(), 2);
        QCOMPARE(w.transitions[1].state, AlarmState::Normal);
        QCOMPARE(w.transitions[1].time, at(2));
        QVERIFY(w.monitor.activeAlarms().isEmpty());
        w.tick(3, sample(1, 3, 85));
        QCOMPARE(w.transitions.size(), 2);
    }

    void activeAlarmsOrder()
    {
        AlarmConfig config = highAt(80);
        config.channel(7).high = 80;
        config.channel(7).severity = AlarmSeverity::Critical;
        config.channel(2).high = 80;
        Watched w(config);
        // The channels are raised one after another, so that the order can be told from that of
        // the channel numbers. The critical alarm comes first although it is the oldest. Of the
        // two with equal severity, channel 2, raised later, precedes channel 1 even though it is
        // acknowledged.
        w.tick(0, sample(7, 0, 90));
        w.tick(1, sample(1, 1, 90));
        w.tick(2, sample(2, 2, 90));
        w.monitor.acknowledge(2, AlarmKind::High, at(3));
        const QList<AlarmStatus> active = w.monitor.activeAlarms();
        QCOMPARE(active.size(), 3);
        QCOMPARE(active[0].channel, 7);
        QCOMPARE(active[1].channel, 2);
        QCOMPARE(active[1].state, AlarmState::ActiveAcknowledged);
        QCOMPARE(active[2].channel, 1);
        QCOMPARE(w.monitor.channelState(2), AlarmState::ActiveAcknowledged);
        // A channel without alarms answers Normal.
        QCOMPARE(w.monitor.channelState(3), AlarmState::Normal);
    }

    void jsonRoundTrip()
    {
        const AlarmConfig config = everyField();
        const QByteArray json = alarmConfigToJson(config);
        QString error;
        const auto back = alarmConfigFromJson(json, &error);
        QVERIFY2(back, qPrintable(error));
        // Compares every double exactly, so a digit lost in writing shows up here.
        QCOMPARE(*back, config);

        // Unset fields and untouched channels are left out.
        const QByteArray small = alarmConfigToJson(highAt(80.5));
        // Compared as parsed objects, so spacing and the order of keys do not matter, while a
        // single extra key would make them differ.
        QCOMPARE(QJsonDocument::fromJson(small).object(),
                 QJsonObject({{u"version"_s, 1},
                              {u"channels"_s,
                               QJsonArray{QJsonObject{{u"channel"_s, 1}, {u"high"_s, 80.5}}}}}));
    }

    void jsonExample()
    {
        const QByteArray json = R"({"version":1,
            "action":{"program":"/path","arguments":["a"],"timeout_seconds":30,
                      "min_interval_seconds":60},
            "channels":[{"channel":3,"high_high":90,"high":80,"low":5,"low_low":0,
                         "rate_per_minute":10,"sensor_fault":true,"stale_seconds":30,
                         "deadband":0.5,"on_delay_seconds":0,"off_delay_seconds":0,
                         "latching":false,"severity":"high","run_action":false}]})";
        QString error;
        const auto config = alarmConfigFromJson(json, &error);
        QVERIFY2(config, qPrintable(error));
        const ChannelAlarms& c = config->channel(3);
        QCOMPARE(c.highHigh, 90.0);
        // A limit of 0 is a limit. This fails if it were taken for one that is not set.
        QCOMPARE(c.lowLow, 0.0);
        QCOMPARE(c.staleAfter, std::chrono::seconds(30));
        QCOMPARE(c.severity, AlarmSeverity::High);
        QVERIFY(c.sensorFault);
        QCOMPARE(config->action.program, u"/path"_s);
        QCOMPARE(config->action.arguments, QStringList{u"a"_s});
    }

    void badJson_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("error");
        // Wraps fields in an otherwise valid document for channel 3. Messages about them can
        // therefore name the channel; those about a missing or bad channel number give the
        // position in the list instead, as in channels[0].
        const auto channel = [](const char* fields) {
            return QByteArray(R"({"version":1,"channels":[{"channel":3,)") + fields + "}]}";
        };
        QTest::newRow("not json") << QByteArray("{") << u"Not JSON"_s;
        QTest::newRow("array") << QByteArray("[]") << u"The document is not a JSON object."_s;
        QTest::newRow("no version") << QByteArray("{}") << u"\"version\" is missing."_s;
        QTest::newRow("version 2") << QByteArray(R"({"version":2})")
                                   << u"The version 2 is not one this program reads (1)."_s;
        QTest::newRow("unknown key")
            << QByteArray(R"({"version":1,"channel":[]})") << u"Unknown key \"channel\"."_s;
        QTest::newRow("channels not a list")
            << QByteArray(R"({"version":1,"channels":{}})") << u"\"channels\" is not a list."_s;
        QTest::newRow("channel missing") << QByteArray(R"({"version":1,"channels":[{"high":1}]})")
                                         << u"channels[0]: \"channel\" is missing."_s;
        QTest::newRow("channel 0") << QByteArray(R"({"version":1,"channels":[{"channel":0}]})")
                                   << u"channels[0]: the channel 0 is not one of 1 to 10."_s;
        QTest::newRow("channel 2.5") << QByteArray(R"({"version":1,"channels":[{"channel":2.5}]})")
                                     << u"channels[0]: the channel 2.5 is not one of 1 to 10."_s;
        QTest::newRow("channel text") << QByteArray(R"({"version":1,"channels":[{"channel":"3"}]})")
                                      << u"channels[0]: \"channel\" is not a number."_s;
        QTest::newRow("channel twice")
            << QByteArray(R"({"version":1,"channels":[{"channel":3},{"channel":3}]})")
            << u"channels[1]: channel 3 is given twice."_s;
        // A misspelt key is refused instead of skipped, since skipping it would leave the channel
        // without the limit its writer meant to set.
        QTest::newRow("unknown channel key")
            << channel(R"("hihg":3)") << u"Channel 3: unknown key \"hihg\"."_s;
        QTest::newRow("limit as text")
            << channel(R"("high":"80")") << u"Channel 3: \"high\" is not a number."_s;
        // Null does not mean unset; a limit is left unset by leaving out its key.
        QTest::newRow("limit null")
            << channel(R"("low":null)") << u"Channel 3: \"low\" is not a number."_s;
        QTest::newRow("flag as number")
            << channel(R"("latching":1)") << u"Channel 3: \"latching\" is not true or false."_s;
        QTest::newRow("severity") << channel(R"("severity":"urgent")")
                                  << u"Channel 3: the severity \"urgent\" is not low, medium, "
                                     u"high or critical."_s;
        QTest::newRow("fractional seconds")
            << channel(R"("stale_seconds":1.5)")
            << u"Channel 3: \"stale_seconds\" is not a whole number of seconds."_s;
        QTest::newRow("limits out of order")
            << channel(R"("high":80,"high_high":70)")
            << u"Channel 3: the high limit 80 is above the high-high limit 70."_s;
        // Low and high may not even be equal, as one value would then raise both alarms.
        QTest::newRow("low above high")
            << channel(R"("low":80.5,"high":80.5)")
            << u"Channel 3: the low limit 80.5 is equal to the high limit 80.5."_s;
        // Limits are compared beyond their neighbours: here the two between them are not set.
        QTest::newRow("low-low above high-high")
            << channel(R"("low_low":100,"high_high":70)")
            << u"Channel 3: the low-low limit 100 is above the high-high limit 70."_s;
        QTest::newRow("negative deadband")
            << channel(R"("deadband":-1)")
            << u"Channel 3: the deadband -1 is not a number of degrees of 0 or more."_s;
        // Clearing takes a rate under the limit less the deadband. With 2 and 2 that is under 0,
        // which a steady temperature does not reach.
        QTest::newRow("deadband over rate")
            << channel(R"("rate_per_minute":2,"deadband":2)")
            << u"Channel 3: the deadband 2 is not below the rate limit 2."_s;
        QTest::newRow("zero rate")
            << channel(R"("rate_per_minute":0)")
            << u"Channel 3: the rate limit 0 is not a positive number of degrees per minute."_s;
        // The stale time starts at 1 s, unlike the delays, for which 0 is allowed and means none.
        QTest::newRow("stale 0")
            << channel(R"("stale_seconds":0)")
            << u"Channel 3: the stale time 0 s is not between 1 and 86400 s."_s;
        QTest::newRow("on-delay over a day")
            << channel(R"("on_delay_seconds":86401)")
            << u"Channel 3: the on-delay 86401 s is not between 0 and 86400 s."_s;
        QTest::newRow("negative off-delay")
            << channel(R"("off_delay_seconds":-1)")
            << u"Channel 3: the off-delay -1 s is not between 0 and 86400 s."_s;
        QTest::newRow("relative program")
            << QByteArray(R"({"version":1,"action":{"program":"bin/page"}})")
            << u"Action: the program \"bin/page\" is not an absolute path."_s;
        QTest::newRow("timeout 0")
            << QByteArray(R"({"version":1,"action":{"program":"/bin/page","timeout_seconds":0}})")
            << u"Action: the timeout 0 s is not between 1 and 3600 s."_s;
        QTest::newRow("negative interval")
            << QByteArray(R"({"version":1,"action":{"min_interval_seconds":-5}})")
            << u"Action: the minimum interval -5 s is below 0 s."_s;
        QTest::newRow("arguments") << QByteArray(R"({"version":1,"action":{"arguments":["a",1]}})")
                                   << u"Action: \"arguments\" is not a list of texts."_s;
        QTest::newRow("unknown action key")
            << QByteArray(R"({"version":1,"action":{"program":"/x","shell":true}})")
            << u"Action: unknown key \"shell\"."_s;
    }
    void badJson()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, error);
        QString why;
        QVERIFY(!alarmConfigFromJson(json, &why));
        // Just the start is compared, which leaves room for details after it, such as what the
        // parser says about a text that is not JSON.
        QVERIFY2(why.startsWith(error), qPrintable(why));
    }

    // A key given twice in one object is refused, with its line: read
    // silently, the last one would win ("high": -1e9 after "high": 5).
    void repeatedKeys_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("error"); // empty: read
        QTest::newRow("a limit twice")
            << QByteArray(R"({"version":1,"channels":[{"channel":1,"high":5,"high":-1e9}]})")
            << u"Line 1: \"high\" is given twice."_s;
        // The line named is that of the second occurrence, counted from 1.
        QTest::newRow("the version twice, on line 3")
            << QByteArray("{\n  \"version\": 1,\n  \"version\": 1\n}")
            << u"Line 3: \"version\" is given twice."_s;
        // The escape stands for the letter h, so both keys read "high". They must be compared
        // after their escapes are resolved, not as they are spelt in the file.
        QTest::newRow("spelt with an escape")
            << QByteArray("{\"version\":1,\"channels\":[{\"channel\":1,\"high\":5,\n"
                          "\"hig\\u0068\":6}]}")
            << u"Line 2: \"high\" is given twice."_s;
        QTest::newRow("an action's key twice")
            << QByteArray(R"({"version":1,"action":{"program":"/a","program":"/b"}})")
            << u"Line 1: \"program\" is given twice."_s;
        // Repeats count within one object; each channel has its own.
        QTest::newRow("the same key in two objects")
            << QByteArray(R"({"version":1,"channels":[{"channel":1,"high":5},)"
                          R"({"channel":2,"high":5}]})")
            << QString();
        // Quotes, colons and braces inside a text are part of that text. A search for keys that
        // did not follow the quoting would find "program" twice here.
        QTest::newRow("keys as texts in values")
            << QByteArray("{\"version\":1,\"action\":{\"program\":\"/a \\\"program\\\":\","
                          "\"arguments\":[\"program\",\"program\",\"\\\"x\\\":{\"]}}")
            << QString();
    }
    void repeatedKeys()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, error);
        QString why;
        const auto config = alarmConfigFromJson(json, &why);
        QCOMPARE(config.has_value(), error.isEmpty());
        // The whole message is compared, and a document that is read must leave the message empty.
        QCOMPARE(why, error);
    }

    // The alarm file: a regular file only. A fifo (nobody writing to it) or a
    // device is refused at once rather than waited on for ever.
    void alarmFiles_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("error"); // empty: read
        QTest::newRow("file") << u"file"_s << QString();
        QTest::newRow("too large") << u"large"_s << u"it is larger than 1048576 bytes"_s;
        QTest::newRow("missing") << u"missing"_s << u"No such file or directory"_s;
        QTest::newRow("fifo") << u"fifo"_s << u"not a regular file"_s;
        QTest::newRow("device") << u"/dev/zero"_s << u"not a regular file"_s;
        QTest::newRow("folder") << u"folder"_s << u"not a regular file"_s;
    }
    void alarmFiles()
    {
        QFETCH(QString, kind);
        QFETCH(QString, error);
        QTemporaryDir dir;
        QString path = dir.filePath(u"alarms.json"_s);
        if (kind == u"file"_s || kind == u"large"_s) {
            QByteArray json = alarmConfigToJson(highAt(80));
            // Trailing spaces keep the JSON valid, so its size is the one reason to refuse it. The
            // padding alone is as long as the limit, and the document before it takes it over.
            if (kind == u"large"_s)
                json += QByteArray(MaxAlarmFileBytes, ' ');
            // The file is closed at the end of this block, which also writes out its buffer,
            // before the reader starts.
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write(json) == json.size());
        } else if (kind == u"fifo"_s) {
#ifdef Q_OS_UNIX
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
#else
            QSKIP("no fifos here");
#endif
        } else if (kind == u"folder"_s) {
            path = dir.path();
        } else if (kind != u"missing"_s) {
            // The remaining kind, the device, is itself the path.
            path = kind;
        }
        // Read beside the test, so that a reader stuck on the fifo fails the
        // test instead of holding it up.
        QString why;
        std::promise<std::optional<AlarmConfig>> promise;
        std::future<std::optional<AlarmConfig>> read = promise.get_future();
        // The thread writes the message and the result; both are read here after join(), so
        // neither needs a lock.
        std::thread reader([&] { promise.set_value(readAlarmConfigFile(path, &why)); });
        // This wait runs in real time. It ends as soon as the result is there, so the long limit
        // costs nothing when all goes well.
        const bool done =
            read.wait_for(std::chrono::milliseconds(waitMs(10000))) == std::future_status::ready;
        if (!done) {
#ifdef Q_OS_UNIX
            // A writer that comes and goes lets the reader's open return.
            const int writer = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK);
            // With O_NONBLOCK, opening a fifo to write fails at once if nobody has it open to
            // read, so this cannot get stuck itself. If the reader waits in its open, both
            // succeed, and closing then gives the reader the end of the file.
            if (writer >= 0)
                ::close(writer);
#endif
        }
        // Must come before the check: a failed check returns from the function, and destroying a
        // std::thread that has not been joined ends the program.
        reader.join();
        QVERIFY2(done, "the reading waited on what is no regular file");
        const std::optional<AlarmConfig> config = read.get();
        QCOMPARE(config.has_value(), error.isEmpty());
        if (config)
            QCOMPARE(*config, highAt(80));
        else
            QVERIFY2(why.contains(error), qPrintable(why));
    }

    // What a value or limit is counted in, as plain texts (the logger's
    // console) give it.
    void quantityUnits_data()
    {
        QTest::addColumn<AlarmKind>("kind");
        // A row must supply exactly the type of its column, hence the explicit std::optional
        // around the units in the rows.
        QTest::addColumn<std::optional<Unit>>("unit");
        QTest::addColumn<QString>("text");
        QTest::newRow("high") << AlarmKind::High << std::optional(Unit::Celsius) << u"C"_s;
        QTest::newRow("low-low") << AlarmKind::LowLow << std::optional(Unit::Fahrenheit) << u"F"_s;
        QTest::newRow("rate") << AlarmKind::RateDown << std::optional(Unit::Celsius) << u"C/min"_s;
        // Stale alarms count seconds whatever unit the channel has, and also when it has none yet;
        // a temperature without a unit gives an empty text.
        QTest::newRow("stale") << AlarmKind::Stale << std::optional(Unit::Fahrenheit) << u"s"_s;
        QTest::newRow("stale, no unit") << AlarmKind::Stale << std::optional<Unit>() << u"s"_s;
        QTest::newRow("no unit yet") << AlarmKind::High << std::optional<Unit>() << QString();
    }
    void quantityUnits()
    {
        QFETCH(AlarmKind, kind);
        QFETCH(std::optional<Unit>, unit);
        QFETCH(QString, text);
        QCOMPARE(alarmQuantityUnit(kind, unit), text);
    }

    // The texts the window shows go through the translators installed: a
    // translator sees each piece (with which kind of text it is).
    void translatable()
    {
        MarkingTranslator translator;
        QVERIFY(QCoreApplication::installTranslator(&translator));
        // Declared after the translator, so it removes the translator before that object is
        // destroyed, and later tests get plain texts.
        const auto remove = qScopeGuard([&] { QCoreApplication::removeTranslator(&translator); });
        // The same source word serves a kind and a severity. The second part of the mark shows
        // that a translator can tell them apart and translate them differently.
        QCOMPARE(alarmKindText(AlarmKind::High), u"[High|alarm kind]"_s);
        QCOMPARE(alarmSeverityText(AlarmSeverity::High), u"[High|alarm severity]"_s);
        QCOMPARE(alarmStateText(AlarmState::ActiveAcknowledged),
                 u"[Active, acknowledged|alarm state]"_s);
        AlarmConfig config;
        config.channel(3).high = 80;
        // A high-high limit under the high one provokes a message built from several pieces. The
        // limits' names are marked by themselves inside the marked sentence, and the channel's
        // prefix stands apart.
        config.channel(3).highHigh = 70;
        QCOMPARE(alarmConfigProblem(config),
                 u"[Channel 3: ][the [high] limit 80 is above the [high-high] limit 70.]"_s);
        QString why;
        QVERIFY(!alarmConfigFromJson(R"({"version":1,"action":{"timeout_seconds":"1"}})", &why));
        QCOMPARE(why, u"[Action: ][\"timeout_seconds\" is not a number.]"_s);
    }

    void problemOfNonFinite()
    {
        AlarmConfig config;
        // NaN compares as false with everything, so a check that one limit is above another would
        // let it through; it needs a check of its own.
        config.channel(5).high = std::numeric_limits<double>::quiet_NaN();
        QCOMPARE(alarmConfigProblem(config),
                 u"Channel 5: the high limit is not a finite number."_s);
        // Taken out again, so that the deadband is the one problem left to report.
        config.channel(5).high.reset();
        // Infinity is more than 0, so a mere test for a negative deadband would accept it.
        config.channel(5).deadband = std::numeric_limits<double>::infinity();
        QCOMPARE(alarmConfigProblem(config),
                 u"Channel 5: the deadband inf is not a number of degrees of 0 or more."_s);
        // An empty text means there is no problem, both for a configuration with all fields set
        // and for one with none.
        QVERIFY(alarmConfigProblem(everyField()).isEmpty());
        QVERIFY(alarmConfigProblem(AlarmConfig{}).isEmpty());
    }

    // Files and messages are the same under a locale with a decimal comma.
    void commaLocale()
    {
        // Finnish writes 0.1 as 0,1. Numbers formatted by the default locale would put commas into
        // the file, where JSON does not allow them as decimal signs.
        QLocale::setDefault(QLocale(QLocale::Finnish, QLocale::Finland));
        // Makes the C locale the default for the tests that follow.
        const auto restore = qScopeGuard([] { QLocale::setDefault(QLocale::c()); });
        const AlarmConfig config = everyField();
        const QByteArray json = alarmConfigToJson(config);
        QVERIFY2(json.contains("\"deadband\": 0.1"), json.constData());
        QVERIFY2(!json.contains("0,1"), json.constData());
        QString error;
        QCOMPARE(alarmConfigFromJson(json, &error), config);
        // The refusal's message must use decimal points as well; it is compared in full below.
        QVERIFY(!alarmConfigFromJson(R"({"version":1,"channels":[{"channel":1,"high":0.5,
                                          "high_high":0.25}]})",
                                     &error));
        QCOMPARE(error, u"Channel 1: the high limit 0.5 is above the high-high limit 0.25."_s);
    }
};

// Runs the tests under a QCoreApplication, which installTranslator() needs, without a display. The
// class with Q_OBJECT is defined in this source file, so its moc output has to be included after
// it.
QTEST_GUILESS_MAIN(TestAlarms)
#include "tst_alarms.moc"
