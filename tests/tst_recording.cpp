// The recording: a real SQLite file, written and read back as a user's SQLite
// tool would, and the recorder's faults.
#include "core/handoffqueue.h"
#include "core/history.h"
#include "file_helpers.h"
#include "recording/auditevent.h"
#include "recording/recordedhistory.h"
#include "recording/recorder.h"
#include "recording/recording.h"
#include "sql_helpers.h"
#include "waits.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <span>
#include <thread>
#include <variant>
#include <vector>

#include <unistd.h>

using namespace kelvara;
using namespace Qt::StringLiterals;

namespace {

// Type, Lo/Hi, set point and status are fixed, so tests that look for "K", "Hi" or 130 in the file
// rely on these values. A temperature of nullopt stands for a reading without a measured value.
Sample sample(const QDateTime& time, int channel, std::optional<double> temperature,
              Unit unit = Unit::Celsius)
{
    return {time, channel, ThermocoupleType::K, LoHi::Hi, 130, temperature, unit, 0};
}

// The port name and baud rate are read back from the run table by roundTripAcrossMidnight(), so
// they must stay in step with it.
RunInfo run()
{
    PortSettings port;
    port.portName = u"/dev/ttyUSB3"_s;
    port.baudRate = 19200;
    return {port};
}

// The commits of the SQLite connections this process opens while one
// lives: SQLite's own count, whatever the program meant to do.
class CommitCount
{
public:
    // SQLite calls an automatic extension when a connection is opened, so connections opened
    // before this object exists are not counted. Construct it before the recorder starts.
    CommitCount() { sqlite3_auto_extension(entryPoint()); }
    ~CommitCount() { sqlite3_cancel_auto_extension(entryPoint()); }
    // A copy's destructor would cancel the registration while the original still counts on it.
    CommitCount(const CommitCount&) = delete;
    CommitCount& operator=(const CommitCount&) = delete;
    int commits() const { return s_commits; }

private:
    // Runs once for each newly opened connection and installs the counting hook on it.
    static int watch(sqlite3* db, const char**, const sqlite3_api_routines*)
    {
        sqlite3_commit_hook(
            db,
            [](void*) {
                // Commits may happen on the recorder's writing thread while the test reads the
                // number, hence the atomic. Returning 0 lets the commit go on; any other value
                // would turn it into a rollback.
                ++s_commits;
                return 0;
            },
            nullptr);
        // Anything but SQLITE_OK would make opening the connection fail.
        return SQLITE_OK;
    }
    // SQLite takes an extension's entry point as a function without
    // arguments and calls it with these.
    static void (*entryPoint())()
    {
        // Registering and cancelling both go through here because SQLite finds the entry to cancel
        // by its address.
        return reinterpret_cast<void (*)()>(&watch); // NOLINT(*-reinterpret-cast)
    }
    // Shared by all instances and not set back to zero, so a test must compare two readings of
    // commits() and not rely on the absolute number.
    static inline std::atomic<int> s_commits{0};
};

// A closed recording of `count` samples.
void writeSamples(const QString& path, int count)
{
    // The checks in here return from this helper only. The failure is recorded, but the calling
    // test goes on.
    RecordingFile file;
    QCOMPARE(file.open(path), RecordingFile::OpenResult::Opened);
    QVERIFY(file.beginRun(run()));
    std::vector<Sample> samples;
    const QDateTime t0 = QDateTime::currentDateTime();
    // Channels run 1 to 10 and start over: i = 9 gives channel 10, i = 10 gives channel 1. A count
    // of 1000 therefore leaves 100 rows for each channel. A count of 0 leaves a recording with one
    // ended run and no samples.
    for (int i = 0; i < count; ++i)
        samples.push_back(sample(t0.addSecs(i), 1 + i % 10, 20.5));
    QVERIFY(file.appendAll(samples));
    QVERIFY(file.endRun());
}

// Damages the recording at `path`: the page in its middle overwritten.
bool overwriteMiddlePage(const QString& path)
{
    // Integer division rounds the middle down to a multiple of 4096: for a file of 100000 bytes,
    // 50000 / 4096 is 12, so writing starts at 49152. ReadWrite keeps the rest of the content,
    // where WriteOnly would truncate the file.
    QFile f(path);
    return f.open(QIODevice::ReadWrite) && f.seek(f.size() / 2 / 4096 * 4096) &&
           f.write(QByteArray(4096, 'U')) == 4096;
}

// What another program sees: the sqlite3 shell's answer to `sql`.
QByteArray outsideQuery(const QString& path, const QString& sql)
{
    // A separate process shares no connection or memory with the test, so it sees only what was
    // committed to the files.
    QProcess shell;
    shell.start(u"sqlite3"_s, {path, sql});
    // A failure comes back as text and not as an empty answer, so the comparison in the test
    // prints the shell's own error.
    if (!shell.waitForFinished(waitMs(10000)) || shell.exitCode() != 0)
        return "<failed> " + shell.readAllStandardError();
    return shell.readAllStandardOutput().trimmed();
}

// The severity is High throughout. Value, limit and unit default to nothing, as for a transition
// without a number behind it.
AlarmTransition transition(const QDateTime& time, int channel, AlarmKind kind, AlarmState state,
                           AlarmState previous, std::optional<double> value = std::nullopt,
                           std::optional<double> limit = std::nullopt,
                           std::optional<Unit> unit = std::nullopt)
{
    return {time, channel, kind, state, previous, AlarmSeverity::High, value, limit, unit};
}

AlarmActionResult actionResult(const QDateTime& time, int channel, AlarmKind kind,
                               AlarmActionResult::Outcome outcome, int exitCode = 0)
{
    return {time, channel, kind, outcome, exitCode};
}

// An alarm as its texts, for comparing and for a failure's message: the
// time with its UTC offset and every field.
QString describe(const RecordedAlarm& alarm)
{
    // get_if gives null when the alarm is an action's result, which the code below then handles.
    // An absent value or limit is written as "-", so it cannot be mistaken for 0.
    if (const auto* t = std::get_if<AlarmTransition>(&alarm))
        return u"%1 ch%2 %3 %4<-%5 %6 v=%7 l=%8 %9"_s.arg(
            t->time.toString(Qt::ISODateWithMs), QString::number(t->channel),
            alarmKindName(t->kind), alarmStateName(t->state), alarmStateName(t->previous),
            alarmSeverityName(t->severity), t->value ? QString::number(*t->value) : u"-"_s,
            t->limit ? QString::number(*t->limit) : u"-"_s,
            QString::fromLatin1(unitLetter(t->unit)));
    // The word "action" in this text keeps it from equalling the text of a transition.
    const auto& r = std::get<AlarmActionResult>(alarm);
    return u"%1 ch%2 %3 action %4 %5"_s.arg(
        r.time.toString(Qt::ISODateWithMs), QString::number(r.channel), alarmKindName(r.kind),
        alarmActionOutcomeName(r.outcome), QString::number(r.exitCode));
}

QStringList describe(const std::vector<RecordedAlarm>& alarms)
{
    QStringList out;
    for (const RecordedAlarm& a : alarms)
        out << describe(a);
    return out;
}

// Opens the file for reading only. A file that cannot be opened gives an empty list, so a caller
// notices through its check of the size.
QList<Sample> samplesOf(const QString& path)
{
    QList<Sample> out;
    RecordingFile file;
    if (file.open(path, true) == RecordingFile::OpenResult::Opened)
        file.forEachSample([&](const Sample& s) { out << s; });
    return out;
}

// What the child of alarmKeptWhenKilled() records.
const QString ChildArgument = u"--record-alarm-and-wait"_s;

// Called by the parent and by the child process, which must build the same alarms on their own.
// That is why the time is a fixed date and not the current time.
std::vector<RecordedAlarm> childAlarms()
{
    const QDateTime t0(QDate(2026, 12, 15), QTime(9, 30), QTimeZone(3600));
    return {transition(t0, 5, AlarmKind::High, AlarmState::ActiveUnacknowledged, AlarmState::Normal,
                       90.5, 90, Unit::Celsius),
            actionResult(t0, 5, AlarmKind::High, AlarmActionResult::Outcome::FailedToStart)};
}

// The child: records the alarms, then a sample; once the sample is in the
// file (so is everything before it) says so and waits to be killed.
int recordAlarmAndWait(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    Recorder recorder;
    // With exit code 1 and no output, the parent's comparison with "written" fails.
    if (recorder.start(QString::fromLocal8Bit(argv[2]), run()) != RecordingFile::OpenResult::Opened)
        return 1;
    // Connected before anything is recorded, so the one sampleDone the parent waits for cannot be
    // missed.
    QObject::connect(&recorder, &Recorder::sampleDone, [](const Sample&, bool inFile) {
        std::fputs(inFile ? "written\n" : "not written\n", stdout);
        // Standard output is a pipe here and thus buffered. Without the flush the line would stay
        // in this process and the parent would wait in vain.
        std::fflush(stdout);
    });
    for (const RecordedAlarm& alarm : childAlarms()) {
        if (const auto* t = std::get_if<AlarmTransition>(&alarm))
            recorder.recordAlarm(*t);
        else
            recorder.recordActionResult(std::get<AlarmActionResult>(alarm));
    }
    // The sample goes last because its report is the signal to the parent: by then the alarms
    // handed over earlier have been written too.
    recorder.record(sample(QDateTime::currentDateTime(), 5, 91.0));
    // Nothing asks this loop to quit; the process stays here with its run open until the parent
    // kills it.
    return QCoreApplication::exec();
}

} // namespace

