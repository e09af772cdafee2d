// The alarm action: a program run with an argument list and the alarm in its
// environment, killed at its timeout, at most once per its minimum interval.
#include "core/alarmaction.h"
#include "waits.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <chrono>
#include <clocale>
#include <optional>
#include <thread>

#include <cerrno>
#include <csignal>

using namespace kelvara;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// Starts the probe program (KELVARA_PROBE) through AlarmActionRunner and checks two things: the
// result announced by the runner's `finished` signal, and the JSON report the probe leaves in a
// temporary folder. A test sets its action, puts a QSignalSpy on the runner, calls run() with a
// transition and waits for the result before it reads the report. The probe is steered by
// variables set in this process, which it inherits. The report's path is shared by all tests, so
// it is removed before each one.
Q_DECLARE_METATYPE(kelvara::AlarmActionResult::Outcome)

namespace {

// A fixed offset of 7200 s rather than the machine's zone, so that the expected text
// 2026-12-15T08:14:39.000+02:00 is the same everywhere. The rate limit tests count their intervals
// from here.
const QDateTime Start(QDate(2026, 12, 15), QTime(8, 14, 39), QTimeZone(2 * 3600));

// The value and the limit are exact in binary, so the environment test can expect the short texts
// "134.5" and "130.25".
AlarmTransition transitionAt(const QDateTime& time)
{
    AlarmTransition t;
    t.time = time;
    t.channel = 3;
    t.kind = AlarmKind::High;
    t.state = AlarmState::ActiveUnacknowledged;
    t.previous = AlarmState::Normal;
    t.severity = AlarmSeverity::Critical;
    t.value = 134.5;
    t.limit = 130.25;
    t.unit = Unit::Celsius;
    return t;
}

// The interval of 60 s is relied on by tests that place their transitions just before and exactly
// at its end; change it here and those times must follow.
AlarmAction probeAction(std::chrono::seconds timeout = 30s)
{
    AlarmAction a;
    a.program = QStringLiteral(KELVARA_PROBE);
    a.timeout = timeout;
    a.minInterval = 60s;
    return a;
}

// Whether a process of that id exists (a zombie does).
bool processExists(qint64 pid)
{
    // Signal 0 sends nothing and just checks the id. A refusal such as EPERM still means that
    // there is such a process; ESRCH alone means there is none.
    return ::kill(pid_t(pid), 0) == 0 || errno != ESRCH;
}

// Whether it still runs: one killed whose parent is gone may wait a while
// as a zombie for whoever reaps orphans, but no longer runs.
bool processRunning(qint64 pid)
{
#ifdef Q_OS_LINUX
    QFile stat(u"/proc/%1/stat"_s.arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    // "pid (name) S ...": the state follows the name's closing parenthesis.
    const QByteArray line = stat.readAll();
    // The last parenthesis is looked for because the name may hold one itself: in "12 (a) b) Z" it
    // is at index 8, and the state Z at 8 + 2 = 10, so that process counts as no longer running.
    const qsizetype close = line.lastIndexOf(')');
    return close >= 0 && close + 2 < line.size() && line[close + 2] != 'Z';
#else
    return ::kill(pid_t(pid), 0) == 0;
#endif
}

// The probe's children: `report`'s "children".
QList<qint64> childrenIn(const QJsonObject& report)
{
    // Stays empty when there is no report or it has no such array, so a caller has to check the
    // count it expects.
    QList<qint64> pids;
    const QJsonArray children = report.value(u"children"_s).toArray();
    for (const auto& pid : children)
        pids.append(pid.toInteger());
    return pids;
}

// Kills what a failed test left running.
void killLeftOver(const QList<qint64>& pids)
{
    for (qint64 pid : pids) {
        if (processRunning(pid))
            ::kill(pid_t(pid), SIGKILL);
    }
}

// A coarse timer may fire up to 5 % early, so that it wakes together with
// others at a round fraction of a second of the monotonic clock: one of 1 s
// started 30 ms past a whole second would fire at the second. Waits until
// then (at most a second).
void waitUntilJustPastASecond()
{
    using namespace std::chrono;
    const auto now = steady_clock::now().time_since_epoch();
    // With the clock at 12.400 s this waits until 13.030 s. A 1 s timer started then and rounded
    // to 14 s would fire after 970 ms, which a check for at least 1000 ms notices.
    const auto then = ceil<seconds>(now) + 30ms;
    std::this_thread::sleep_until(
        steady_clock::time_point(duration_cast<steady_clock::duration>(then)));
}

#ifdef Q_OS_LINUX
// The most this process has had resident so far.
qint64 peakResidentKiB()
{
    // VmHWM is a high-water mark that does not fall when memory is given back, so the difference
    // of two readings shows a peak in between even if the memory is free again.
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        // From "VmHWM:   5120 kB" the label's six characters are cut, the rest trimmed, and the
        // part before the space gives 5120.
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}
#endif

// The probe's variables, set for one test and removed after it.
class ProbeVariables
{
public:
    ProbeVariables(std::initializer_list<std::pair<const char*, QByteArray>> vars)
    {
        for (const auto& [name, value] : vars) {
            // A test row that needs no variable passes an empty name, which is left out here and
            // so is not unset later either.
            if (!*name)
                continue;
            qputenv(name, value);
            m_names.push_back(name);
        }
    }
    ~ProbeVariables()
    {
        // Unsets the names rather than putting earlier values back, so a variable that was set
        // before the test is gone after it.
        for (const char* name : m_names)
            qunsetenv(name);
    }
    ProbeVariables(const ProbeVariables&) = delete;
    ProbeVariables& operator=(const ProbeVariables&) = delete;

private:
    // Pointers, not copies: the names must outlive this object. Literals do, and so does a
    // QByteArray declared before it in the same function.
    std::vector<const char*> m_names;
};

// The next result, waited for at most `ms` (scaled by waitMs()).
std::optional<AlarmActionResult> waitForResult(QSignalSpy& spy, int ms = 10000)
{
    // The signal may have come before this call, even during run(). wait() looks for a new one, so
    // without the check for an empty spy such a result would be waited for in vain.
    if (spy.isEmpty() && !spy.wait(waitMs(ms)))
        return std::nullopt;
    // Taking the result out leaves in the spy just those not yet looked at, so a count of 0
    // afterwards means that nothing more was announced.
    return spy.takeFirst().at(0).value<AlarmActionResult>();
}

} // namespace

class TestAlarmAction : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString out() const { return m_dir.filePath(u"probe.json"_s); }
    // An absent or unreadable report gives an empty object. Its values then read as 0 or empty,
    // and the comparison in the test fails instead of the reading.
    QJsonObject report() const
    {
        QFile f(out());
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(f.readAll()).object();
    }

private Q_SLOTS:
    void initTestCase()
    {
        qRegisterMetaType<AlarmActionResult>();
        QVERIFY(m_dir.isValid());
        // Set once in the test's own environment, from which each probe learns where to write.
        qputenv("KELVARA_PROBE_OUT", QFile::encodeName(out()));
    }
    // Runs before every data row too. Without it, a probe that wrote nothing would seem to have
    // left the report of the row before.
    void init() { QFile::remove(out()); }

    // Where the program gives no exit code of its own, because it crashed or did not start, 0 is
    // expected.
    void outcomes_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QByteArray>("variable");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<AlarmActionResult::Outcome>("outcome");
        QTest::addColumn<int>("exitCode");
        const QString probe = QStringLiteral(KELVARA_PROBE);
        QTest::newRow("exits 0") << probe << QByteArray("KELVARA_PROBE_EXIT") << QByteArray("0")
                                 << AlarmActionResult::Outcome::Exited << 0;
        QTest::newRow("exits 7") << probe << QByteArray("KELVARA_PROBE_EXIT") << QByteArray("7")
                                 << AlarmActionResult::Outcome::Exited << 7;
        QTest::newRow("crashes") << probe << QByteArray("KELVARA_PROBE_CRASH") << QByteArray("1")
                                 << AlarmActionResult::Outcome::Crashed << 0;
        QTest::newRow("missing") << m_dir.filePath(u"no-such-program"_s) << QByteArray()
                                 << QByteArray() << AlarmActionResult::Outcome::FailedToStart << 0;
        // A folder exists but cannot be executed, not even by root, so the row also holds where
        // tests run as root.
        QTest::newRow("not executable") << m_dir.path() << QByteArray() << QByteArray()
                                        << AlarmActionResult::Outcome::FailedToStart << 0;
    }
    void outcomes()
    {
        QFETCH(QString, program);
        QFETCH(QByteArray, variable);
        QFETCH(QByteArray, value);
        QFETCH(AlarmActionResult::Outcome, outcome);
        QFETCH(int, exitCode);
        const ProbeVariables vars{{variable.constData(), value}};
        AlarmActionRunner runner;
        AlarmAction action = probeAction(20s);
        action.program = program;
        runner.setAction(action);
        // The spy is connected before run(), so that a result announced during the call is caught
        // as well.
        QSignalSpy spy(&runner, &AlarmActionRunner::finished);
        const AlarmTransition t = transitionAt(Start);
        runner.run(t);
        const auto result = waitForResult(spy, 30000);
        QVERIFY(result);
        QCOMPARE(result->outcome, outcome);
        QCOMPARE(result->exitCode, exitCode);
        QCOMPARE(result->channel, t.channel);
        QCOMPARE(result->kind, t.kind);
        QVERIFY(result->time >= t.time);
        // One announcement per run: a run after it ends with its own, and
        // nothing of the first comes after that.
        runner.setAction(probeAction(20s));
        // Exactly the minimum interval after the first, so this run is not rate limited. Its
        // outcome is not compared, as the row's variable is still set and makes a probe crash
        // again.
        AlarmTransition next = transitionAt(Start.addSecs(60));
        // Another channel tells the two runs apart: a second announcement of the first would show
        // up as channel 3 or as one left over in the spy.
        next.channel = 4;
        runner.run(next);
        const auto after = waitForResult(spy, 30000);
        QVERIFY(after);
        QCOMPARE(after->channel, 4);
        QCOMPARE(spy.count(), 0);
    }