// Each test works in its own temporary folder, so no recording is shared between tests. Recorder
// writes in the background: tests wait with the QTRY macros for a count or signal before they look
// at the file, or call finish() first. RecordingFile is used directly where a file only has to be
// prepared or inspected.
class TestRecording : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Samples come back as they went in, dates and UTC offsets included, and
    // the file answers plain SQL.
    void roundTripAcrossMidnight()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"run.kelvara"_s);
        const QTimeZone plusOne(3600);
        // One second before midnight at UTC+1, so the next sample falls on the following day in
        // local time while its UTC date stays the same.
        const QDateTime late(QDate(2026, 12, 15), QTime(23, 59, 59), plusOne);
        {
            // The block destroys the writing object before the path is opened again for reading.
            RecordingFile file;
            QCOMPARE(file.open(path), RecordingFile::OpenResult::Opened);
            QVERIFY(file.beginRun(run()));
            QVERIFY(file.append(sample(late, 3, 134.5)));
            QVERIFY(file.append(sample(late.addSecs(1), 3, 134.6, Unit::Fahrenheit)));
            QVERIFY(file.append(sample(late.addSecs(2), 10, std::nullopt)));
            QVERIFY(file.endRun());
        }
        const QList<Sample> back = samplesOf(path);
        QCOMPARE(back.size(), 3);
        QCOMPARE(back[0].time, late);
        // QDateTime compares moments, not clock readings, so a lost offset would pass here. The
        // next line checks the offset separately.
        QCOMPARE(back[0].time.offsetFromUtc(), 3600);
        QCOMPARE(back[1].time.date(), QDate(2026, 12, 16)); // after midnight
        QCOMPARE(back[1].time.time(), QTime(0, 0, 0));
        QCOMPARE(unitLetter(back[1].unit), std::string_view("F"));
        // Fahrenheit keeps its tenths at this size, so the text matches the number that was
        // recorded.
        QCOMPARE(temperatureText(back[1].temperature, back[1].unit), std::string("134.6"));
        QCOMPARE(back[2].channel, 10);

        // 1 is the format version written to new recordings. The refusal of newer formats is
        // tested elsewhere by raising this number to 2.
        QCOMPARE(rows(path, u"PRAGMA user_version"_s), (QList<QVariantList>{{1}}));
        // Ordered by id, the order of insertion, so that index i is the i-th sample appended.
        const auto numbers = rows(
            path, u"SELECT utc_ms, utc_offset_s, temperature, status FROM sample ORDER BY id"_s);
        QCOMPARE(numbers.size(), 3);
        QCOMPARE(numbers[0][0].toLongLong(), late.toMSecsSinceEpoch());
        QCOMPARE(numbers[0][1].toInt(), 3600);
        QCOMPARE(numbers[0][2].toDouble(), 134.5);
        QCOMPARE(numbers[0][3].toInt(), 0);
        QVERIFY(numbers[2][2].isNull()); // no measured value, no number
        const auto runs =
            rows(path, u"SELECT program_version, port, baud_rate, ended_utc_ms FROM run"_s);
        // The emptiness check comes first so that runs[0] is not read from an empty list.
        QVERIFY(!runs.isEmpty() && !runs[0][0].toString().isEmpty());
        QCOMPARE(runs.size(), 1);
        QCOMPARE(runs[0][1].toString(), u"/dev/ttyUSB3"_s);
        QCOMPARE(runs[0][2].toInt(), 19200);
        // endRun() fills in this time; a run cut off before it keeps NULL here, which other tests
        // use to tell a crash.
        QVERIFY(!runs[0][3].isNull());
    }

    // A file that is not a recording, or is of a newer format, is refused and
    // left exactly as it was.
    void foreignFilesUntouched_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("result");
        QTest::newRow("text") << u"text"_s << int(RecordingFile::OpenResult::NotARecording);
        QTest::newRow("other database")
            << u"sqlite"_s << int(RecordingFile::OpenResult::NotARecording);
        QTest::newRow("newer format") << u"newer"_s << int(RecordingFile::OpenResult::NewerFormat);
        QTest::newRow("cut short") << u"cut"_s << int(RecordingFile::OpenResult::Damaged);
        QTest::newRow("page overwritten")
            << u"overwritten"_s << int(RecordingFile::OpenResult::Damaged);
    }
    void foreignFilesUntouched()
    {
        QFETCH(QString, kind);
        QFETCH(int, result);
        QTemporaryDir dir;
        const QString path = dir.filePath(u"file.kelvara"_s);
        if (kind == u"text"_s) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("time,channel\n");
        } else if (kind == u"sqlite"_s) {
            // A sound SQLite database that has none of a recording's tables, so being readable by
            // SQLite is not enough to be accepted.
            rows(path, u"CREATE TABLE notes (text TEXT)"_s);
        } else if (kind == u"newer"_s) {
            RecordingFile file;
            QCOMPARE(file.open(path), RecordingFile::OpenResult::Opened);
            file.close();
            // Only the version number changes. The contents are still those of a valid recording,
            // so the refusal must come from the number alone.
            rows(path, u"PRAGMA user_version = 2"_s);
        } else {
            // So many rows make the file long enough for its middle to lie among stored data, well
            // away from the first page, so that the header still looks right.
            writeSamples(path, 5000);
            if (kind == u"cut"_s)
                QVERIFY(QFile::resize(path, QFileInfo(path).size() / 2));
            else
                QVERIFY(overwriteMiddlePage(path));
        }
        // Taken after the file has been prepared, so it is the state that both kinds of open and
        // the recorder must leave alone.
        const QByteArray before = readAll(path);
        // Opening for writing is the harder case, as it could add tables or journal files before
        // it finds out what the file is.
        for (const bool readOnly : {false, true}) {
            RecordingFile file;
            QCOMPARE(int(file.open(path, readOnly)), result);
            QVERIFY(!file.isOpen());
            if (result == int(RecordingFile::OpenResult::Damaged))
                QVERIFY2(!file.error().isEmpty(), qPrintable(file.error()));
        }
        QCOMPARE(readAll(path), before);
        // The listing also catches files created beside it, such as a write-ahead log or a lock,
        // which comparing the contents would not show.
        QCOMPARE(filesIn(dir), QStringList{u"file.kelvara"_s});
        const QString why = describeOpenResult(RecordingFile::OpenResult(result), path, {});
        QVERIFY(!why.isEmpty());
        QCOMPARE(why.contains(u"damaged"_s), result == int(RecordingFile::OpenResult::Damaged));
        // The recorder adds a lock file to the steps of opening. After a refused start that must
        // be gone too, while the recorder itself still exists.
        Recorder recorder;
        QCOMPARE(int(recorder.start(path, run())), result);
        QCOMPARE(readAll(path), before);
        QCOMPARE(filesIn(dir), QStringList{u"file.kelvara"_s});
    }

    // An empty file is a new recording to write, and nothing to read.
    void emptyFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"empty.kelvara"_s);
        // The temporary QFile creates the file and closes it again at the end of the statement,
        // leaving zero bytes.
        QVERIFY(QFile(path).open(QIODevice::WriteOnly));
        RecordingFile file;
        QCOMPARE(file.open(path, true), RecordingFile::OpenResult::Failed);
        QCOMPARE(file.error(), u"the file is empty"_s);
        // The same object is used again after a refused open, so a failure must leave it ready for
        // another try.
        QCOMPARE(file.open(path), RecordingFile::OpenResult::Opened);
    }

    // Alarms' transitions and the action's runs come back by time, each
    // field and UTC offset as recorded, between the lost and found events
    // they were recorded among; a time range selects them.
    void alarmsReadBack()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"run.kelvara"_s);
        // The 250 ms and the one-hour offset are there so that rounding to seconds or dropping the
        // offset would show up in the texts.
        const QDateTime t0(QDate(2026, 12, 15), QTime(8, 0, 0, 250), QTimeZone(3600));
        using enum AlarmState;
        using Outcome = AlarmActionResult::Outcome;
        // Listed in order of time, because alarmEvents() returns them so and the slice below picks
        // entries by index. Between them they cover a transition with and without numbers, an
        // action that exited and one that timed out.
        const std::vector<RecordedAlarm> recorded = {
            transition(t0, 3, AlarmKind::High, ActiveUnacknowledged, Normal, 81.25, 80,
                       Unit::Celsius),
            actionResult(t0, 3, AlarmKind::High, Outcome::Exited, 3),
            transition(t0.addSecs(5), 3, AlarmKind::High, ActiveAcknowledged, ActiveUnacknowledged),
            actionResult(t0.addSecs(6), 10, AlarmKind::Stale, Outcome::TimedOut),
            transition(t0.addSecs(7), 10, AlarmKind::RateDown, ClearedUnacknowledged,
                       ActiveUnacknowledged, -12.5, 10, Unit::Fahrenheit),
            transition(t0.addSecs(9).toTimeZone(QTimeZone(-5 * 3600)), 1, AlarmKind::SensorFault,
                       ActiveUnacknowledged, Normal),
        };
        {
            Recorder recorder;
            QCOMPARE(recorder.start(path, run()), RecordingFile::OpenResult::Opened);
            for (const RecordedAlarm& alarm : recorded) {
                // Puts the lost event in ahead of the alarm of the same moment, so alarms and
                // events are mixed in the order they are written.
                if (recordedAlarmTime(alarm) == t0.addSecs(6))
                    recorder.recordEvent(u"lost"_s, t0.addSecs(6));
                if (const auto* t = std::get_if<AlarmTransition>(&alarm))
                    recorder.recordAlarm(*t);
                else
                    recorder.recordActionResult(std::get<AlarmActionResult>(alarm));
            }
            recorder.recordEvent(u"found"_s, t0.addSecs(10));
            // Finishing first means that everything handed over is in the file when it is opened
            // below.
            recorder.finish();
        }
        RecordingFile file;
        QCOMPARE(file.open(path, true), RecordingFile::OpenResult::Opened);
        const auto all = file.alarmEvents();
        QVERIFY(all);
        QCOMPARE(describe(*all), describe(recorded));
        // The texts round numbers to six significant digits, so one transition is also compared
        // field by field as a value.
        QCOMPARE(std::get<AlarmTransition>(all->front()), std::get<AlarmTransition>(recorded[0]));
        // The last entry was recorded with its own offset of minus five hours, so the offset
        // belongs to each row and not to the run.
        QCOMPARE(std::get<AlarmTransition>(all->back()).time.offsetFromUtc(), -5 * 3600);
        // Both ends of the range are included: the entries at 5, 6 and 7 seconds are those with
        // index 2, 3 and 4.
        const auto some = file.alarmEvents(t0.addSecs(5), t0.addSecs(7));
        QVERIFY(some);
        QCOMPARE(describe(*some),
                 describe(std::vector<RecordedAlarm>(recorded.begin() + 2, recorded.begin() + 5)));
        QCOMPARE(file.events().size(), 2);
        // As a user's SQLite tool sees them: an action's run has no state,
        // a status only when it exited.
        file.close();
        // coalesce turns an absent exit code into -1, so the timed-out run can be told from one
        // that exited with 0.
        QCOMPARE(rows(path, u"SELECT kind, state IS NULL, outcome, coalesce(exit_code, -1) "
                            "FROM alarm_event WHERE outcome IS NOT NULL ORDER BY id"_s),
                 (QList<QVariantList>{{u"high"_s, 1, u"exited"_s, 3},
                                      {u"stale"_s, 1, u"timed_out"_s, -1}}));
    }

    // Rows another tool added that this program could not have written are
    // skipped and counted; the others still come back.
    void invalidAlarmRowsSkipped()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"run.kelvara"_s);
        const QDateTime t0(QDate(2026, 12, 15), QTime(8, 0), QTimeZone(0));
        {
            RecordingFile file;
            QCOMPARE(file.open(path), RecordingFile::OpenResult::Opened);
            QVERIFY(file.beginRun(run()));
            // The one valid row. It shows that the invalid rows added later do not stop the read.
            QVERIFY(file.appendAlarm(transition(t0, 2, AlarmKind::Low, AlarmState::Normal,
                                                AlarmState::ActiveAcknowledged)));
            QVERIFY(file.endRun());
        }
        const qint64 ms = t0.toMSecsSinceEpoch();
        // Each set of values is wrong in just one field, named at the end of its line, so a check
        // that is dropped lets exactly one row through.
        for (const QString& values : {
                 u"0, 'low', 'normal', 'normal', 'low', NULL"_s,    // channel
                 u"2, 'hot', 'normal', 'normal', 'low', NULL"_s,    // kind
                 u"2, 'low', 'alarmed', 'normal', 'low', NULL"_s,   // state
                 u"2, 'low', 'normal', 'normal', 'urgent', NULL"_s, // severity
                 u"2, 'low', NULL, NULL, NULL, 'exploded'"_s,       // outcome
             })
            rows(path, u"INSERT INTO alarm_event (run_id, utc_ms, utc_offset_s, channel, kind, "
                       "state, previous, severity, outcome) VALUES (1, %1, 0, %2)"_s.arg(ms)
                           .arg(values));
        RecordingFile file;
        QCOMPARE(file.open(path, true), RecordingFile::OpenResult::Opened);
        qint64 skipped = 0;
        // Empty times set no bounds, so the whole table is read and all five bad rows are met.
        const auto alarms = file.alarmEvents({}, {}, &skipped);
        QVERIFY(alarms);
        QCOMPARE(alarms->size(), size_t(1));
        // All five bad rows are counted, so a caller can report that something was left out.
        QCOMPARE(skipped, qint64(5));
    }

    // A recording of a program from before alarms: read as it is, without
    // alarms and without a change; written again, it gets the table and
    // keeps its format version.
    void olderFileWithoutAlarms()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"run.kelvara"_s);
        writeSamples(path, 3);
        // Dropping the table turns a current recording into one that looks as if it had been
        // written before alarms existed.
        rows(path, u"DROP TABLE alarm_event"_s);
        QCOMPARE(rows(path, u"SELECT count(*) FROM sqlite_master WHERE name = 'alarm_event'"_s),
                 (QList<QVariantList>{{0}}));
        const QByteArray before = readAll(path);
        {
            RecordingFile file;
            QCOMPARE(file.open(path, true), RecordingFile::OpenResult::Opened);
            const auto alarms = file.alarmEvents();
            // The result holds an empty list and not nothing: having no alarm table means no
            // alarms, which differs from a read that failed.
            QVERIFY(alarms);
            QVERIFY(alarms->empty());
            QCOMPARE(file.sampleCount(), qint64(3));
        }
        // A read-only open must not add the table, not even when alarms are asked for.
        QCOMPARE(readAll(path), before);
        QCOMPARE(filesIn(dir), QStringList{u"run.kelvara"_s});

        const QDateTime t0 = QDateTime::currentDateTime();
        {
            // Starting a recorder on the file opens it for writing, and that adds the table the
            // alarm below needs.
            Recorder recorder;
            QCOMPARE(recorder.start(path, run()), RecordingFile::OpenResult::Opened);
            recorder.recordAlarm(transition(t0, 4, AlarmKind::HighHigh,
                                            AlarmState::ActiveUnacknowledged, AlarmState::Normal));
            recorder.finish();
        }
        RecordingFile file;
        QCOMPARE(file.open(path, true), RecordingFile::OpenResult::Opened);
        const auto alarms = file.alarmEvents();
        QVERIFY(alarms);
        QCOMPARE(alarms->size(), size_t(1));
        QCOMPARE(rows(path, u"PRAGMA user_version"_s), (QList<QVariantList>{{1}}));
    }

    // A calibrated sample keeps the value the thermometer sent beside the
    // corrected one; a file written before that gains the column when it is
    // continued, its rows without a value there.
    void rawValueRecorded()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"run.kelvara"_s);
        writeSamples(path, 2);
        // Takes the file back to the layout without the raw value. The query after it makes sure
        // the column is really gone.
        rows(path, u"ALTER TABLE sample DROP COLUMN raw_temperature"_s);
        QCOMPARE(rows(path, u"SELECT count(*) FROM pragma_table_info('sample') "
                            "WHERE name = 'raw_temperature'"_s),
                 (QList<QVariantList>{{0}}));
        {
            // Reading must manage without the column, since a read-only open cannot add it.
            RecordingFile file;
            QCOMPARE(file.open(path, true), RecordingFile::OpenResult::Opened);
            QCOMPARE(file.sampleCount(), qint64(2));
        }
        const QDateTime t0 = QDateTime::currentDateTime();
        {
            Recorder recorder;
            QCOMPARE(recorder.start(path, run()), RecordingFile::OpenResult::Opened);
            // The corrected value 49.6 goes into the temperature and the value as sent, 50.0,
            // beside it. The second sample has no raw value and must stay NULL in that column.
            Sample corrected = sample(t0, 3, 49.6);
            corrected.rawTemperature = 50.0;
            recorder.record(corrected);
            recorder.record(sample(t0.addSecs(1), 4, 21.5));
            // Two samples were in the file and two are added, so 4 means that both new rows are
            // written.
            QTRY_COMPARE_WITH_TIMEOUT(recorder.samples(), qint64(4), waitMs(20000));
            recorder.finish();
        }
        // The first two rows carry ids 1 and 2, so id > 2 selects the new ones. An absent raw
        // value shows as 'none'.
        QCOMPARE(
            rows(path, u"SELECT channel, measured, temperature, coalesce(raw_temperature, 'none') "
                       "FROM sample WHERE id > 2 ORDER BY id"_s),
            (QList<QVariantList>{{3, u"49.6"_s, 49.6, 50.0}, {4, u"21.5"_s, 21.5, u"none"_s}}));
        // Three rows have no raw value: the two from before the column existed and the sample on
        // channel 4.
        QCOMPARE(rows(path, u"SELECT count(*) FROM sample WHERE raw_temperature IS NULL"_s),
                 (QList<QVariantList>{{3}}));
        QCOMPARE(samplesOf(path).size(), 4);
    }

    // A transition is committed as soon as it is written: a process killed
    // (SIGKILL) right after keeps it, though its run never ended.
    void alarmKeptWhenKilled()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"killed.kelvara"_s);
        QProcess child;
        // The child's errors go straight to the test's own output, so its standard output carries
        // only the line waited for.
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Starts this same program again; main() recognises the argument and runs
        // recordAlarmAndWait() instead of the tests.
        child.start(QCoreApplication::applicationFilePath(), {ChildArgument, path});
        QVERIFY(child.waitForStarted(waitMs(30000)));
        QElapsedTimer waited;
        waited.start();
        // Waits in short slices until a whole line is there, as output may arrive in pieces. If
        // time runs out, readLine() returns something else and the comparison fails.
        while (!child.canReadLine() && waited.elapsed() < waitMs(20000))
            child.waitForReadyRead(100);
        QCOMPARE(child.readLine(), QByteArray("written\n"));
        // On Unix kill() sends SIGKILL, so the child gets no chance to end its run or to close the
        // database.
        child.kill();
        QVERIFY(child.waitForFinished(waitMs(30000)));
        // Proves that the child was still running and was ended by the signal, not by returning
        // from its loop.
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);

        RecordingFile file;
        QCOMPARE(file.open(path, true), RecordingFile::OpenResult::Opened);
        // The run was not ended, so the file must say so; it is still opened and read without
        // trouble.
        QVERIFY(!file.summary().closed);
        const auto alarms = file.alarmEvents();
        QVERIFY(alarms);
        QCOMPARE(describe(*alarms), describe(childAlarms()));
    }

    // A tick's samples are written in one transaction: one commit for the
    // ten of a tick (all of them in the file after a crash, or none), each
    // row with the tick's time.
    void tickIsOneTransaction()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"ticks.kelvara"_s);
        // Declared before the recorder, so the connection the recorder opens gets the counting
        // hook.
        const CommitCount count;
        Recorder recorder;
        QSignalSpy done(&recorder, &Recorder::sampleDone);
        QCOMPARE(recorder.start(path, run()), RecordingFile::OpenResult::Opened);
        const QDateTime t0 = QDateTime::currentDateTime();
        // Builds one sample for each channel, all with the same time, as one tick of a station.
        const auto tickAt = [&](int second) {
            std::vector<Sample> tick;
            for (int channel = 1; channel <= ChannelCount; ++channel)
                tick.push_back(sample(t0.addSecs(second), channel, 20.0 + channel));
            return tick;
        };
        // takeSamples() is called through the sink interface and takes the whole tick at once,
        // unlike record(), which takes one sample.
        StationSink& sink = recorder;
        // A first tick gets the commits of starting up out of the way before counting begins.
        sink.takeSamples(tickAt(0));
        QTRY_COMPARE_WITH_TIMEOUT(done.count(), ChannelCount, waitMs(20000));
        // sampleDone comes after the commit, so with the whole first tick reported the count has
        // settled.
        const int before = count.commits();
        constexpr int Ticks = 3;
        for (int second = 1; second <= Ticks; ++second)
            sink.takeSamples(tickAt(second));
        QTRY_COMPARE_WITH_TIMEOUT(done.count(), (1 + Ticks) * ChannelCount, waitMs(20000));
        // Three ticks of ChannelCount samples add exactly three commits. One commit for each
        // sample would add Ticks * ChannelCount.
        QCOMPARE(count.commits() - before, Ticks);
        recorder.finish();
        // Each tick contributes one distinct time, so four ticks give four times over all their
        // rows.
        QCOMPARE(rows(path, u"SELECT count(DISTINCT utc_ms), count(*), count(DISTINCT channel) "
                            "FROM sample"_s),
                 (QList<QVariantList>{{1 + Ticks, (1 + Ticks) * ChannelCount, ChannelCount}}));
    }

    // Continuing a recording keeps what it holds and adds a run.
    void recorderContinuesFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"run.kelvara"_s);
        const QDateTime t0 = QDateTime::currentDateTime();
        for (int round = 0; round < 2; ++round) {
            // finish() is not called here: the destructor at the end of each round must end the
            // run, which the count of two ended runs below confirms.
            Recorder recorder;
            QCOMPARE(recorder.start(path, run()), RecordingFile::OpenResult::Opened);
            // samples() counts what the file already held, so the second round begins at 3 and not
            // at 0.
            QCOMPARE(recorder.samples(), qint64(round * 3));
            for (int i = 0; i < 3; ++i)
                recorder.record(sample(t0.addSecs(round * 3 + i), 1 + i, 20.5));
            QTRY_COMPARE_WITH_TIMEOUT(recorder.samples(), qint64(round * 3 + 3), waitMs(20000));
            // Another program may not write the same recording meanwhile.
            Recorder other;
            QString why;
            // The first recorder is still open in this scope and holds the lock, so the second is
            // refused even within one process.
            QCOMPARE(other.start(path, run(), &why), RecordingFile::OpenResult::Failed);
            QVERIFY(why.contains(u"in use"_s));
        }
        QCOMPARE(samplesOf(path).size(), 6);
        QCOMPARE(rows(path, u"SELECT count(*) FROM run WHERE ended_utc_ms IS NOT NULL"_s),
                 (QList<QVariantList>{{2}}));
    }

    // A removed file stops recording with one report; samples given from
    // then on still come out, as not in the file.
    void recorderStopsWhenFileRemoved()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"run.kelvara"_s);
        Recorder recorder;
        QSignalSpy failed(&recorder, &Recorder::failed);
        QSignalSpy done(&recorder, &Recorder::sampleDone);
        QCOMPARE(recorder.start(path, run()), RecordingFile::OpenResult::Opened);
        const QDateTime t0 = QDateTime::currentDateTime();
        recorder.record(sample(t0, 1, 20.0));
        // The first sample has to be in the file before the file is removed, otherwise the number
        // in the message would differ.
        QTRY_COMPARE_WITH_TIMEOUT(recorder.samples(), qint64(1), waitMs(20000));
        // On Unix an open file can be removed and writing to it still succeeds, so a failed write
        // alone would not reveal the loss.
        QVERIFY(QFile::remove(path));
        recorder.record(sample(t0.addSecs(1), 1, 20.1));
        QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, waitMs(20000));
        // Only the second sample was waiting: the first had been written and the third has not
        // been given yet.
        QCOMPARE(failed.first().first().toString(),
                 u"the file was removed; 1 samples waiting in memory could not be written"_s);
        QCOMPARE(recorder.status(), Recorder::Status::Stopped);
        // Given after the stop. It must not be swallowed: it comes out through sampleDone with
        // false.
        recorder.record(sample(t0.addSecs(2), 1, 20.2));
        recorder.finish();
        QCOMPARE(failed.count(), 1);
        QCOMPARE(recorder.samples(), qint64(1));
        // One written, one lost with the file and one given after the stop: three samples in,
        // three reports out.
        QCOMPARE(done.count(), 3);
        QCOMPARE(done.at(0).at(1).toBool(), true);
        QCOMPARE(done.at(2).at(1).toBool(), false);
        QCOMPARE(done.at(2).at(0).value<Sample>().temperature, 20.2);
    }

    // A recording too long to read through before writing to it is read
    // while it is written: a damaged one stops recording with one report, a
    // sound one goes on.
    void recorderChecksLongFileWhileWriting_data()
    {
        QTest::addColumn<bool>("damage");
        QTest::newRow("sound") << false;
        QTest::newRow("page overwritten") << true;
    }
    void recorderChecksLongFileWhileWriting()
    {
        QFETCH(bool, damage);
        QTemporaryDir dir;
        const QString path = dir.filePath(u"run.kelvara"_s);
        writeSamples(path, 5000);
        if (damage)
            QVERIFY(overwriteMiddlePage(path));
        Recorder recorder;
        // With no time allowed for checking before the start, the whole check is left to run
        // during the recording.
        recorder.setCheckBudget(std::chrono::milliseconds(0));
        QSignalSpy failed(&recorder, &Recorder::failed);
        // Even the damaged file opens, as the damage has not been found yet. In
        // foreignFilesUntouched(), with the usual budget, the same kind of damage is refused at
        // the start.
        QCOMPARE(recorder.start(path, run()), RecordingFile::OpenResult::Opened);
        QVERIFY(recorder.checkingIntegrity());
        const QDateTime t0 = QDateTime::currentDateTime();
        // This sample is handed over right after the start, when the check may still be running;
        // the next one follows when it is over.
        recorder.record(sample(t0, 1, 20.0));
        QTRY_VERIFY_WITH_TIMEOUT(!recorder.checkingIntegrity(), waitMs(20000));
        recorder.record(sample(t0.addSecs(1), 2, 20.0));
        if (damage) {
            QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, waitMs(20000));
            const QString reason = failed.first().first().toString();
            QVERIFY2(reason.startsWith(u"damaged: "_s), qPrintable(reason));
            QCOMPARE(recorder.status(), Recorder::Status::Stopped);
        } else {
            // The 5000 samples already in the file plus the two recorded around the check.
            QTRY_COMPARE_WITH_TIMEOUT(recorder.samples(), qint64(5002), waitMs(20000));
            QCOMPARE(recorder.status(), Recorder::Status::Recording);
        }
        recorder.finish();
        // Finishing a recorder that has already stopped must not report the same damage again.
        QCOMPARE(failed.count(), damage ? 1 : 0);
    }

    // Writing that fails (a full disk, a file made read-only) holds the
    // samples in memory with one report, and tries again at the next sample
    // and every retry interval; when it works again every held sample is
    // written, in order, and the recorder says so.
    void recorderHoldsAndResumes_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("retry");
        QTest::newRow("disk full, next sample") << u"full"_s << u"sample"_s;
        QTest::newRow("disk full, timer") << u"full"_s << u"timer"_s;
        QTest::newRow("read-only, timer") << u"read-only"_s << u"timer"_s;
    }
    void recorderHoldsAndResumes()
    {
        QFETCH(QString, fault);
        QFETCH(QString, retry);
        QTemporaryDir dir;
        const QString path = dir.filePath(u"run.kelvara"_s);
        Recorder recorder;
        // With the timer, retries come each 200 ms. In the other case the interval is an hour, so
        // a resume during the test can only be due to the next sample.
        recorder.setRetryInterval(retry == u"timer"_s ? 200 : 3600000);
        QSignalSpy failed(&recorder, &Recorder::failed);
        QSignalSpy resumed(&recorder, &Recorder::resumed);
        QSignalSpy done(&recorder, &Recorder::sampleDone);
        QCOMPARE(recorder.start(path, run()), RecordingFile::OpenResult::Opened);
        const QDateTime t0 = QDateTime::currentDateTime();
        recorder.record(sample(t0, 1, 20.0));
        QTRY_COMPARE_WITH_TIMEOUT(recorder.samples(), qint64(1), waitMs(20000));
        // Counts all samples handed over, the first included. It also gives each sample its own
        // second, which lets the end of the test check for gaps and doubles.
        int taken = 1;
        {
            // Owned by this block, so leaving the block lifts the size limit again and the disk is
            // no longer "full".
            std::unique_ptr<FileSizeLimit> limit;
            if (fault == u"full"_s)
                limit = std::make_unique<FileSizeLimit>(QFileInfo(path).size() +
                                                        QFileInfo(path + u"-wal"_s).size() + 8192);
            else
                QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup));
            // The first few writes may still fit into the 8192 bytes left, so samples are added
            // until the failure is reported. The bound of 2000 ends the loop if it is not.
            while (failed.isEmpty() && taken < 2000) {
                recorder.record(sample(t0.addSecs(taken), 1 + taken % 10, 20.1));
                ++taken;
                // Runs the event loop briefly, which lets the recorder's signals reach the test
                // between two samples.
                QTest::qWait(1);
            }
            QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, waitMs(20000));
            QCOMPARE(recorder.status(), Recorder::Status::Held);
            // These arrive while the recorder already holds, so they join the queue without a
            // further report.
            for (int i = 0; i < 5; ++i, ++taken)
                recorder.record(sample(t0.addSecs(taken), 1 + taken % 10, 20.2));
            // 500 ms is more than two intervals of 200 ms, so in the timer cases at least one
            // retry has failed by now. The single report must remain the only one.
            QTest::qWait(500); // retried meanwhile, and failed again
            QCOMPARE(failed.count(), 1);
            QCOMPARE(resumed.count(), 0);
            // The five samples from the loop above are held at least; the one that failed to be
            // written may be among them as well.
            QVERIFY(recorder.heldSamples() >= 5);
            if (fault == u"read-only"_s)
                QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));
        }
        if (retry == u"sample"_s) {
            // The fault is gone, but with an hour between retries nothing should happen until
            // another sample arrives.
            QTest::qWait(300);
            QCOMPARE(resumed.count(), 0); // not before the next sample
            recorder.record(sample(t0.addSecs(taken), 1, 20.3));
            ++taken;
        }
        QTRY_COMPARE_WITH_TIMEOUT(resumed.count(), 1, waitMs(20000));
        QCOMPARE(recorder.status(), Recorder::Status::Recording);
        QCOMPARE(recorder.heldSamples(), qint64(0));
        // Equal to everything handed over, so the samples from before, during and after the fault
        // all reached the file.
        QCOMPARE(recorder.samples(), qint64(taken));
        recorder.finish();
        QCOMPARE(failed.count(), 1);
        const QList<Sample> back = samplesOf(path);
        QCOMPARE(back.size(), taken);
        // Sample i was given the time t0 plus i seconds, so a sample that is lost, doubled or out
        // of order breaks the comparison.
        for (int i = 0; i < taken; ++i)
            QCOMPARE(back[i].time, t0.addSecs(i));
        QCOMPARE(done.count(), taken);
        for (const QList<QVariant>& d : done)
            QVERIFY(d.at(1).toBool());
    }

    // At most the limit of samples wait: the oldest go, once said, and
    // still come out of the recorder (as not in the file).
    void recorderDropsOldestHeld()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"run.kelvara"_s);
        Recorder recorder;
        // Twelve samples against a limit of five: the seven oldest, at 0 to 6 seconds, have to
        // give way.
        recorder.setHeldLimit(5);
        QSignalSpy failed(&recorder, &Recorder::failed);
        QSignalSpy dropping(&recorder, &Recorder::droppingHeld);
        QSignalSpy resumed(&recorder, &Recorder::resumed);
        QSignalSpy done(&recorder, &Recorder::sampleDone);
        QCOMPARE(recorder.start(path, run()), RecordingFile::OpenResult::Opened);
        const QDateTime t0 = QDateTime::currentDateTime();
        // The file becomes unwritable only after the start, so opening succeeds and the first
        // write fails.
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner));
        for (int i = 0; i < 12; ++i)
            recorder.record(sample(t0.addSecs(i), 1, 20.0));
        QTRY_COMPARE_WITH_TIMEOUT(done.count(), 7, waitMs(20000));
        // Holding and dropping are reported by separate signals, once each, however many samples
        // are affected.
        QCOMPARE(failed.count(), 1);
        QCOMPARE(dropping.count(), 1);
        QCOMPARE(recorder.heldSamples(), qint64(5));
        // The seventh sample to come out is the one at 6 seconds: the oldest go first, in order.
        QCOMPARE(done.at(6).at(0).value<Sample>().time, t0.addSecs(6));
        QVERIFY(!done.at(6).at(1).toBool());
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));
        // The sample that sets off the retry, so it is written behind the five that were held.
        recorder.record(sample(t0.addSecs(12), 1, 20.0));
        QTRY_COMPARE_WITH_TIMEOUT(resumed.count(), 1, waitMs(20000));
        // The signal reports first the held samples written, 5, and then those dropped, 7.
        QCOMPARE(resumed.first().at(0).toLongLong(), qint64(5));
        QCOMPARE(resumed.first().at(1).toLongLong(), qint64(7));
        recorder.finish();
        const QList<Sample> back = samplesOf(path);
        // Five held samples and the one that followed. The oldest of them is from 7 seconds, the
        // first that was not dropped.
        QCOMPARE(back.size(), 6);
        QCOMPARE(back.first().time, t0.addSecs(7));
    }

    // What waits in memory when the recording ends unwritten is named in
    // the message, the audit and alarm rows as well as the samples: a
    // note that was taken is never lost without a word.
    void recorderNamesWaitingRowsAtStop_data()
    {
        QTest::addColumn<QString>("end");
        QTest::newRow("finished while held") << u"finish"_s;
        QTest::newRow("file removed") << u"removed"_s;
    }
    void recorderNamesWaitingRowsAtStop()
    {
        QFETCH(QString, end);
        QTemporaryDir dir;
        const QString path = dir.filePath(u"run.kelvara"_s);
        Recorder recorder;
        // An hour between retries keeps the timer from interfering while the rows are collected.
        recorder.setRetryInterval(3600000);
        QSignalSpy failed(&recorder, &Recorder::failed);
        QCOMPARE(recorder.start(path, run()), RecordingFile::OpenResult::Opened);
        const QDateTime t0 = QDateTime::currentDateTime();
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner));
        recorder.record(sample(t0, 1, 20.0));
        // The rows below must meet a recorder that already holds, so that they wait in memory and
        // are not written.
        QTRY_COMPARE_WITH_TIMEOUT(recorder.status(), Recorder::Status::Held, waitMs(20000));
        recorder.recordAudit(noteEvent(t0, u"door opened"_s, u"alice"_s));
        recorder.recordAlarm(transition(t0, 2, AlarmKind::High, AlarmState::ActiveUnacknowledged,
                                        AlarmState::Normal));
        recorder.recordAlarm(transition(t0, 3, AlarmKind::High, AlarmState::ActiveUnacknowledged,
                                        AlarmState::Normal));
        recorder.record(sample(t0.addSecs(1), 1, 20.0)); // behind the rows above
        // Work is taken in the order it was handed over. Once the second sample is counted, the
        // audit and alarm rows before it are waiting as well.
        QTRY_COMPARE_WITH_TIMEOUT(recorder.heldSamples(), qint64(2), waitMs(20000));
        if (end == u"removed"_s) {
            QVERIFY(QFile::remove(path));
            // Sets off another attempt to write, at which the recorder finds the file gone and
            // stops for good.
            recorder.record(sample(t0.addSecs(2), 1, 20.0));
            QTRY_COMPARE_WITH_TIMEOUT(recorder.status(), Recorder::Status::Stopped, waitMs(20000));
        }
        recorder.finish();
        // The first report came when holding began; the second tells what was lost at the end.
        QCOMPARE(failed.count(), 2);
        const QString reason = failed.last().first().toString();
        QVERIFY2(reason.contains(u"1 audit events"_s), qPrintable(reason));
        QVERIFY2(reason.contains(u"2 alarm and connection events"_s), qPrintable(reason));
        // In the removed case the sample that led to the discovery is lost too, which makes three
        // and not two.
        QVERIFY2(reason.contains(end == u"removed"_s ? u"3 samples"_s : u"2 samples"_s),
                 qPrintable(reason));
        if (end == u"removed"_s)
            QVERIFY2(reason.startsWith(u"the file was removed; "_s), qPrintable(reason));
    }

    // A sample comes out of the recorder as in the file only once another
    // program can read it there.
    void sampleDoneAfterCommit()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"run.kelvara"_s);
        Recorder recorder;
        QCOMPARE(recorder.start(path, run()), RecordingFile::OpenResult::Opened);
        QList<qint64> visible;
        // Opens a second, read-only connection inside the handler, at the very moment the sample
        // is reported. A report sent before the commit would find one row too few.
        connect(&recorder, &Recorder::sampleDone, this, [&](const Sample&, bool inFile) {
            QVERIFY(inFile);
            RecordingFile reader;
            QCOMPARE(reader.open(path, true), RecordingFile::OpenResult::Opened);
            visible << reader.sampleCount();
        });
        const QDateTime t0 = QDateTime::currentDateTime();
        for (int i = 0; i < 5; ++i)
            recorder.record(sample(t0.addSecs(i), 1, 20.0));
        QTRY_COMPARE_WITH_TIMEOUT(visible.size(), 5, waitMs(20000));
        // At least and not exactly i + 1, since later samples may have been committed by the time
        // the handler looks.
        for (int i = 0; i < 5; ++i)
            QVERIFY(visible[i] >= i + 1);
    }

    // Work handed to the writer's thread runs there in the order each thread
    // handed it over, a call returns once its work has run, and nothing
    // handed over after the last work runs.
    void handoffQueue()
    {
        QThread thread;
        HandoffQueue queue;
        // The queue is moved before the thread starts; work handed to it then runs in that
        // thread's event loop.
        queue.moveToThread(&thread);
        thread.start();
        // Touched on `thread` only, until it has ended.
        std::vector<int> ran;
        bool onThread = true;
        // i is captured by value because the work may run after post() has returned. The other
        // captures are references to locals that outlive the thread on the normal path.
        const auto post = [&](int i) {
            return queue.post([&, i] {
                ran.push_back(i);
                onThread = onThread && QThread::currentThread() == &thread;
            });
        };
        // This thread posts negative numbers and the test's own thread positive ones, so the sign
        // later tells who handed a number over.
        std::thread other([&] {
            for (int i = 1; i <= 1000; ++i)
                post(-i);
        });
        for (int i = 1; i <= 1000; ++i)
            QVERIFY(post(i));
        // Both threads are done posting after this, so the call below stands behind all 2000
        // entries.
        other.join();
        std::size_t seen = 0;
        // call() returns only when its work has run, so seen can be read here without a lock.
        QVERIFY(queue.call([&] { seen = ran.size(); }));
        QCOMPARE(seen, std::size_t(2000));
        // The closing work is the last to run and leaves a 0 behind as its mark.
        queue.close([&] { ran.push_back(0); });
        // After closing, post() and call() refuse and say so by returning false. A call() that
        // waited instead would block here for ever.
        QVERIFY(!post(5000));
        QVERIFY(!queue.call([&] { ran.push_back(6000); }));
        thread.quit();
        QVERIFY(thread.wait(waitMs(20000)));
        QVERIFY(onThread);
        // 2000 posted numbers and the closing 0; the refused 5000 and 6000 are absent.
        QCOMPARE(ran.size(), std::size_t(2001));
        QCOMPARE(ran.back(), 0);
        int mine = 0;
        int others = 0;
        // Leaves out the final 0. The condition is written as i + 1 so that an empty list does not
        // wrap around below zero.
        for (std::size_t i = 0; i + 1 < ran.size(); ++i) {
            // How the two threads interleave is left open. Within each sign the numbers must count
            // up without a gap, here 1, 2, 3 and below -1, -2, -3.
            if (ran[i] > 0)
                QCOMPARE(ran[i], ++mine);
            else
                QCOMPARE(ran[i], -++others);
        }
    }

    // A call that runs an event loop of its own (a modal warning about the
    // recording) holds up nothing handed over after it, nor its order.
    void handoffQueueNestedLoop()
    {
        // The queue stays on the test's own thread, so its work runs while the test waits in an
        // event loop.
        HandoffQueue queue;
        QStringList ran;
        queue.post([&] {
            ran << u"warning"_s;
            // Waits in a nested event loop until two further entries have run. A queue that let
            // nothing through during a running call would leave the size at 1 until the time is
            // up.
            QTRY_COMPARE_WITH_TIMEOUT(ran.size(), 3, waitMs(5000));
            ran << u"warning closed"_s;
        });
        queue.post([&] { ran << u"first"_s; });
        queue.post([&] { ran << u"second"_s; });
        // "warning closed" comes last because the first work finishes only after the two behind it
        // have run.
        QTRY_COMPARE_WITH_TIMEOUT(
            ran, (QStringList{u"warning"_s, u"first"_s, u"second"_s, u"warning closed"_s}),
            waitMs(20000));
    }

    // Another program's read of a recording being written, while this
    // process also reads it (publishing does): the write-ahead log stays, and
    // samples written afterwards are in the file for everyone.
    void outsideReaderKeepsLog()
    {
        if (QStandardPaths::findExecutable(u"sqlite3"_s).isEmpty())
            QSKIP("needs the sqlite3 shell");
        QTemporaryDir dir;
        const QString path = dir.filePath(u"run.kelvara"_s);
        Recorder recorder;
        QCOMPARE(recorder.start(path, run()), RecordingFile::OpenResult::Opened);
        const QDateTime t0 = QDateTime::currentDateTime();
        for (int i = 0; i < 3; ++i)
            recorder.record(sample(t0.addSecs(i), 1, 20.0));
        QTRY_COMPARE_WITH_TIMEOUT(recorder.samples(), qint64(3), waitMs(20000));
        {
            // Opening and closing a second connection in this process comes before the outside
            // read on purpose: closing it must not give up the recorder's hold on the file.
            RecordingFile alongside;
            QCOMPARE(alongside.open(path, true), RecordingFile::OpenResult::Opened);
            QCOMPARE(alongside.sampleCount(), qint64(3));
        }
        // When the last connection to a database closes, SQLite merges and deletes the write-ahead
        // log. The shell must not take itself for the last one while the recorder is still
        // writing.
        QCOMPARE(outsideQuery(path, u"SELECT count(*) FROM sample"_s), QByteArray("3"));
        QVERIFY(QFileInfo::exists(path + u"-wal"_s));
        for (int i = 3; i < 6; ++i)
            recorder.record(sample(t0.addSecs(i), 1, 20.0));
        QTRY_COMPARE_WITH_TIMEOUT(recorder.samples(), qint64(6), waitMs(20000));
        // Asked from outside again: had the log been deleted under the recorder, the later samples
        // would not show up here.
        QCOMPARE(outsideQuery(path, u"SELECT count(*) FROM sample"_s), QByteArray("6"));
    }

    // Reading creates nothing beside a recording no program writes, and
    // sees every committed sample of one that is being written.
    void readOnlyOpen()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"run.kelvara"_s);
        writeSamples(path, 3);
        // The starting point: a properly closed recording leaves no log, shared memory or lock
        // file beside it.
        QCOMPARE(filesIn(dir), QStringList{u"run.kelvara"_s});
        QCOMPARE(samplesOf(path).size(), 3);
        // The last run was ended, so nothing is offered. This lookup has to examine the recording
        // as well, so the listing after it covers both kinds of reading.
        QCOMPARE(unclosedRecording(dir.path()).has_value(), false);
        QCOMPARE(filesIn(dir), QStringList{u"run.kelvara"_s});

        Recorder recorder;
        QCOMPARE(recorder.start(path, run()), RecordingFile::OpenResult::Opened);
        recorder.record(sample(QDateTime::currentDateTime(), 2, 21.0));
        QTRY_COMPARE_WITH_TIMEOUT(recorder.samples(), qint64(4), waitMs(20000));
        RecordingFile reader;
        QCOMPARE(reader.open(path, true), RecordingFile::OpenResult::Opened);
        // Three rows from before and the new one, which the reader sees although the recorder
        // still has the file open.
        QCOMPARE(reader.sampleCount(), qint64(4));
        QVERIFY(reader.notice().isEmpty());
    }

    // A lock no running program holds is taken over; a lock that cannot be
    // made says why.
    void recordingLock_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QString>("error"); // empty: recording starts
        QTest::newRow("empty lock left behind") << u"empty lock"_s << QString();
        QTest::newRow("lock of a gone process") << u"dead lock"_s << QString();
        QTest::newRow("held") << u"held"_s << u"it is in use by another program"_s;
        QTest::newRow("folder is a file") << u"under file"_s << u"is not a folder"_s;
        QTest::newRow("read-only folder") << u"read-only"_s << u"permission denied"_s;
    }
    void recordingLock()
    {
        QFETCH(QString, situation);
        QFETCH(QString, error);
        QTemporaryDir dir;
        QString path = dir.filePath(u"run.kelvara"_s);
        // Only names the lock file. Nothing is locked unless the "held" case calls tryLock(), so
        // the other cases are unaffected by it.
        QLockFile holder(path + u".lock"_s);
        if (situation == u"empty lock"_s) {
            QVERIFY(QFile(path + u".lock"_s).open(QIODevice::WriteOnly));
        } else if (situation == u"dead lock"_s) {
            QFile lock(path + u".lock"_s);
            QVERIFY(lock.open(QIODevice::WriteOnly));
            // The content follows QLockFile's own layout: process id, program name and host name.
            // The id is far above what a system hands out, and the host has to be this one because
            // an id from another machine cannot be looked up here.
            lock.write("999999999\nkelvara-logger\n" + QSysInfo::machineHostName().toUtf8() + '\n');
        } else if (situation == u"held"_s) {
            QVERIFY(holder.tryLock(0));
        } else if (situation == u"under file"_s) {
            QVERIFY(QFile(dir.filePath(u"notes"_s)).open(QIODevice::WriteOnly));
            // The path now leads through a plain file, so no lock can be created there.
            path = dir.filePath(u"notes/run.kelvara"_s);
        } else {
            // Without write permission on the folder the lock file cannot be created, although the
            // folder can still be entered.
            QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner));
        }
        Recorder recorder;
        QString why;
        RecordingFile::OpenResult result;
        {
            // As root too, where CI runs: the lock is taken on this thread.
            const FilePermissionsBind bound;
            QVERIFY(bound.binds());
            result = recorder.start(path, run(), &why);
        }
        // Restored before the checks, as a failed one returns at once and the temporary folder
        // could then not be removed.
        QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        if (error.isEmpty()) {
            QCOMPARE(result, RecordingFile::OpenResult::Opened);
            QVERIFY(QFileInfo::exists(path + u".lock"_s));
            return;
        }
        QCOMPARE(result, RecordingFile::OpenResult::Failed);
        QVERIFY2(why.contains(error), qPrintable(why));
        // Only a lock that is really held may be described as in use; the other two failures have
        // to name their own cause.
        QCOMPARE(why.contains(u"in use"_s), situation == u"held"_s);
    }

    // The texts earlier versions recorded become values when read, and those
    // give back the same texts, in the tables and in a recording written
    // again; the number columns stay as they were too.
    void recordedTextsReadBack_data()
    {
        QTest::addColumn<QString>("row"); // type, lo_hi, set_point, measured, unit, status
        QTest::newRow("C") << u"'J', 'Lo', '20', '20.0', 'C', 0"_s;
        QTest::newRow("C minus zero") << u"'K', 'Hi', '0', '-0.0', 'C', 1"_s;
        QTest::newRow("C whole from 1000") << u"'E', 'Hi', '6423', '3510', 'C', 99"_s;
        QTest::newRow("F whole") << u"'T', 'Lo', '-202', '72', 'F', 10"_s;
        QTest::newRow("F below 1") << u"'T', 'Lo', '0', '-0.5', 'F', 0"_s;
        QTest::newRow("F 1000") << u"'K', 'Hi', '797', '1000', 'F', 0"_s;
        QTest::newRow("no unit yet") << u"'E', 'Lo', '', '', '', 0"_s;
        QTest::newRow("no status") << u"'K', 'Hi', '130', '134.5', 'C', NULL"_s;
    }
    void recordedTextsReadBack()
    {
        QFETCH(QString, row);
        QTemporaryDir dir;
        const QString older = dir.filePath(u"older.kelvara"_s);
        const QString again = dir.filePath(u"again.kelvara"_s);
        // With a count of 0 this gives the tables and run 1, to which the row inserted below
        // belongs.
        writeSamples(older, 0);
        const QString insert =
            u"INSERT INTO sample (run_id, utc_ms, utc_offset_s, channel, type, lo_hi, set_point, "
            "measured, unit, temperature, status) VALUES (1, 1797318879000, 3600, 4, %1, NULL, %2)"_s;
        // Six parts: the first five fill the text columns in order and the last is the status.
        const QStringList texts = row.split(u", "_s);
        const QString measured = texts[3];
        // Takes off the quotes, so '20.0' becomes the number 20.0. An empty text stands for no
        // value and becomes NULL.
        const QString number =
            measured == u"''"_s ? u"NULL"_s : measured.mid(1, measured.size() - 2);
        rows(older, insert.arg(texts.mid(0, 5).join(u", "_s), texts[5]));
        rows(older, u"UPDATE sample SET temperature = %1"_s.arg(number));
        const QList<Sample> back = samplesOf(older);
        QCOMPARE(back.size(), 1);
        const Sample& s = back[0];
        const auto latin1 = [](std::string_view t) {
            return QString::fromLatin1(t.data(), qsizetype(t.size()));
        };
        // Builds the row again from the values in the same notation as the test data, quotes
        // included, so that a difference such as "20" for "20.0" or a lost minus sign shows at
        // once.
        const QString shown = u"'%1', '%2', '%3', '%4', '%5', %6"_s.arg(
            latin1(typeText(s.type)), latin1(loHiText(s.loHi)), latin1(wholeNumberText(s.setPoint)),
            latin1(temperatureText(s.temperature, s.unit)), latin1(unitLetter(s.unit)),
            texts[5] == u"NULL"_s ? u"NULL"_s : latin1(statusText(s.status)));
        QCOMPARE(shown, row);
        {
            RecordingFile file;
            QCOMPARE(file.open(again), RecordingFile::OpenResult::Opened);
            QVERIFY(file.beginRun(run()));
            QVERIFY(file.append(s));
            QVERIFY(file.endRun());
        }
        // A row without a status may be written again with 0, so ifnull lets the two count as
        // equal. All other columns must match exactly.
        const QString columns = u"SELECT utc_ms, utc_offset_s, channel, type, lo_hi, set_point, "
                                "measured, unit, temperature, ifnull(status, 0) FROM sample"_s;
        QCOMPARE(rows(again, columns), rows(older, columns));
    }

    // Rows that are no sample this program could have taken are skipped,
    // counted and named, by every reader; the rest read as ever.
    void invalidRowsSkipped()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"run.kelvara"_s);
        writeSamples(path, 2);
        const QString insert =
            u"INSERT INTO sample (run_id, utc_ms, utc_offset_s, channel, type, lo_hi, set_point, "
            "measured, unit) VALUES (1, %1, %2, %3, 'K', 'Hi', '%4', '%5', 'C')"_s;
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        // Each statement breaks one rule: a channel outside 1 to 10, a number that is too large
        // for a double or is none, an impossible time, an offset of more than a day, a set point
        // that is not whole or an unknown type. The last one copies the template first, because
        // replace() changes the string it is called on.
        const QStringList bad = {
            insert.arg(now).arg(0).arg(99).arg(u"130"_s, u"20.0"_s),
            insert.arg(now).arg(0).arg(0).arg(u"130"_s, u"20.0"_s),
            insert.arg(now).arg(0).arg(3).arg(u"130"_s, u"1e309"_s),
            insert.arg(now).arg(0).arg(3).arg(u"130"_s, u"nan"_s),
            insert.arg(now).arg(0).arg(3).arg(u"inf"_s, u"20.0"_s),
            insert.arg(u"9000000000000000000"_s).arg(0).arg(3).arg(u"130"_s, u"20.0"_s),
            insert.arg(now).arg(100000).arg(3).arg(u"130"_s, u"20.0"_s),
            insert.arg(now).arg(0).arg(3).arg(u"130"_s, u"----"_s),
            insert.arg(now).arg(0).arg(3).arg(u"20.5"_s, u"20.0"_s),
            QString(insert)
                .replace(u"'K'"_s, u"'X'"_s)
                .arg(now)
                .arg(0)
                .arg(3)
                .arg(u"130"_s, u"20.0"_s),
        };
        for (const QString& sql : bad)
            rows(path, sql);
        // A valid row behind the bad ones proves that reading goes on past them. Its "-0.0" also
        // has to keep the sign.
        rows(path, insert.arg(now).arg(3600).arg(10).arg(u"130"_s, u"-0.0"_s));
        RecordingFile file;
        QCOMPARE(file.open(path, true), RecordingFile::OpenResult::Opened);
        QList<Sample> read;
        QVERIFY(file.forEachSample([&](const Sample& s) { read << s; }));
        // The two prepared samples and the one just added.
        QCOMPARE(read.size(), 3);
        QCOMPARE(read.last().channel, 10);
        QCOMPARE(temperatureText(read.last().temperature, read.last().unit), std::string("-0.0"));
        QCOMPARE(file.skippedRows().count, qint64(bad.size()));
        // The prepared samples have ids 1 and 2, so the first bad row is row 3.
        QCOMPARE(file.skippedRows().first, u"row 3: channel 99 is not 1 to 10"_s);
        // Reading from id 2 onwards gives the ten bad rows and the valid one. Bad rows are not
        // left out here but come without a sample and with a text saying why.
        const auto after = file.rowsAfterId(2, 100);
        QCOMPARE(int(after.size()), int(bad.size()) + 1);
        for (int i = 0; i < bad.size(); ++i)
            QVERIFY2(!after[i].sample && !after[i].problem.isEmpty(), qPrintable(bad[i]));
        QVERIFY(after.back().sample.has_value());
        // From the start it is thirteen rows, of which three carry a sample.
        const auto all = file.rowsAfterId(0, 100);
        QCOMPARE(std::count_if(all.begin(), all.end(),
                               [](const RecordingFile::Row& r) { return r.sample.has_value(); }),
                 std::ptrdiff_t(3));
    }

    // The recording to offer after an unclean end: the newest, if its last
    // run did not end and no program is writing it.
    void unclosedRecordingFound()
    {
        QTemporaryDir dir;
        // An empty folder has nothing to offer and is not an error.
        QVERIFY(!unclosedRecording(dir.path()));
        const QString older = dir.filePath(u"2026-12-14 08-00-00.kelvara"_s);
        const QString newer = dir.filePath(u"2026-12-15 08-00-00.kelvara"_s);
        // endRun() is left out, so both files look as after a crash.
        for (const QString& path : {older, newer}) {
            RecordingFile file;
            QCOMPARE(file.open(path), RecordingFile::OpenResult::Opened);
            QVERIFY(file.beginRun(run()));
            QVERIFY(file.append(sample(QDateTime::currentDateTime(), 2, 21.0)));
            QTest::qWait(20); // distinct modification times
        }
        // value_or supplies an empty record when nothing is found, so the comparison fails with a
        // message and does not read an empty optional.
        QCOMPARE(unclosedRecording(dir.path()).value_or(UnclosedRecording{}).path,
                 newer); // never ended: a crash
        {
            // Holds the lock on the newer file, and its destructor ends the run it adds.
            Recorder writing;
            QCOMPARE(writing.start(newer, run()), RecordingFile::OpenResult::Opened);
            QVERIFY(!unclosedRecording(dir.path())); // in use
        }
        // The older recording still has an open run, but only the newest is considered, and that
        // one has now ended cleanly.
        QVERIFY(!unclosedRecording(dir.path())); // ended cleanly now
        // A recording with this date and time exists already, so the new name gets a number and
        // the old file is not touched.
        const QString name =
            newRecordingPath(dir.path(), QDateTime(QDate(2026, 12, 15), QTime(8, 0)));
        QCOMPARE(QFileInfo(name).fileName(), u"2026-12-15 08-00-00 (2).kelvara"_s);
    }

    // While a recorder writes, each channel's table reads its rows from the
    // file: its rows stay where they are and show the same texts while
    // samples move from memory into the file, memory is left with nothing
    // once they are written, and a table larger than the pages kept reads
    // back every row, in any order.
    void recordedTablesFollowRecorder()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"run.kelvara"_s);
        writeSamples(path, 1000); // 100 rows a channel in the file already
        Recorder recorder;
        QCOMPARE(recorder.start(path, run()), RecordingFile::OpenResult::Opened);
        QObject owner;
        // One set of tables reads from the file. The other keeps its samples in memory and serves
        // as the reference that the first has to match.
        HistoryTables shown(&owner);
        HistoryTables expected(&owner);
        RecordingFile earlier;
        QCOMPARE(earlier.open(path, true), RecordingFile::OpenResult::Opened);
        // Brings the reference up to the 1000 samples already in the file before new ones are
        // added to both.
        QVERIFY(earlier.forEachSample([&](const Sample& s) { expected.addSample(s); }));
        // An empty text means that the tables could be set up.
        QCOMPARE(showRecordedTables(shown, recorder, &owner), QString());
        auto* table = qobject_cast<RecordedHistoryModel*>(shown.table(2));
        QVERIFY(table);
        QCOMPARE(table->rowCount(), 100);

        // Compares all columns of the given rows with the reference. The row count is checked
        // first so that no index beyond the end is asked for.
        const auto sameRows = [&](const std::vector<int>& rows) {
            const HistoryModel& memory = *expected.model(2);
            QCOMPARE(table->rowCount(), memory.rowCount());
            for (int row : rows)
                for (int column = 0; column < HistoryTable::ColumnCount; ++column)
                    QCOMPARE(table->data(table->index(row, column)),
                             memory.data(memory.index(row, column)));
        };
        QSignalSpy inserted(table, &QAbstractItemModel::rowsInserted);
        const QDateTime t0 = QDateTime::currentDateTime();
        // Two thirds of these go to channel 2, which makes twice as many rows as the cached pages
        // can hold. Reading them all must therefore drop pages and load them again.
        constexpr int Taken =
            3 * RecordedHistoryModel::PageSize * RecordedHistoryModel::CachedPages;
        for (int i = 0; i < Taken; ++i) {
            // Multiples of 3 go to channel 7 and the rest to channel 2: of i = 0 to 5, samples 0
            // and 3 go to 7. Units alternate so that both ways of writing a temperature occur.
            const Sample s = sample(t0.addSecs(i), i % 3 ? 2 : 7, i * 0.5,
                                    i % 2 ? Unit::Celsius : Unit::Fahrenheit);
            recorder.record(s); // as a station hands a sample to its sinks
            shown.addSample(s);
            expected.addSample(s);
        }
        // Taken is a multiple of 3, so two thirds is exact. Each new sample announces itself with
        // one insertion, at once and not when it is written.
        QCOMPARE(inserted.size(), Taken * 2 / 3);
        // The newest sample is inserted at row 0, so older rows move down.
        QCOMPARE(inserted.first(), (QVariantList{QModelIndex(), 0, 0}));
        // Checks both ends of the table while some rows may still be in memory and others already
        // in the file.
        sameRows({0, 1, 2, table->rowCount() - 1});
        // Memory must run empty: rows kept after they are in the file would grow without end in a
        // long recording.
        QTRY_COMPARE_WITH_TIMEOUT(table->rowsInMemory(), qsizetype(0), waitMs(20000));
        QTRY_COMPARE_WITH_TIMEOUT(
            qobject_cast<RecordedHistoryModel*>(shown.table(7))->rowsInMemory(), qsizetype(0),
            waitMs(20000));
        QCOMPARE(inserted.size(), Taken * 2 / 3); // moving into the file inserts nothing

        std::vector<int> rows;
        for (int row = 0; row < table->rowCount(); ++row)
            rows.push_back(row);
        sameRows(rows);
        std::vector<int> scattered; // from the oldest page to the newest and back, pages apart
        // The remainder keeps each number within the table whatever its size, and the jumps
        // prevent one loaded page from serving many reads in a row.
        for (int i = 0; i < 200; ++i)
            scattered.push_back(int((qint64(i) * 7919) % table->rowCount()));
        sameRows(scattered);
        recorder.finish();
    }
};

// Written out instead of using a test macro, because the child process of alarmKeptWhenKilled()
// starts this same program and must not run the tests.
int main(int argc, char** argv)
{
    // Decided before the application object is created: recordAlarmAndWait() makes its own, and a
    // process may have only one.
    if (argc == 3 && QString::fromLocal8Bit(argv[1]) == ChildArgument)
        return recordAlarmAndWait(argc, argv);
    QCoreApplication app(argc, argv);
    TestRecording test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_recording.moc"