#ifdef Q_OS_LINUX
    // A program that writes much: what it writes is not kept here.
    void outputNotKept()
    {
        const ProbeVariables vars{{ "KELVARA_PROBE_NOISE_MB", "64" }}; // to stdout and to stderr
        const qint64 peakBefore = peakResidentKiB();
        QVERIFY(peakBefore > 0);
        AlarmActionRunner runner;
        runner.setAction(probeAction(20s));
        QSignalSpy spy(&runner, &AlarmActionRunner::finished);
        runner.run(transitionAt(Start));
        const auto result = waitForResult(spy, 30000);
        QVERIFY(result);
        QCOMPARE(result->outcome, AlarmActionResult::Outcome::Exited);
        const qint64 grown = peakResidentKiB() - peakBefore;
        // The bound of 32 * 1024 KiB is 32 MiB, half of the 64 the probe is told to write, which
        // leaves room for the runner's and Qt's own needs.
        QVERIFY2(grown < 32 * 1024, QByteArray::number(grown).constData());
    }
#endif

    // Killed at its timeout, never before it, with what it started: a
    // script's step run without exec.
    void hangingProgramKilledAtTimeout()
    {
        // A sleep of 60 s far outlasts the timeout of 1 s, so the probe does not end by itself
        // while the test waits.
        const ProbeVariables vars{{"KELVARA_PROBE_SLEEP_MS", "60000"},
                                  {"KELVARA_PROBE_CHILDREN", "2"}};
        AlarmActionRunner runner;
        runner.setAction(probeAction(1s));
        QSignalSpy spy(&runner, &AlarmActionRunner::finished);
        waitUntilJustPastASecond();
        QElapsedTimer elapsed; // the monotonic clock
        // Started before run(), so the time measured is no shorter than the one the runner
        // allowed, and a result under 1000 ms does mean an early kill.
        elapsed.start();
        runner.run(transitionAt(Start));
        const auto result = waitForResult(spy);
        const qint64 ms = elapsed.elapsed();
        const QList<qint64> children = childrenIn(report());
        // Set up before the first check, since a failed QVERIFY returns from the function at once
        // and would leave the children running.
        const auto cleanup = qScopeGuard([&children] { killLeftOver(children); });
        QVERIFY(result);
        QCOMPARE(result->outcome, AlarmActionResult::Outcome::TimedOut);
        QVERIFY2(ms >= 1000, QByteArray::number(ms).constData());
        const qint64 pid = report().value(u"pid"_s).toInteger();
        // Needed before the next check: kill() takes an id of 0 as the caller's own process group,
        // which exists, so waiting for it to go would time out.
        QVERIFY(pid > 0);
        // Killed and reaped: no zombie left.
        QTRY_VERIFY_WITH_TIMEOUT(!processExists(pid), waitMs(10000));
        QCOMPARE(children.size(), 2);
        // Asks whether they run, not whether they exist: with the probe gone, reaping them is up
        // to another process, and they may remain as zombies for a while.
        for (qint64 child : children)
            QTRY_VERIFY2_WITH_TIMEOUT(!processRunning(child), QByteArray::number(child).constData(),
                                      waitMs(10000));
    }

    // Runs still going when the runner goes are killed, with what they
    // started.
    void runsKilledWithTheRunner()
    {
        const ProbeVariables vars{{"KELVARA_PROBE_SLEEP_MS", "60000"},
                                  {"KELVARA_PROBE_CHILDREN", "1"}};
        QList<qint64> pids;
        QList<qint64> children;
        // Declared outside the runner's scope and after the list it refers to: on a failed check
        // the runner goes first, then this kills what is left, and the list is destroyed last.
        const auto cleanup = qScopeGuard([&children] { killLeftOver(children); });
        {
            AlarmActionRunner runner;
            AlarmAction action = probeAction(60s);
            // Without an interval the second run, one second later on the transitions' clock, is
            // not limited, and two programs are going at once.
            action.minInterval = 0s;
            runner.setAction(action);
            for (int i = 0; i < 2; ++i) {
                // The report's existence is the sign that a probe is up. If the first one's
                // stayed, the wait would end at once and its ids would be taken twice.
                QFile::remove(out());
                runner.run(transitionAt(Start.addSecs(i)));
                QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(out()), waitMs(10000));
                pids.append(report().value(u"pid"_s).toInteger());
                children.append(childrenIn(report()));
            }
            // Both must still be there now, or finding them gone after the scope would say nothing
            // about the runner's destructor.
            for (qint64 pid : pids)
                QVERIFY(processExists(pid));
        }
        // Checked without waiting: when the destructor has returned, the programs have to be
        // killed and reaped already.
        for (qint64 pid : pids)
            QVERIFY2(!processExists(pid), QByteArray::number(pid).constData());
        QCOMPARE(children.size(), 2);
        for (qint64 child : children)
            QTRY_VERIFY2_WITH_TIMEOUT(!processRunning(child), QByteArray::number(child).constData(),
                                      waitMs(10000));
    }

    void rateLimited()
    {
        AlarmActionRunner runner;
        runner.setAction(probeAction());
        QSignalSpy spy(&runner, &AlarmActionRunner::finished);
        // Ten transitions within a second, on the transitions' clock.
        for (int i = 0; i < 10; ++i)
            runner.run(transitionAt(Start.addMSecs(i * 100)));
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 10, waitMs(10000));
        QList<AlarmActionResult> results;
        for (const QList<QVariant>& args : spy)
            results.append(args.at(0).value<AlarmActionResult>());
        // Counted by outcome and not by position, because the limited ones need not wait for a
        // program and can be announced before the run that started first.
        const auto ran = std::count_if(results.begin(), results.end(), [](const auto& r) {
            return r.outcome == AlarmActionResult::Outcome::Exited;
        });
        const auto limited = std::count_if(results.begin(), results.end(), [](const auto& r) {
            return r.outcome == AlarmActionResult::Outcome::RateLimited;
        });
        QCOMPARE(ran, 1);
        QCOMPARE(limited, 9);
        // The time in the report is that of the first transition, which shows that it was the
        // first of the ten that ran and not a later one.
        QCOMPARE(
            report().value(u"environment"_s).toObject().value(u"KELVARA_ALARM_TIME"_s).toString(),
            u"2026-12-15T08:14:39.000+02:00"_s);
        spy.clear();

        // Just short of the interval after the run: still limited; at it: run.
        runner.run(transitionAt(Start.addMSecs(59999)));
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, waitMs(10000));
        QCOMPARE(spy.takeFirst().at(0).value<AlarmActionResult>().outcome,
                 AlarmActionResult::Outcome::RateLimited);
        // This is 60 s after the run but 1 ms after the last limited transition. It runs because
        // the interval counts from the last run; limited ones do not prolong it.
        runner.run(transitionAt(Start.addSecs(60)));
        const auto result = waitForResult(spy);
        QVERIFY(result);
        QCOMPARE(result->outcome, AlarmActionResult::Outcome::Exited);
    }

    // Texts that a shell, or a command line split at spaces and quotes, would change. Each must
    // arrive as it was given.
    void arguments_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("none") << QStringList();
        QTest::newRow("spaces") << QStringList{u"two words"_s, u" leading and trailing "_s};
        QTest::newRow("quotes") << QStringList{u"\"double\""_s, u"'single'"_s, u"it's"_s};
        QTest::newRow("shell") << QStringList{u"a; touch pwned"_s, u"$(id)"_s, u"`id`"_s,
                                              u"$HOME"_s,          u"*"_s,     u"a|b&c>d"_s};
        QTest::newRow("backslashes") << QStringList{u"\\"_s, u"a\\\"b"_s, u"C:\\Temp\\"_s};
        QTest::newRow("empty") << QStringList{QString(), u"x"_s, QString()};
        QTest::newRow("line break") << QStringList{u"one\ntwo"_s};
        QTest::newRow("not ASCII") << QStringList{u"Ωmega 温度 ä"_s};
    }
    void arguments()
    {
        QFETCH(QStringList, arguments);
        AlarmActionRunner runner;
        AlarmAction action = probeAction();
        action.arguments = arguments;
        runner.setAction(action);
        QSignalSpy spy(&runner, &AlarmActionRunner::finished);
        runner.run(transitionAt(Start));
        const auto result = waitForResult(spy);
        QVERIFY(result);
        QCOMPARE(result->outcome, AlarmActionResult::Outcome::Exited);
        QStringList received;
        for (const QJsonValue& v : report().value(u"arguments"_s).toArray())
            received.append(v.toString());
        // Compares number, order and text. A null QString equals the empty string read from JSON,
        // so the row with empty arguments passes if none of them is dropped.
        QCOMPARE(received, arguments);
    }

    void environment_data()
    {
        QTest::addColumn<AlarmTransition>("transition");
        QTest::addColumn<QMap<QString, QString>>("expected");
        AlarmTransition high = transitionAt(Start);
        QTest::newRow("high, Celsius")
            << high
            << QMap<QString, QString>{{u"KELVARA_ALARM_CHANNEL"_s, u"3"_s},
                                      {u"KELVARA_ALARM_KIND"_s, u"high"_s},
                                      {u"KELVARA_ALARM_STATE"_s, u"active_unacknowledged"_s},
                                      {u"KELVARA_ALARM_PREVIOUS"_s, u"normal"_s},
                                      {u"KELVARA_ALARM_SEVERITY"_s, u"critical"_s},
                                      {u"KELVARA_ALARM_VALUE"_s, u"134.5"_s},
                                      {u"KELVARA_ALARM_LIMIT"_s, u"130.25"_s},
                                      {u"KELVARA_ALARM_UNIT"_s, u"C"_s},
                                      {u"KELVARA_ALARM_TIME"_s, u"2026-12-15T08:14:39.000+02:00"_s},
                                      {u"KELVARA_STATION"_s, u"lab 3 ä"_s}};
        AlarmTransition fault;
        // The offset is -19800 s, written -05:30, and the 250 ms must appear as ".250": a negative
        // offset with a half hour, and a fraction that is not zero.
        fault.time =
            QDateTime(QDate(2026, 6, 1), QTime(23, 5, 0, 250), QTimeZone(-5 * 3600 - 1800));
        fault.channel = 10;
        fault.kind = AlarmKind::SensorFault;
        fault.state = AlarmState::Normal;
        fault.previous = AlarmState::ActiveAcknowledged;
        fault.severity = AlarmSeverity::Low;
        fault.unit = Unit::Fahrenheit;
        // Exact in binary, with four digits before the point, so that a group separator would show
        // as well as a decimal comma. The limit is left unset, and its variable is expected to be
        // there but empty.
        fault.value = -1234.0625;
        QTest::newRow("fault cleared, no limit")
            << fault
            << QMap<QString, QString>{{u"KELVARA_ALARM_CHANNEL"_s, u"10"_s},
                                      {u"KELVARA_ALARM_KIND"_s, u"sensor_fault"_s},
                                      {u"KELVARA_ALARM_STATE"_s, u"normal"_s},
                                      {u"KELVARA_ALARM_PREVIOUS"_s, u"active_acknowledged"_s},
                                      {u"KELVARA_ALARM_SEVERITY"_s, u"low"_s},
                                      {u"KELVARA_ALARM_VALUE"_s, u"-1234.0625"_s},
                                      {u"KELVARA_ALARM_LIMIT"_s, QString()},
                                      {u"KELVARA_ALARM_UNIT"_s, u"F"_s},
                                      {u"KELVARA_ALARM_TIME"_s, u"2026-06-01T23:05:00.250-05:30"_s},
                                      {u"KELVARA_STATION"_s, u"lab 3 ä"_s}};
    }
    void environment()
    {
        QFETCH(AlarmTransition, transition);
        using Expected = QMap<QString, QString>;
        // The alias is needed because QFETCH is a macro: the comma in QMap<QString, QString> would
        // split its argument in two.
        QFETCH(Expected, expected);
        // A comma locale for both C and Qt: numbers must not follow it.
        const QLocale before;
        QLocale::setDefault(QLocale(QLocale::Finnish, QLocale::Finland));
        const char* numeric = std::setlocale(LC_NUMERIC, "fi_FI.UTF-8");
        // Both locales belong to the whole process, so they are put back even when a check below
        // returns early; otherwise later tests would run with the Finnish ones.
        const auto restore = qScopeGuard([before] {
            QLocale::setDefault(before);
            std::setlocale(LC_NUMERIC, "C");
        });
        if (!numeric)
            qWarning("fi_FI.UTF-8 is not installed: only Qt's locale is Finnish");
        AlarmActionRunner runner;
        runner.setAction(probeAction());
        runner.setStationName(u"lab 3 ä"_s);
        QSignalSpy spy(&runner, &AlarmActionRunner::finished);
        runner.run(transition);
        const auto result = waitForResult(spy);
        QVERIFY(result);
        QCOMPARE(result->outcome, AlarmActionResult::Outcome::Exited);
        const QJsonObject env = report().value(u"environment"_s).toObject();
        QMap<QString, QString> received;
        for (auto it = env.begin(); it != env.end(); ++it) {
            // The others come from the test's own environment.
            if (it.key().startsWith(u"KELVARA_ALARM_"_s) || it.key() == u"KELVARA_STATION"_s)
                received.insert(it.key(), it.value().toString());
        }
        // The whole map is compared, so a missing variable fails the test and so does an
        // additional one that begins with KELVARA_ALARM_.
        QCOMPARE(received, expected);
    }

    void inheritsEnvironment()
    {
        // Not one of the alarm's variables: it is set in this process alone, and the program can
        // have it just by inheriting the environment.
        const ProbeVariables vars{{"KELVARA_TEST_INHERITED", "kept"}};
        AlarmActionRunner runner;
        runner.setAction(probeAction());
        QSignalSpy spy(&runner, &AlarmActionRunner::finished);
        runner.run(transitionAt(Start));
        QVERIFY(waitForResult(spy));
        QCOMPARE(report()
                     .value(u"environment"_s)
                     .toObject()
                     .value(u"KELVARA_TEST_INHERITED"_s)
                     .toString(),
                 u"kept"_s);
    }

    void noProgramNoRun()
    {
        AlarmActionRunner runner;
        QSignalSpy spy(&runner, &AlarmActionRunner::finished);
        runner.run(transitionAt(Start));
        // A run of a program then is the first announced, and not rate
        // limited: the one without a program counted for nothing.
        runner.setAction(probeAction());
        // One second later is well within the 60 s interval, so this run would be limited had the
        // first call counted. Channel 4 shows that the result is not a late one of that call.
        AlarmTransition next = transitionAt(Start.addSecs(1));
        next.channel = 4;
        runner.run(next);
        const auto result = waitForResult(spy);
        QVERIFY(result);
        QCOMPARE(result->channel, 4);
        QCOMPARE(result->outcome, AlarmActionResult::Outcome::Exited);
        QCOMPARE(spy.count(), 0);
    }
};

// Needs no display, but still creates the QCoreApplication whose event loop the waits for signals
// run on.
QTEST_GUILESS_MAIN(TestAlarmAction)
#include "tst_alarmaction.moc"
