// The line monitor and the simulator as a user runs them.
#include "device/frameencoder.h"
#include "device/receiver.h"
#include "file_helpers.h"
#include "process_stats.h"
#include "pty_posix.h"
#include "recording/recorder.h"
#include "recording/recording.h"
#include "sql_helpers.h"
#include "tool_helpers.h"
#include "waits.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimeZone>

#include <QRegularExpression>
#include <QSettings>

#include <csignal>
#include <fcntl.h>
#include <memory>
#include <sys/resource.h>
#include <sys/stat.h>

#include <sys/stat.h>

#include <unistd.h>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// The outcome of one program run by run(). A status of -1 means it did not finish in time, and
// then both texts are empty; -2 means it was ended by a signal or a crash. Neither can be confused
// with an exit code, which is 0 or more.
struct Run
{
    int status = -1;
    QByteArray out, err;
};

// A recording of three samples on channels 3 and 7 around midnight at
// +01:00, and `more` on channel 1 after them.
bool makeRecording(const QString& path, int more = 0)
{
    kelvara::RecordingFile file;
    // The second test starts a run, and the samples below belong to it. A false result reaches the
    // caller's QVERIFY, so a test does not go on with half a recording.
    if (file.open(path) != kelvara::RecordingFile::OpenResult::Opened || !file.beginRun({}))
        return false;
    // A fixed offset of 3600 s is used and not a named zone, so the expected texts do not depend
    // on the machine's zone. One second later the date changes to 16 December at +01:00, while in
    // UTC it is still 23:00 on the 15th.
    const QDateTime t(QDate(2026, 12, 15), QTime(23, 59, 59), QTimeZone(3600));
    // The middle sample has status 1, which hides its value of 72.3: a plain export still writes
    // the number with the status beside it, and the wide table leaves the cell empty.
    std::vector<kelvara::Sample> samples = {
        {t, 3, kelvara::ThermocoupleType::K, kelvara::LoHi::Hi, 130, 134.5, kelvara::Unit::Celsius,
         0},
        {t.addSecs(1), 7, kelvara::ThermocoupleType::J, kelvara::LoHi::Lo, 0, 72.3,
         kelvara::Unit::Fahrenheit, 1},
        {t.addSecs(2), 3, kelvara::ThermocoupleType::K, kelvara::LoHi::Hi, 130, 134.6,
         kelvara::Unit::Celsius, 0}};
    // The extra samples follow one second apart from t + 3 s, after the three fixed ones, so the
    // start of an export is the same whatever `more` is.
    for (int i = 0; i < more; ++i)
        samples.push_back({t.addSecs(3 + i), 1, kelvara::ThermocoupleType::K, kelvara::LoHi::Hi,
                           130, 20.5, kelvara::Unit::Celsius, 0});
    // The run is ended only if the samples went in; an ended run is what marks the recording as
    // closed.
    return file.appendAll(samples) && file.endRun();
}

// A recording of what happened around midnight at +01:00: an alarm on
// channel 3 raised, its action run, the thermometer lost, a stale alarm on
// channel 7 with its action not run, the thermometer found, channel 3's
// alarm cleared (recorded at UTC). Written out of time order.
bool makeEventsRecording(const QString& path)
{
    using namespace kelvara;
    RecordingFile file;
    if (file.open(path) != RecordingFile::OpenResult::Opened || !file.beginRun({}))
        return false;
    const QDateTime t(QDate(2026, 12, 15), QTime(23, 59, 59), QTimeZone(3600));
    using enum AlarmState;
    // Gives the moment s seconds after t, expressed in UTC. It is used for the lost and found
    // events.
    const auto at = [&](int s) { return t.addSecs(s).toTimeZone(QTimeZone::utc()); };
    // The entries go in at 5, 4, 2, 0, 0.2, 3 and 3 seconds after t, so an export that keeps the
    // order of writing fails. In a transition the new state comes before the previous one: this
    // first entry goes from active to normal. The chain stops at the first append that fails.
    return file.appendAlarm({t.addSecs(5).toTimeZone(QTimeZone::utc()), 3, AlarmKind::High, Normal,
                             ActiveUnacknowledged, AlarmSeverity::High, -0.25, 130,
                             Unit::Fahrenheit}) &&
           file.appendEvent(u"found"_s, at(4)) && file.appendEvent(u"lost"_s, at(2)) &&
           file.appendAlarm({t, 3, AlarmKind::High, ActiveUnacknowledged, Normal,
                             AlarmSeverity::High, 134.5, 130, Unit::Celsius}) &&
           file.appendActionResult(
               {t.addMSecs(200), 3, AlarmKind::High, AlarmActionResult::Outcome::Exited, 2}) &&
           file.appendAlarm({t.addSecs(3), 7, AlarmKind::Stale, ActiveUnacknowledged, Normal,
                             AlarmSeverity::Medium, std::nullopt, 30, std::nullopt}) &&
           file.appendActionResult(
               {t.addSecs(3), 7, AlarmKind::Stale, AlarmActionResult::Outcome::RateLimited, 0}) &&
           file.endRun();
}

// The files in `dir` but the database's own beside a recording that was
// read (its "-wal" and "-shm").
QStringList filesBesideRecordings(const QTemporaryDir& dir)
{
    // SQLite may keep a "-wal" and a "-shm" file next to a database that has been opened. They are
    // taken out of the list so that it shows what a program itself left in the folder.
    QStringList files = filesIn(dir);
    files.removeIf(
        [](const QString& name) { return name.endsWith(u"-wal"_s) || name.endsWith(u"-shm"_s); });
    return files;
}

// What another process has read so far, in bytes (/proc/PID/io "rchar"); 0
// when it cannot be told.
long long bytesReadBy(long long pid)
{
    QFile io(u"/proc/%1/io"_s.arg(pid));
    if (!io.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : io.readAll().split('\n')) {
        // The label "rchar: " is seven characters long, so mid(7) is the number alone. It counts
        // the bytes that the process's read calls returned, whatever they were read from, which
        // makes it usable for an endless device.
        if (line.startsWith("rchar: "))
            return QLocale::c().toLongLong(QString::fromLatin1(line.mid(7)));
    }
    return 0;
}

// LC_ALL overrides the other locale variables, so one entry is enough whatever the user's
// environment holds.
QProcessEnvironment cLocale()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"LC_ALL"_s, u"C"_s); // ":" between hours and minutes, system errors in English
    return env;
}

// Runs one tool to its end with the given input. The input channel is closed after the write,
// because a tool that reads standard input would otherwise wait for more until the time runs out.
// If it does not finish in time, the result still has status -1 and the process is killed when `p`
// is destroyed.
Run run(const char* name, const QStringList& args, const QByteArray& input = {},
        const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment())
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(tool(name), args);
    p.write(input);
    p.closeWriteChannel();
    Run r;
    if (!p.waitForFinished(waitMs(30000)))
        return r;
    // exitCode() means nothing after a crash, so a program ended by a signal gets -2. Tests that
    // compare the status with 1 or 2 then fail instead of taking a crash for a proper refusal.
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

// Settings and default recordings of the programs in `dir`, no display.
QProcessEnvironment isolated(const QTemporaryDir& dir)
{
    // Starts from the full environment and replaces three entries. Settings go under `dir`/config
    // and default recordings under `dir`/data, so the user's own are neither read nor changed, and
    // the offscreen platform lets the window program run without a display.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"XDG_CONFIG_HOME"_s, dir.filePath(u"config"_s));
    env.insert(u"XDG_DATA_HOME"_s, dir.filePath(u"data"_s));
    env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    return env;
}

// Opens the recording afresh at each call and lets go of it again, so it can be polled while
// another process writes. A file that does not exist yet or cannot be opened counts as 0 samples,
// which lets a test start polling before the program has created it.
qint64 samplesIn(const QString& recording)
{
    kelvara::RecordingFile file;
    return QFileInfo::exists(recording) &&
                   file.open(recording, true) == kelvara::RecordingFile::OpenResult::Opened
               ? file.sampleCount()
               : 0;
}

// The recording ended cleanly, with at least `samples` in it.
void checkClosed(const QString& recording, qint64 samples)
{
    // A failed check in a helper leaves the helper and not the test that called it. The callers
    // therefore use this as their last step.
    kelvara::RecordingFile file;
    QCOMPARE(file.open(recording, true), kelvara::RecordingFile::OpenResult::Opened);
    QVERIFY(file.summary().closed);
    // The number is a lower bound because the program may take another sample between the moment a
    // test counts them and the moment the program stops.
    QVERIFY2(file.sampleCount() >= samples, qPrintable(QString::number(file.sampleCount())));
    // The ".lock" file next to the recording must be gone too, not just the run marked as ended.
    QVERIFY(!QFileInfo::exists(recording + u".lock"_s));
}
} // namespace

// The tests start the real programs as separate processes and judge them by exit status, output
// and the files they leave. Ports are played by pseudo terminals or by the simulator, and files go
// into a temporary folder of each test. Where a program keeps running, a test polls with a time
// limit, since the moment at which it reacts is not fixed.
class TestTools : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void dumpHexInput()
    {
        // The second frame differs from the first in its last byte alone and is dropped. The rest
        // cover a clear, a channel number above 10 and a reset, so the five lines give five
        // results.
        const QByteArray input = "0F FF 03 01 DC 05 00 8C 0A 00 0F FD\n"
                                 "0F FF 03 01 DC 05 00 8C 0A 00 0F FC\n"
                                 "0F FF 11 00 00 00 00 00 00 00 0F FD\n"
                                 "0F FF 85 82 E4 07 01 B7 0A 01 0F FD\n"
                                 "0F FF 99 00 00 00 00 00 00 00 0F FD\n";
        const Run r = run("kelvara-dump", {QStringLiteral("--hex"), QStringLiteral("-")}, input);
        QCOMPARE(r.status, 0);
        const QList<QByteArray> lines = r.out.split('\n');
        // Five lines of output make six parts, because the text after the last line break is an
        // empty part.
        QCOMPARE(lines.size(), 6);
        QCOMPARE(lines[0], QByteArray("decode\t3\tJ\tC\t20\tLo\t20.0\t0"));
        // The fields after the result are those of the current reading. A dropped frame leaves the
        // reading as it was, so the values of the first frame appear again; a clear keeps them in
        // this output as well, and the reset empties them.
        QCOMPARE(lines[1], QByteArray("drop\t3\tJ\tC\t20\tLo\t20.0\t0"));
        QCOMPARE(lines[2], QByteArray("clear\t3\tJ\tC\t20\tLo\t20.0\t0"));
        // The monitor prints channel 133 as received. The limit of 1 to 10 belongs to sampling and
        // not to decoding.
        QCOMPARE(lines[3], QByteArray("decode\t133\tT\tF\t0\tHi\t72.3\t1"));
        QCOMPARE(lines[4], QByteArray("reset\t\t\t\t\t\t\t"));
    }

    void simulatorFeedsDump()
    {
        // With a stray chance of 0.5 noise bytes stand between many of the frames. The monitor has
        // to skip them and still find 30 frames, with the channels running from 1 to 10 three
        // times over.
        const Run sim = run("kelvara-sim", {QStringLiteral("--stdout"), QStringLiteral("--count"),
                                            QStringLiteral("30"), QStringLiteral("--stray"),
                                            QStringLiteral("0.5")});
        QCOMPARE(sim.status, 0);
        const Run dump = run("kelvara-dump", {}, sim.out);
        QCOMPARE(dump.status, 0);
        // The last line break is trimmed first, so the split gives one part for each frame and no
        // empty one at the end.
        const QList<QByteArray> lines = dump.out.trimmed().split('\n');
        QCOMPARE(lines.size(), 30);
        for (int i = 0; i < 30; ++i)
            QVERIFY2(lines[i].startsWith("decode\t" + QByteArray::number(i % 10 + 1) + '\t'),
                     lines[i].constData());
    }

    // Help, version and usage errors need no display: over ssh, in a
    // service, on a machine without a desktop.
    void programCommandLineWithoutDisplay_data()
    {
        // `out` and `err` are fragments to look for and not whole texts. An empty fragment is
        // contained in everything, so those rows put no demand on that stream, except that status
        // 0 also requires an empty error output.
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("out");
        QTest::addColumn<QByteArray>("err");
        QTest::newRow("help") << QStringList{u"--help"_s} << 0 << QByteArray("--port <name>")
                              << QByteArray();
        QTest::newRow("version") << QStringList{u"--version"_s} << 0 << QByteArray("Kelvara 0.")
                                 << QByteArray();
        QTest::newRow("bad option") << QStringList{u"--bogus"_s} << 2 << QByteArray()
                                    << QByteArray("kelvara: Unknown option 'bogus'.");
        QTest::newRow("argument") << QStringList{u"extra"_s} << 2 << QByteArray()
                                  << QByteArray("kelvara: unexpected argument: extra");
        QTest::newRow("missing value") << QStringList{u"--port"_s} << 2 << QByteArray()
                                       << QByteArray("kelvara: Missing value after '--port'.");
        QTest::newRow("sampling mode") << QStringList{u"--sample"_s, u"all"_s} << 2 << QByteArray()
                                       << QByteArray("kelvara: --sample takes last or every");
        QTest::newRow("channel settings")
            << QStringList{u"--channels"_s, u"/dev/null"_s} << 2 << QByteArray()
            << QByteArray("kelvara: cannot use the channel settings in /dev/null: not a regular "
                          "file");
    }
    void programCommandLineWithoutDisplay()
    {
        QFETCH(QStringList, args);
        QFETCH(int, status);
        QFETCH(QByteArray, out);
        QFETCH(QByteArray, err);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // With these three removed, a program that set up its window system before reading the
        // command line would find no display and could not give the expected answer.
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(QLatin1StringView(name));
        const Run r = run("kelvara", args, {}, env);
        QCOMPARE(r.status, status);
        QVERIFY2(r.out.contains(out), r.out.constData());
        QVERIFY2(r.err.contains(err), r.err.constData());
        if (status == 0)
            QVERIFY2(r.err.isEmpty(), r.err.constData());
    }

    // A file that is not a recording is refused before any window opens,
    // and left as it was.
    void programRefusesForeignRecording()
    {
        QTemporaryDir dir;
        const QString notes = dir.filePath(u"notes.txt"_s);
        QFile f(notes);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("lab notes\n");
        f.close();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(u"QT_QPA_PLATFORM"_s);
        env.remove(u"DISPLAY"_s);
        const Run r = run("kelvara", {u"--record"_s, notes}, {}, env);
        QCOMPARE(r.status, 2);
        QVERIFY2(r.err.contains("is not a Kelvara recording"), r.err.constData());
        // The file is read back and compared byte by byte: a refusal that had already opened it as
        // a database or cut it short would show here.
        QFile back(notes);
        QVERIFY(back.open(QIODevice::ReadOnly));
        QCOMPARE(back.readAll(), QByteArray("lab notes\n"));
    }

    // The program killed while it records (no chance to close anything): the
    // file holds the samples taken, and its run is seen as not ended.
    void killedWhileRecording()
    {
        kelvara::PseudoTerminal pty;
        QVERIFY(pty.open());
        QTemporaryDir dir;
        const QString path = dir.filePath(u"killed.kelvara"_s);
        QProcess program;
        // The program's error output goes straight to the test's own, so its messages can be seen
        // even though it is killed and nothing reads them here.
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start(tool("kelvara"), {u"--record"_s, path, u"--port"_s,
                                        QString::fromStdString(pty.slavePath()), u"--connect"_s});
        QVERIFY(program.waitForStarted(waitMs(30000)));
        // Frames are sent only after the program has the terminal open. The clock below starts
        // after that too, so it covers the time in which samples can be taken.
        QTRY_VERIFY_WITH_TIMEOUT(pty.hasReader(), waitMs(10000));
        QElapsedTimer sampling;
        sampling.start();
        int sent = 0;
        // Killed once three samples are committed, while it goes on sampling.
        const auto send = [&] {
            // Channel and temperature change with each frame: the first goes to channel 2 with 21
            // degrees, the next to channel 3 with 22.
            ++sent;
            const std::string frame = kelvara::CelsiusFrame(sent % 10 + 1, 20.0 + sent);
            return pty.writeAll(frame.data(), frame.size());
        };
        // The macro evaluates its condition again and again, so each poll sends a frame and then
        // counts the samples. Sending has to come first: the frames are what the program samples.
        QTRY_VERIFY_WITH_TIMEOUT(send() && samplesIn(path) >= 3, waitMs(30000));
        program.kill();
        // Read after the kill, so the time cannot come out shorter than the time the program had
        // for sampling. The upper bound on samples below depends on that.
        const qint64 sampledMs = sampling.elapsed();
        QVERIFY(program.waitForFinished(waitMs(30000)));
        QCOMPARE(program.exitStatus(), QProcess::CrashExit);

        kelvara::RecordingFile file;
        QCOMPARE(file.open(path, true), kelvara::RecordingFile::OpenResult::Opened);
        const kelvara::RecordingSummary summary = file.summary();
        // This is how a killed program is told from one that stopped: nobody marked the run as
        // ended, so the recording says it is not closed.
        QVERIFY(!summary.closed);
        // Nothing committed is lost to the kill, and there is no more than
        // one tick a second.
        QVERIFY2(summary.samples >= 3, qPrintable(QString::number(summary.samples)));
        // One tick a second gives at most one sample for each full second and one for the part
        // that is left: 3200 ms allow 3 + 1 = 4.
        QVERIFY2(summary.samples <= sampledMs / 1000 + 1,
                 qPrintable(u"%1 in %2 ms"_s.arg(summary.samples).arg(sampledMs)));
        qint64 previous = 0;
        bool ordered = true;
        file.forEachSample([&](const kelvara::Sample& s) {
            // Times must grow strictly. Two samples with the same millisecond, or one out of
            // order, turn `ordered` false, and it stays false for the rest of the walk.
            ordered = ordered && s.time.toMSecsSinceEpoch() > previous;
            previous = s.time.toMSecsSinceEpoch();
        });
        QVERIFY(ordered);
    }

    // kelvara-export over a recording: all channels or one, a time range,
    // CSV or the result file, to standard output or a file.
    void exportRecording_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("out");
        const QByteArray header =
            "time,channel,type,lo_hi,set_point,temperature,unit,status,name\r\n";
        // The last column is the channel's name. These recordings have none, so each line ends
        // with a comma before the line break.
        const QByteArray a = "2026-12-15T23:59:59+01:00,3,K,Hi,130,134.5,C,0,\r\n";
        const QByteArray b = "2026-12-16T00:00:00+01:00,7,J,Lo,0,72.3,F,1,\r\n";
        const QByteArray c = "2026-12-16T00:00:01+01:00,3,K,Hi,130,134.6,C,0,\r\n";
        QTest::newRow("all") << QStringList{} << header + a + b + c;
        QTest::newRow("one channel") << QStringList{u"--channel"_s, u"3"_s} << header + a + c;
        // The start of the range is included: sample b was taken at exactly this moment and is
        // still written.
        QTest::newRow("from") << QStringList{u"--from"_s, u"2026-12-16T00:00:00+01:00"_s}
                              << header + b + c;
        // The end of the range is included as well. 23:00:00Z is the same moment as
        // 00:00:00+01:00, so b is the last line. The row also shows that a space may stand in
        // place of the "T" and that the offset need not be that of the samples.
        QTest::newRow("to") << QStringList{u"--to"_s, u"2026-12-15 23:00:00Z"_s} << header + a + b;
        // The time is written without its offset, which moves to a column of its own in seconds,
        // here 3600. Together the two still name one exact moment.
        QTest::newRow("local times")
            << QStringList{u"--local-times"_s}
            << QByteArray("time,utc_offset_s,channel,type,lo_hi,set_point,temperature,unit,"
                          "status,name\r\n"
                          "2026-12-15T23:59:59,3600,3,K,Hi,130,134.5,C,0,\r\n"
                          "2026-12-16T00:00:00,3600,7,J,Lo,0,72.3,F,1,\r\n"
                          "2026-12-16T00:00:01,3600,3,K,Hi,130,134.6,C,0,\r\n");
        // The result file has no header, date, channel or status; fields are set apart by four
        // spaces and the unit is written as two bytes. Since no line says which channel it is
        // from, one has to be chosen.
        QTest::newRow("result file")
            << QStringList{u"--format"_s, u"result"_s, u"--channel"_s, u"3"_s}
            << QByteArray("23:59:59    K    Hi    130    134.5    \xA2\x4A\r\n"
                          "00:00:01    K    Hi    130    134.6    \xA2\x4A\r\n");
        // The output is that of the "all" row: whole seconds are the precision used when none is
        // asked for.
        QTest::newRow("seconds") << QStringList{u"--time-precision"_s, u"s"_s}
                                 << header + a + b + c;
        QTest::newRow("milliseconds")
            << QStringList{u"--time-precision"_s, u"ms"_s, u"--channel"_s, u"3"_s}
            << header + QByteArray("2026-12-15T23:59:59.000+01:00,3,K,Hi,130,134.5,C,0,\r\n"
                                   "2026-12-16T00:00:01.000+01:00,3,K,Hi,130,134.6,C,0,\r\n");
        // A value its status hides is no measurement: an empty cell.
        QTest::newRow("wide")
            << QStringList{u"--wide"_s}
            << QByteArray("time,channel_1,channel_2,channel_3,channel_4,channel_5,channel_6,"
                          "channel_7,channel_8,channel_9,channel_10\r\n"
                          "2026-12-15T23:59:59+01:00,,,134.5,,,,,,,\r\n"
                          "2026-12-16T00:00:00+01:00,,,,,,,,,,\r\n"
                          "2026-12-16T00:00:01+01:00,,,134.6,,,,,,,\r\n");
    }
    void exportRecording()
    {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, out);
        QTemporaryDir dir;
        const QString path = dir.filePath(u"run.kelvara"_s);
        QVERIFY(makeRecording(path));
        // The same export runs twice, to standard output and to a file with -o. Both must give the
        // same bytes, so a difference in line ends or in a header between the two ways of writing
        // cannot slip in.
        const Run toStdout = run("kelvara-export", QStringList{path} + args, {}, cLocale());
        QCOMPARE(toStdout.status, 0);
        QCOMPARE(toStdout.out, out);
        const QString file = dir.filePath(u"out"_s);
        const Run toFile =
            run("kelvara-export", QStringList{path, u"-o"_s, file} + args, {}, cLocale());
        QCOMPARE(toFile.status, 0);
        QCOMPARE(readAll(file), out);
    }

    // kelvara-export --events: what happened, in time order, as CSV with
    // the samples' times and "." decimals in any locale.
    void exportEvents_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QByteArray>("out");
        // One header serves the different kinds of event. A kind leaves the columns that do not
        // apply to it empty, so the number of commas in a line is the same for an alarm, an action
        // and a lost thermometer.
        const QByteArray header = "time,event,channel,alarm,state,previous,severity,value,limit,"
                                  "unit,outcome,exit_code,setting,old_value,new_value,by,text\r\n";
        const QByteArray raised = "2026-12-15T23:59:59+01:00,alarm,3,high,active_unacknowledged,"
                                  "normal,high,134.5,130,C,,,,,,,\r\n";
        // The action ended 200 ms after the alarm. At a precision of seconds both lines show
        // 23:59:59, and their order still has to follow the exact times.
        const QByteArray ran = "2026-12-15T23:59:59+01:00,action,3,high,,,,,,,exited,2,,,,,\r\n";
        const QByteArray lost = "2026-12-16T00:00:01+01:00,lost,,,,,,,,,,,,,,,\r\n";
        const QByteArray stale = "2026-12-16T00:00:02+01:00,alarm,7,stale,active_unacknowledged,"
                                 "normal,medium,,30,,,,,,,,\r\n";
        const QByteArray limited =
            "2026-12-16T00:00:02+01:00,action,7,stale,,,,,,,rate_limited,,,,,,\r\n";
        const QByteArray found = "2026-12-16T00:00:03+01:00,found,,,,,,,,,,,,,,,\r\n";
        // This transition was recorded at UTC and keeps that offset. 23:00:04+00:00 is
        // 00:00:04+01:00, one second after the thermometer was found, so the line comes last
        // although its text looks earlier than those before it.
        const QByteArray cleared = "2026-12-15T23:00:04+00:00,alarm,3,high,normal,"
                                   "active_unacknowledged,high,-0.25,130,F,,,,,,,\r\n";
        const QByteArray all = header + raised + ran + lost + stale + limited + found + cleared;
        QTest::newRow("all") << QStringList{} << u"C"_s << all;
        // Finnish writes a decimal comma, which would split 134.5 over two columns. The expected
        // bytes are therefore those of the C locale.
        QTest::newRow("all, Finnish") << QStringList{} << u"fi_FI.UTF-8"_s << all;
        // Both ends are included: the loss at 00:00:01 and the find at 00:00:03 lie exactly on
        // them.
        QTest::newRow("from, to") << QStringList{u"--from"_s, u"2026-12-16T00:00:01+01:00"_s,
                                                 u"--to"_s, u"2026-12-16 00:00:03+01:00"_s}
                                  << u"C"_s << header + lost + stale + limited + found;
        // Lost and found belong to no channel and concern them all, so they stay when one channel
        // is asked for. The alarms and actions of channel 3 go.
        QTest::newRow("channel") << QStringList{u"--channel"_s, u"7"_s} << u"C"_s
                                 << header + lost + stale + limited + found;
        QTest::newRow("local times")
            << QStringList{u"--local-times"_s, u"--from"_s, u"2026-12-16T00:00:01+01:00"_s,
                           u"--to"_s, u"2026-12-16T00:00:02+01:00"_s}
            << u"fi_FI.UTF-8"_s
            << QByteArray("time,utc_offset_s,event,channel,alarm,state,previous,severity,value,"
                          "limit,unit,outcome,exit_code,setting,old_value,new_value,by,text\r\n"
                          "2026-12-16T00:00:01,3600,lost,,,,,,,,,,,,,,,\r\n"
                          "2026-12-16T00:00:02,3600,alarm,7,stale,active_unacknowledged,normal,"
                          "medium,,30,,,,,,,,\r\n"
                          "2026-12-16T00:00:02,3600,action,7,stale,,,,,,,rate_limited,,,,,,\r\n");
        // The action ended 200 ms after the alarm that started it.
        QTest::newRow("milliseconds, Finnish")
            << QStringList{u"--time-precision"_s, u"ms"_s, u"--to"_s,
                           u"2026-12-16T00:00:00+01:00"_s}
            << u"fi_FI.UTF-8"_s
            << header + QByteArray(
                            "2026-12-15T23:59:59.000+01:00,alarm,3,high,active_unacknowledged,"
                            "normal,high,134.5,130,C,,,,,,,\r\n"
                            "2026-12-15T23:59:59.200+01:00,action,3,high,,,,,,,exited,2,,,,,\r\n");
    }
    void exportEvents()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, locale);
        QFETCH(QByteArray, out);
        QTemporaryDir dir;
        const QString path = dir.filePath(u"run.kelvara"_s);
        QVERIFY(makeEventsRecording(path));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // LC_ALL is set here and not through cLocale(), because the locale is one of the things
        // this test varies.
        env.insert(u"LC_ALL"_s, locale);
        // Lost and found are recorded without an offset: the local one.
        env.insert(u"TZ"_s, u"CET-1CEST,M3.5.0,M10.5.0/3"_s);
        const Run r = run("kelvara-export", QStringList{path, u"--events"_s} + args, {}, env);
        // The error output is compared before the status, so a failure shows the program's own
        // message and not just a number.
        QCOMPARE(r.err, QByteArray());
        QCOMPARE(r.status, 0);
        QCOMPARE(r.out, out);
    }

    // Rows written by other tools after the three samples: each checked,
    // the invalid ones skipped with a warning, the valid ones written as
    // any sample, whatever SQLite type they were stored as.
    void exportRowsOfOtherTools_data()
    {
        QTest::addColumn<QStringList>("values"); // of the columns inserted, one row each
        QTest::addColumn<QByteArray>("lines");   // after the three samples'
        QTest::addColumn<QByteArray>("err");
        // The moment 00:00:03 at +01:00, two seconds after the last sample from makeRecording, so
        // inserted rows follow the three fixed ones in time.
        const qint64 ms =
            QDateTime(QDate(2026, 12, 16), QTime(0, 0, 3), QTimeZone(3600)).toMSecsSinceEpoch();
        // Builds the value list of one INSERT from the fixed moment, an offset and the remaining
        // columns as SQL text. SQL text is used so that a row can hold types the recorder itself
        // would not write.
        const auto row = [ms](qint64 offsetS, const char* rest) {
            return u"%1, %2, %3"_s.arg(ms).arg(offsetS).arg(QLatin1StringView(rest));
        };
        // One moment is written with three offsets. 00:00:03+01:00 becomes 01:00:03 at +02:00 and,
        // at -34200 s or -09:30, 13:30:03 on the day before; the date has to change along with the
        // hour. The third row goes back to the first offset, so a text kept from an earlier row
        // would show.
        QTest::newRow("offset changes")
            << QStringList{row(7200, "3, 'K', 'Hi', '130', '20.5', 'C', 0"),
                           row(-34200, "3, 'K', 'Hi', '130', '20.5', 'C', 0"),
                           row(3600, "3, 'K', 'Hi', '130', '20.5', 'C', 0")}
            << QByteArray("2026-12-16T01:00:03+02:00,3,K,Hi,130,20.5,C,0,\r\n"
                          "2026-12-15T13:30:03-09:30,3,K,Hi,130,20.5,C,0,\r\n"
                          "2026-12-16T00:00:03+01:00,3,K,Hi,130,20.5,C,0,\r\n")
            << QByteArray();
        // The stored text "72" comes out as 72.0 in Celsius and as 72 in Fahrenheit. The way a
        // number is written depends on the unit as well as on the value, so the two rows must not
        // share one text. Empty texts give empty cells.
        QTest::newRow("same text, other unit")
            << QStringList{row(3600, "3, 'K', 'Hi', '130', '72', 'C', 0"),
                           row(3600, "7, 'J', 'Lo', '130', '72', 'F', 0"),
                           row(3600, "7, 'J', 'Lo', '', '', '', 0")}
            << QByteArray("2026-12-16T00:00:03+01:00,3,K,Hi,130,72.0,C,0,\r\n"
                          "2026-12-16T00:00:03+01:00,7,J,Lo,130,72,F,0,\r\n"
                          "2026-12-16T00:00:03+01:00,7,J,Lo,,,,0,\r\n")
            << QByteArray();
        // SQLite columns may hold values of another type than declared. A channel stored as text
        // and numbers stored as blobs are written as for any other sample, and a NULL status
        // becomes 0.
        QTest::newRow("other types")
            << QStringList{row(3600, "'3', 'K', 'Hi', x'313330', x'32302e35', 'C', NULL")}
            << QByteArray("2026-12-16T00:00:03+01:00,3,K,Hi,130,20.5,C,0,\r\n") << QByteArray();
        // Three of the four rows are left out: channel 99, a temperature too large for a double
        // and a status that does not fit in one byte. makeRecording wrote rows 1 to 3, so the
        // first bad one is row 4. The warning gives the total and the reason for that first one.
        QTest::newRow("invalid skipped")
            << QStringList{row(3600, "99, 'K', 'Hi', '130', '20.5', 'C', 0"),
                           row(3600, "3, 'K', 'Hi', '130', '20.5', 'C', 0"),
                           row(3600, "3, 'K', 'Hi', '130', '1e999', 'C', 0"),
                           row(3600, "3, 'K', 'Hi', '130', '20.5', 'C', 256")}
            << QByteArray("2026-12-16T00:00:03+01:00,3,K,Hi,130,20.5,C,0,\r\n")
            << QByteArray("kelvara-export: 3 rows skipped, not valid samples "
                          "(row 4: channel 99 is not 1 to 10)\n");
    }
    void exportRowsOfOtherTools()
    {
        QFETCH(QStringList, values);
        QFETCH(QByteArray, lines);
        QFETCH(QByteArray, err);
        QTemporaryDir dir;
        const QString path = dir.filePath(u"run.kelvara"_s);
        QVERIFY(makeRecording(path));
        {
            // The connection and the query live in a block of their own, because removeDatabase()
            // below needs them gone; Qt warns about a connection that is still in use.
            QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"other-tool"_s);
            db.setDatabaseName(path);
            QVERIFY(db.open());
            QSqlQuery q(db);
            // The rows go in with run_id 1, the run that makeRecording began in the new file.
            for (const QString& v : values)
                QVERIFY2(q.exec(u"INSERT INTO sample (run_id, utc_ms, utc_offset_s, channel, "
                                "type, lo_hi, set_point, measured, unit, status) VALUES (1, "_s +
                                v + u')'),
                         qPrintable(v));
            db.close();
        }
        QSqlDatabase::removeDatabase(u"other-tool"_s);
        const Run r = run("kelvara-export", {path}, {}, cLocale());
        // Skipped rows do not make the export a failure: the status stays 0 and the warning on the
        // error output is the sign that something was left out.
        QCOMPARE(r.status, 0);
        QCOMPARE(r.err, err);
        const QByteArray header =
            "time,channel,type,lo_hi,set_point,temperature,unit,status,name\r\n";
        QVERIFY(r.out.startsWith(header));
        // Cuts off the header and the three lines of makeRecording and joins the rest again. The
        // empty part after the last line break is kept, so `lines` has to end with a line break,
        // and a case without extra rows would compare with an empty text.
        QCOMPARE(r.out.mid(header.size()).split('\n').mid(3).join('\n'), lines);
    }

    // The output is never the recording itself, under any name, nor any
    // other recording: refused before anything is written.
    void exportNeverReplacesRecording_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QByteArray>("why");
        QTest::newRow("itself") << u"run.kelvara"_s << QByteArray("is the recording itself");
        // This path leads through the folder "sub", which has to exist for the system to follow
        // it; the test creates it for this row.
        QTest::newRow("other path")
            << u"./sub/../run.kelvara"_s << QByteArray("is the recording itself");
        QTest::newRow("symbolic link") << u"link.csv"_s << QByteArray("is the recording itself");
        QTest::newRow("hard link") << u"hard.csv"_s << QByteArray("is the recording itself");
        QTest::newRow("other recording")
            << u"other.kelvara"_s << QByteArray("other.kelvara is a Kelvara recording");
        QTest::newRow("standard output appended to it")
            << u"-"_s << QByteArray("standard output is the recording itself");
    }
    void exportNeverReplacesRecording()
    {
        QFETCH(QString, output);
        QFETCH(QByteArray, why);
        QTemporaryDir dir;
        const QString path = dir.filePath(u"run.kelvara"_s);
        QVERIFY(makeRecording(path));
        QVERIFY(makeRecording(dir.filePath(u"other.kelvara"_s)));
        QVERIFY(QDir(dir.path()).mkdir(u"sub"_s));
        QVERIFY(QFile::link(path, dir.filePath(u"link.csv"_s)));
        // A hard link is a second name for the same file, and no comparison of paths can reveal
        // that. The program has to recognise the file itself.
        QCOMPARE(::link(QFile::encodeName(path).constData(),
                        QFile::encodeName(dir.filePath(u"hard.csv"_s)).constData()),
                 0);
        // The bytes of both recordings and the list of files are taken before the program runs, so
        // a refusal that came after a first write, or that left a temporary file, is noticed.
        const QByteArray recording = readAll(path);
        const QByteArray other = readAll(dir.filePath(u"other.kelvara"_s));
        const QStringList files = filesIn(dir);
        QProcess p;
        // The program starts inside the folder because the output names in the rows are relative
        // to it.
        p.setWorkingDirectory(dir.path());
        p.setProcessEnvironment(cLocale());
        // Append mode matters: opening the recording for plain writing would empty it before the
        // program had started.
        if (output == u"-"_s)
            p.setStandardOutputFile(path, QIODevice::Append);
        p.start(tool("kelvara-export"), {u"run.kelvara"_s, u"-o"_s, output});
        QVERIFY(p.waitForFinished(waitMs(30000)));
        const QByteArray err = p.readAllStandardError();
        // Status 2 is the answer to a request that cannot be carried out as given; failures while
        // writing give 1 in the tests below.
        QCOMPARE(p.exitCode(), 2);
        QVERIFY2(err.startsWith("kelvara-export: ") && err.contains(why), err.constData());
        QVERIFY(p.readAllStandardOutput().isEmpty());
        QCOMPARE(readAll(path), recording);
        QCOMPARE(readAll(dir.filePath(u"other.kelvara"_s)), other);
        QCOMPARE(filesBesideRecordings(dir), files);
    }

    // Devices and pipes are written to in place, never replaced by a file;
    // a failed write says why; a pipe nobody reads is not waited for.
    void exportToDevicesAndPipes_data()
    {
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("err");
        QTest::newRow("null") << QByteArray("null") << 0 << QByteArray();
        // /dev/full accepts being opened and refuses each write for lack of space, which gives a
        // full disk without filling one. The "@" in the messages stands for the path of the
        // output, known only when the test runs.
        QTest::newRow("full") << QByteArray("full") << 1
                              << QByteArray("kelvara-export: writing @: No space left on device\n");
        QTest::newRow("pipe nobody reads")
            << QByteArray("pipe") << 1 << QByteArray("kelvara-export: nobody is reading @\n");
    }
    void exportToDevicesAndPipes()
    {
        QFETCH(QByteArray, output);
        QFETCH(int, status);
        QFETCH(QByteArray, err);
        QTemporaryDir dir;
        const QString path = dir.filePath(u"run.kelvara"_s);
        QVERIFY(makeRecording(path));
        QString out;
        if (output == "pipe") {
            out = dir.filePath(u"pipe"_s);
            // A fifo with no reader normally holds up whoever opens it for writing. The elapsed
            // time below shows that the export does not get stuck there.
            QCOMPARE(::mkfifo(QFile::encodeName(out).constData(), 0600), 0);
        } else {
            out = characterDevice(dir, output.constData());
        }
        QElapsedTimer timer;
        timer.start();
        const Run r = run("kelvara-export", {path, u"-o"_s, out}, {}, cLocale());
        QCOMPARE(r.status, status);
        QCOMPARE(r.err, err.replace('@', QFile::encodeName(out)));
        QVERIFY(timer.elapsed() < waitMs(10000));
        // The kind of file is checked after the export. Writing a new file and renaming it over
        // the target would leave a regular file in this place.
        QVERIFY(output == "pipe" ? isFifo(out) : isCharacterDevice(out));
        QCOMPARE(filesBesideRecordings(dir), QStringList{u"run.kelvara"_s});
    }

    // Standard output that cannot be written: a full disk is reported; a
    // reader that has read enough (`| head`) ends the export quietly, with a
    // status that is not 0.
    void exportStandardOutputFailures()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"run.kelvara"_s);
        // Each extra line has 48 bytes, so 20000 of them come to about 960000. The export cannot
        // finish into the pipe before the reader has gone and has to meet the closed end.
        QVERIFY(makeRecording(path, 20000)); // more than a pipe holds
        QProcess full;
        full.setProcessEnvironment(cLocale());
        full.setStandardOutputFile(u"/dev/full"_s);
        full.start(tool("kelvara-export"), {path});
        QVERIFY(full.waitForFinished(waitMs(30000)));
        QCOMPARE(full.exitStatus(), QProcess::NormalExit);
        QCOMPARE(full.exitCode(), 1);
        QCOMPARE(full.readAllStandardError(),
                 QByteArray("kelvara-export: writing standard output: No space left on device\n"));

        QProcess exporter, head;
        exporter.setProcessEnvironment(cLocale());
        // The two processes have to be joined before either is started. The exporter's output then
        // goes to `head` directly and not to the test.
        exporter.setStandardOutputProcess(&head);
        head.start(u"head"_s, {u"-c"_s, u"100"_s});
        exporter.start(tool("kelvara-export"), {path});
        QVERIFY(head.waitForFinished(waitMs(30000)));
        QVERIFY(exporter.waitForFinished(waitMs(30000)));
        // The header is 64 bytes long with its line end, so the first 100 bytes are the header and
        // 36 bytes of the first sample.
        QCOMPARE(head.readAllStandardOutput(),
                 QByteArray("time,channel,type,lo_hi,set_point,temperature,unit,status,name\r\n"
                            "2026-12-15T23:59:59+01:00,3,K,Hi,130,134.5,C,0,\r\n")
                     .left(100));
        // Writing to a pipe whose reader has gone raises SIGPIPE, which ends a process by default.
        // A normal exit shows that the program deals with it by itself and chooses its own status.
        QCOMPARE(exporter.exitStatus(), QProcess::NormalExit);
        QCOMPARE(exporter.exitCode(), 1);
        QCOMPARE(exporter.readAllStandardError(), QByteArray());
    }

    void exportBadUse_data()
    {
        // "@notes" and "@run" stand for files in a folder that does not exist yet when the rows
        // are built; the test puts the real paths in their place.
        QTest::addColumn<QStringList>("args");
        QTest::newRow("no recording") << QStringList{};
        QTest::newRow("missing file") << QStringList{u"/nonexistent/run.kelvara"_s};
        QTest::newRow("not a recording") << QStringList{u"@notes"_s};
        QTest::newRow("bad format") << QStringList{u"@run"_s, u"--format"_s, u"xlsx"_s};
        QTest::newRow("result without channel")
            << QStringList{u"@run"_s, u"--format"_s, u"result"_s};
        QTest::newRow("channel 11") << QStringList{u"@run"_s, u"--channel"_s, u"11"_s};
        QTest::newRow("bad time") << QStringList{u"@run"_s, u"--from"_s, u"yesterday"_s};
        QTest::newRow("events in a result file") << QStringList{
            u"@run"_s, u"--format"_s, u"result"_s, u"--channel"_s, u"3"_s, u"--events"_s};
        QTest::newRow("local times in a result file") << QStringList{
            u"@run"_s, u"--format"_s, u"result"_s, u"--channel"_s, u"3"_s, u"--local-times"_s};
        QTest::newRow("unknown time precision")
            << QStringList{u"@run"_s, u"--time-precision"_s, u"us"_s};
        QTest::newRow("time precision in a result file")
            << QStringList{u"@run"_s, u"--format"_s,         u"result"_s, u"--channel"_s,
                           u"3"_s,    u"--time-precision"_s, u"ms"_s};
        QTest::newRow("wide, one channel")
            << QStringList{u"@run"_s, u"--wide"_s, u"--channel"_s, u"3"_s};
        QTest::newRow("wide events") << QStringList{u"@run"_s, u"--wide"_s, u"--events"_s};
        QTest::newRow("wide result file") << QStringList{u"@run"_s,   u"--wide"_s,    u"--format"_s,
                                                         u"result"_s, u"--channel"_s, u"3"_s};
    }
    void exportBadUse()
    {
        QFETCH(QStringList, args);
        QTemporaryDir dir;
        const QString notes = dir.filePath(u"notes.txt"_s);
        const QString recording = dir.filePath(u"run.kelvara"_s);
        {
            // The block ends before the export runs, so the notes are written out and the
            // recording is let go.
            QFile f(notes);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("notes\n");
            kelvara::RecordingFile file;
            // The recording is a proper one without samples. In the rows that use it, the refusal
            // has to come from the options and not from the file.
            QCOMPARE(file.open(recording), kelvara::RecordingFile::OpenResult::Opened);
        }
        args.replaceInStrings(u"@notes"_s, notes).replaceInStrings(u"@run"_s, recording);
        const Run r = run("kelvara-export", args);
        QCOMPARE(r.status, 2);
        QVERIFY(r.out.isEmpty());
        QVERIFY(r.err.startsWith("kelvara-export: "));
        QCOMPARE(readAll(notes), QByteArray("notes\n"));
    }

    // kelvara-logger: samples into a recording and CSV, waits for a lost
    // thermometer and goes on when it is back, ends cleanly on SIGTERM.
    void loggerRunsAndReconnects()
    {
        QTemporaryDir dir;
        // The logger is given the name of a link and not of the terminal. A new terminal usually
        // has another name, so the link is what lets the thermometer come back under the port the
        // logger knows.
        const QString link = dir.filePath(u"ttyKELVARA"_s);
        const QString recording = dir.filePath(u"logged.kelvara"_s);
        auto pty = std::make_unique<kelvara::PseudoTerminal>();
        QVERIFY(pty->open() && kelvara::makeSymlink(pty->slavePath(), link.toStdString()));
        QProcess logger;
        logger.start(tool("kelvara-logger"),
                     {u"--port"_s, link, u"--record"_s, recording, u"--csv"_s, u"-"_s});
        QVERIFY(logger.waitForStarted(waitMs(30000)));
        QByteArray out, err;
        // Sends one frame if the logger has the port open, then collects what it has said since
        // the last call. It is called inside the polling conditions below, so frames keep coming
        // for as long as a condition is not met. While the thermometer is away the send is skipped
        // and the reading of output goes on.
        auto pump = [&](int channel) {
            const std::string frame = kelvara::CelsiusFrame(channel, 20.0 + channel);
            if (pty->isOpen() && pty->hasReader())
                pty->writeAll(frame.data(), frame.size(), 100);
            out += logger.readAllStandardOutput();
            err += logger.readAllStandardError();
        };
        auto lines = [&] { return out.count('\n'); };
        QTRY_VERIFY_WITH_TIMEOUT((pump(3), lines() >= 3), waitMs(10000)); // header and two samples
        pty->close();
        QFile::remove(link); // gone with its name, as a USB adapter is
        QTRY_VERIFY_WITH_TIMEOUT((pump(3), err.contains("lost the thermometer")), waitMs(30000));
        pty = std::make_unique<kelvara::PseudoTerminal>();
        QVERIFY(pty->open() && kelvara::makeSymlink(pty->slavePath(), link.toStdString()));
        // From here on the frames are for channel 5, so lines written after the reconnection can
        // be told from those of channel 3.
        QTRY_VERIFY_WITH_TIMEOUT((pump(5), err.contains("reconnected")), waitMs(30000));
        // Two more lines are waited for and not one, since the first could still come from a
        // sample taken before this count.
        const int before = int(lines());
        QTRY_VERIFY_WITH_TIMEOUT((pump(5), lines() >= before + 2), waitMs(10000));
        QVERIFY(out.contains(",5,K,"));
        logger.terminate();
        QVERIFY(logger.waitForFinished(waitMs(30000)));
        QCOMPARE(logger.exitStatus(), QProcess::NormalExit);
        QCOMPARE(logger.exitCode(), 0);
        // Lines written between the last poll and the exit are still in the pipe. Without this
        // read the count below would come out too low.
        out += logger.readAllStandardOutput();

        kelvara::RecordingFile file;
        QCOMPARE(file.open(recording, true), kelvara::RecordingFile::OpenResult::Opened);
        QVERIFY(file.summary().closed);
        QCOMPARE(file.sampleCount(), qint64(out.count('\n') - 1)); // every CSV line recorded
        QStringList kinds;
        for (const auto& [time, kind] : file.events())
            kinds << kind;
        // The loss and the return are each recorded once, in that order. Repeated attempts to open
        // the port in between leave no events of their own.
        QCOMPARE(kinds, (QStringList{u"lost"_s, u"found"_s}));
    }

    // An alarm raised by the logger is in the recording even when the logger
    // is killed while it is active; started again on the same recording, the alarm
    // is evaluated anew from the next samples and raised again, not cleared
    // without a word.
    void loggerAlarmSurvivesKill()
    {
        QTemporaryDir dir;
        const QString recording = dir.filePath(u"alarmed.kelvara"_s);
        const QString alarms = dir.filePath(u"alarms.json"_s);
        {
            // The file object lives in a block of its own, so the settings are written out and
            // closed before the logger reads them.
            QFile file(alarms);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(R"({"version": 1, "channels": [{"channel": 3, "high": 30.5}]})");
        }
        kelvara::PseudoTerminal pty;
        QVERIFY(pty.open());
        const QStringList args = {u"--port"_s,   QString::fromStdString(pty.slavePath()),
                                  u"--record"_s, recording,
                                  u"--alarms"_s, alarms};
        // Opens the recording anew at each call and returns the alarm transitions in it, leaving
        // out recorded results of actions. It does not filter by state: an alarm that was cleared
        // would add an entry too, and the counts below would notice it. A recording that cannot be
        // read gives an empty list, so the function can be polled.
        const auto activations = [&] {
            kelvara::RecordingFile file;
            QList<kelvara::AlarmTransition> raised;
            if (file.open(recording, true) != kelvara::RecordingFile::OpenResult::Opened)
                return raised;
            for (const auto& alarm :
                 file.alarmEvents().value_or(std::vector<kelvara::RecordedAlarm>{})) {
                if (const auto* t = std::get_if<kelvara::AlarmTransition>(&alarm))
                    raised << *t;
            }
            return raised;
        };
        // Starts a logger, feeds it 40 degrees until it reports the alarm and the alarm is in the
        // file, then kills it. A failed check leaves this lambda and not the test, and the counts
        // after each call then fail as well.
        const auto runUntilRaised = [&] {
            // Counted before the logger starts, so the same steps serve the first run, from 0 to
            // 1, and the second, from 1 to 2.
            const qsizetype raisedBefore = activations().size();
            QProcess logger;
            logger.start(tool("kelvara-logger"), args);
            QVERIFY(logger.waitForStarted(waitMs(30000)));
            QByteArray err;
            // 40.0 is above the limit of 30.5, so the first sample is enough to raise the alarm.
            const std::string frame = kelvara::CelsiusFrame(3, 40.0);
            QTRY_VERIFY_WITH_TIMEOUT(
                (pty.hasReader() && pty.writeAll(frame.data(), frame.size(), 100),
                 err += logger.readAllStandardError(),
                 err.contains("alarm: channel 3 high active_unacknowledged")),
                waitMs(30000));
            QVERIFY2(err.contains("value 40 C, limit 30.5 C"), err.constData());
            // Soon after, the transition is in the file, not waiting for the
            // recording to close; it is killed while the alarm is active.
            QTRY_VERIFY_WITH_TIMEOUT(
                (pty.hasReader() && pty.writeAll(frame.data(), frame.size(), 100),
                 activations().size() == raisedBefore + 1),
                waitMs(30000));
            // kill() gives the program no chance to write anything more, so what is found
            // afterwards was already in the file.
            logger.kill();
            QVERIFY(logger.waitForFinished(waitMs(30000)));
        };
        runUntilRaised();
        QList<kelvara::AlarmTransition> raised = activations();
        QCOMPARE(raised.size(), 1);
        QCOMPARE(raised[0].channel, 3);
        QCOMPARE(raised[0].kind, kelvara::AlarmKind::High);
        QCOMPARE(raised[0].state, kelvara::AlarmState::ActiveUnacknowledged);
        QCOMPARE(raised[0].value, std::optional<double>(40.0));
        QCOMPARE(raised[0].limit, std::optional<double>(30.5));

        runUntilRaised();
        raised = activations();
        // Two transitions, both into the active state. An entry for a return to normal between
        // them would mean that the restart had cleared the alarm although the temperature never
        // fell.
        QCOMPARE(raised.size(), 2);
        QCOMPARE(raised[1].state, kelvara::AlarmState::ActiveUnacknowledged);
        QVERIFY(raised[1].time > raised[0].time);
    }

    // The logger corrects each sample by its channel's calibration, records
    // the value sent beside it and the settings the run started with, and
    // says when a certificate is past its due date.
    void loggerCalibrates()
    {
        QTemporaryDir dir;
        const QString recording = dir.filePath(u"calibrated.kelvara"_s);
        const QString channels = dir.filePath(u"channels.json"_s);
        {
            QFile file(channels);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // The offset is added to what the thermometer sends: 40.0 - 0.4 = 39.6. The due date
            // lies in the past, so the warning is expected on each run of this test.
            file.write(R"({"channels": [{"channel": 3, "name": "oven inlet", "calibration":
                {"certificate": "CAL-2291", "due": "2020-06-30", "offset": -0.4}}]})");
        }
        kelvara::PseudoTerminal pty;
        QVERIFY(pty.open());
        QProcess logger;
        logger.start(tool("kelvara-logger"),
                     {u"--port"_s, QString::fromStdString(pty.slavePath()), u"--record"_s,
                      recording, u"--channels"_s, channels, u"--csv"_s, u"-"_s});
        QVERIFY(logger.waitForStarted(waitMs(30000)));
        QByteArray out, err;
        const std::string frame = kelvara::CelsiusFrame(3, 40.0);
        // Three line breaks mean the header and two samples. With two samples taken, the single
        // warning counted below shows that it is not repeated for each of them.
        QTRY_VERIFY_WITH_TIMEOUT((pty.hasReader() && pty.writeAll(frame.data(), frame.size(), 100),
                                  out += logger.readAllStandardOutput(), out.count('\n') >= 3),
                                 waitMs(30000));
        logger.terminate();
        QVERIFY(logger.waitForFinished(waitMs(30000)));
        err += logger.readAllStandardError();
        QCOMPARE(logger.exitCode(), 0);
        QVERIFY2(
            err.contains("calibration past its due date: channel 3 (CAL-2291, due 2020-06-30)"),
            err.constData());
        QCOMPARE(err.count("past its due date"), 1);
        QVERIFY2(out.contains(",3,K,Lo,0,39.6,C,0"), out.constData());
        // The samples all come from the same frame, so DISTINCT leaves one row if each was
        // corrected in the same way. A sample stored without its correction would add a second
        // row.
        const QList<QVariantList> samples =
            rows(recording, u"SELECT DISTINCT temperature, raw_temperature FROM sample"_s);
        QCOMPARE(samples, (QList<QVariantList>{{39.6, 40.0}}));
        // The settings are looked up in the entry for the start of the run, and there must be one
        // such entry, since the logger was started once.
        const QList<QVariantList> started =
            rows(recording, u"SELECT new_value FROM audit_event WHERE kind = 'run_started'"_s);
        QCOMPARE(started.size(), 1);
        QVERIFY2(started[0][0].toString().contains(u"\"name\":\"oven inlet\""_s),
                 qPrintable(started[0][0].toString()));
    }

    // The window and the logger, given the same alarms and the same
    // temperatures, record the same transitions: the alarms are the
    // station's, not either program's.
    void windowAndLoggerRecordSameAlarms()
    {
        const QByteArray json =
            R"({"version": 1, "channels": [{"channel": 3, "high": 30, "low": 10,)"
            R"( "sensor_fault": true}]})";
        QTemporaryDir dir;
        const QString alarms = dir.filePath(u"alarms.json"_s);
        {
            QFile file(alarms);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(json) == json.size());
            // The window takes its alarms from its settings and the logger from a file, so the
            // same text is written to both places. This path is where the window looks when
            // XDG_CONFIG_HOME is set by isolated(). The settings reach the disk when the object
            // goes at the end of the block.
            QSettings window(dir.filePath(u"config/Kelvara/kelvara.conf"_s), QSettings::IniFormat);
            window.setValue(u"alarms/config"_s, QString::fromUtf8(json));
            window.setValue(u"alarms/sound"_s, false);
        }
        // Each program gets a terminal of its own; on a shared one, each would take part of the
        // bytes from the other.
        kelvara::PseudoTerminal windowPty, loggerPty;
        QVERIFY(windowPty.open() && loggerPty.open());
        const QString windowRecording = dir.filePath(u"window.kelvara"_s);
        const QString loggerRecording = dir.filePath(u"logger.kelvara"_s);
        QProcess window, logger;
        window.setProcessEnvironment(isolated(dir));
        window.start(tool("kelvara"), {u"--port"_s, QString::fromStdString(windowPty.slavePath()),
                                       u"--record"_s, windowRecording, u"--connect"_s});
        logger.start(tool("kelvara-logger"),
                     {u"--port"_s, QString::fromStdString(loggerPty.slavePath()), u"--record"_s,
                      loggerRecording, u"--alarms"_s, alarms});
        QVERIFY(window.waitForStarted(waitMs(30000)) && logger.waitForStarted(waitMs(30000)));
        // Each phase lasts until both programs have taken two samples in it,
        // so that the second is surely of its frames: high, back to normal,
        // low, a broken thermocouple (status 1: the value it shows counts for
        // nothing, so the low alarm stands), normal.
        struct Phase
        {
            double celsius;
            std::uint8_t status;
        };
        // The first phase is a normal one, so the alarm of the second starts from a known state.
        // 40 is above the high limit of 30, 5 is below the low limit of 10, and 20 lies between
        // them.
        for (const Phase phase :
             {Phase{20, 0}, Phase{40, 0}, Phase{20, 0}, Phase{5, 0}, Phase{20, 1}, Phase{20, 0}}) {
            kelvara::FrameFields fields;
            fields.channel = 3;
            fields.typeUnit = kelvara::TypeUnitByte('K', 'C');
            fields.readRaw = kelvara::MeasuredRaw(phase.celsius, 'C');
            fields.status = phase.status;
            const std::string frame = kelvara::EncodeFrame(fields);
            // The two programs tick independently, so each is counted against its own start of the
            // phase.
            const qint64 windowBefore = samplesIn(windowRecording);
            const qint64 loggerBefore = samplesIn(loggerRecording);
            // Returns true whatever was written, so it can stand at the head of the polling
            // condition and send a frame to both programs at each poll.
            const auto send = [&] {
                for (kelvara::PseudoTerminal* pty : {&windowPty, &loggerPty}) {
                    if (pty->hasReader())
                        pty->writeAll(frame.data(), frame.size(), 100);
                }
                return true;
            };
            QTRY_VERIFY_WITH_TIMEOUT(send() && samplesIn(windowRecording) >= windowBefore + 2 &&
                                         samplesIn(loggerRecording) >= loggerBefore + 2,
                                     waitMs(30000));
        }
        window.terminate();
        logger.terminate();
        QVERIFY(window.waitForFinished(waitMs(30000)) && logger.waitForFinished(waitMs(30000)));
        // Turns each transition into "channel kind state value", with "-" where there is no value.
        // Times are left out, because the two programs do not sample at the same moments.
        const auto transitions = [](const QString& path) {
            QStringList out;
            kelvara::RecordingFile file;
            if (file.open(path, true) != kelvara::RecordingFile::OpenResult::Opened)
                return out;
            for (const auto& alarm :
                 file.alarmEvents().value_or(std::vector<kelvara::RecordedAlarm>{})) {
                if (const auto* t = std::get_if<kelvara::AlarmTransition>(&alarm))
                    out << u"%1 %2 %3 %4"_s.arg(t->channel)
                               .arg(kelvara::alarmKindName(t->kind),
                                    kelvara::alarmStateName(t->state),
                                    t->value ? QString::number(*t->value) : u"-"_s);
            }
            return out;
        };
        const QStringList fromLogger = transitions(loggerRecording);
        // The broken thermocouple raises sensor_fault without a value and leaves the low alarm
        // standing, so "low normal" comes at the very end. In the last phase one sample ends both
        // alarms, with the sensor fault first.
        QCOMPARE(fromLogger, (QStringList{u"3 high active_unacknowledged 40"_s,
                                          u"3 high normal 20"_s, u"3 low active_unacknowledged 5"_s,
                                          u"3 sensor_fault active_unacknowledged -"_s,
                                          u"3 sensor_fault normal -"_s, u"3 low normal 20"_s}));
        QCOMPARE(transitions(windowRecording), fromLogger);
    }

    // A CSV line is written only for a sample already in the recording:
    // killed right after a line, the logger has that sample recorded. The
    // recording is kept busy by another program meanwhile, so that commits
    // wait.
    void loggerCsvLineOnlyAfterCommit()
    {
        QTemporaryDir dir;
        const QString recording = dir.filePath(u"logged.kelvara"_s);
        kelvara::PseudoTerminal pty;
        QVERIFY(pty.open());
        QProcess logger;
        logger.start(tool("kelvara-logger"), {u"--port"_s, QString::fromStdString(pty.slavePath()),
                                              u"--record"_s, recording, u"--csv"_s, u"-"_s});
        QVERIFY(logger.waitForStarted(waitMs(30000)));
        QByteArray out;
        auto pump = [&] {
            const std::string frame = kelvara::CelsiusFrame(3, 23.0);
            if (pty.hasReader())
                pty.writeAll(frame.data(), frame.size(), 100);
            out += logger.readAllStandardOutput();
        };
        QTRY_VERIFY_WITH_TIMEOUT((pump(), out.count('\n') >= 3), waitMs(10000));
        {
            QSqlDatabase busy = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"busy"_s);
            busy.setDatabaseName(recording);
            QVERIFY(busy.open());
            QSqlQuery q(busy);
            // BEGIN IMMEDIATE takes the write lock of the database at once. Until the rollback the
            // logger can go on sampling but cannot commit, so a line written before its commit
            // would appear in this time.
            QVERIFY(q.exec(u"BEGIN IMMEDIATE"_s));
            QElapsedTimer held;
            held.start();
            // Frames are sent and output is read throughout, so the logger has samples waiting
            // when it is killed.
            while (held.elapsed() < 2500) {
                pump();
                QTest::qWait(50);
            }
            // Killed while the lock is still held, so the waiting samples have no chance to be
            // committed afterwards.
            logger.kill();
            QVERIFY(logger.waitForFinished(waitMs(30000)));
            out += logger.readAllStandardOutput();
            QVERIFY(q.exec(u"ROLLBACK"_s));
        }
        QSqlDatabase::removeDatabase(u"busy"_s);
        kelvara::RecordingFile file;
        QCOMPARE(file.open(recording, true), kelvara::RecordingFile::OpenResult::Opened);
        // One line is the header. The recording may hold more samples than were printed, as a
        // commit comes before its line, but not fewer.
        QVERIFY2(file.sampleCount() >= out.count('\n') - 1, out.constData());
    }

    // kelvara-export reads a recording without leaving anything beside it,
    // sees the samples of one being written, and reads one in a folder it
    // may not write in (a service's recording read by a user).
    void exportLeavesNothingBeside_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::newRow("closed") << u"closed"_s;
        QTest::newRow("being written") << u"live"_s;
        QTest::newRow("folder of another user") << u"read-only"_s;
    }
    void exportLeavesNothingBeside()
    {
        QFETCH(QString, situation);
        QTemporaryDir dir;
        const QString path = dir.filePath(u"run.kelvara"_s);
        const QDateTime t0 = QDateTime::currentDateTime();
        kelvara::Recorder recorder;
        QCOMPARE(recorder.start(path, {}), kelvara::RecordingFile::OpenResult::Opened);
        for (int i = 0; i < 3; ++i)
            recorder.record({t0.addSecs(i), 2, kelvara::ThermocoupleType::K, kelvara::LoHi::Hi, 130,
                             21.5, kelvara::Unit::Celsius, 0});
        // Recording does not end with the call to record(), so the test waits until the three
        // samples are counted. The export of a recording still in use would otherwise depend on
        // how far the writing had got.
        QTRY_COMPARE_WITH_TIMEOUT(recorder.samples(), qint64(3), waitMs(20000));
        if (situation != u"live"_s)
            recorder.finish();
        QString program = tool("kelvara-export");
        QStringList args{path};
        if (situation == u"read-only"_s) {
            // Root may write in a folder whatever its permissions say. The exporter is therefore
            // started through setpriv as user 65534, and the folder is opened for reading by
            // others.
            if (geteuid() == 0) {
                // Folder permissions bind other users only: export as one.
                QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner |
                                                              QFile::ExeOwner | QFile::ReadOther |
                                                              QFile::ExeOther));
                args = QStringList{u"--reuid=65534"_s, u"--regid=65534"_s, u"--clear-groups"_s,
                                   program} +
                       args;
                program = u"setpriv"_s;
            } else {
                QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner));
            }
        }
        // Listed after the recorder has done its part and the permissions are set, so a difference
        // afterwards comes from the exporter.
        const QStringList before = filesIn(dir);
        QProcess exporter;
        exporter.start(program, args);
        QVERIFY(exporter.waitForFinished(waitMs(30000)));
        const QByteArray err = exporter.readAllStandardError();
        QVERIFY2(exporter.exitCode() == 0, err.constData());
        // The header and three samples. For the recording still being written this shows that its
        // samples can be read before it is closed.
        QCOMPARE(exporter.readAllStandardOutput().count("\r\n"), qsizetype(4));
        QVERIFY2(err.isEmpty(), err.constData());
        QCOMPARE(filesIn(dir), before);
        // The folder gets its write permission back, without which the temporary folder could not
        // be removed by an ordinary user.
        QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // A damaged or empty recording is refused for what it is.
    void exportRefusesDamaged_data()
    {
        // A negative number is a divisor: -2 keeps half of the file. Zero or more is the number of
        // bytes kept.
        QTest::addColumn<qint64>("keep"); // bytes of a recording kept
        QTest::addColumn<QByteArray>("error");
        QTest::newRow("cut short") << qint64(-2) << QByteArray("is damaged: ");
        QTest::newRow("empty") << qint64(0) << QByteArray("the file is empty");
    }
    void exportRefusesDamaged()
    {
        QFETCH(qint64, keep);
        QFETCH(QByteArray, error);
        QTemporaryDir dir;
        const QString path = dir.filePath(u"run.kelvara"_s);
        {
            kelvara::RecordingFile file;
            QCOMPARE(file.open(path), kelvara::RecordingFile::OpenResult::Opened);
            QVERIFY(file.beginRun({}));
            // With 5000 samples the file has many pages, so cutting it in half takes data away
            // that the rest still refers to.
            std::vector<kelvara::Sample> samples(
                5000, {QDateTime::currentDateTime(), 1, kelvara::ThermocoupleType::K,
                       kelvara::LoHi::Hi, 130, 21.5, kelvara::Unit::Celsius, 0});
            QVERIFY(file.appendAll(samples));
        }
        QFile f(path);
        // Opened for reading and writing, which does not empty the file, so that resize() alone
        // decides what is left.
        QVERIFY(f.open(QIODevice::ReadWrite) && f.resize(keep < 0 ? f.size() / -keep : keep));
        f.close();
        const Run r = run("kelvara-export", {path});
        QCOMPARE(r.status, 2);
        QVERIFY2(r.err.contains(error), r.err.constData());
    }

    void loggerBadUse_data()
    {
        // Where a row gives the port "x", the mistake under test is in the other options. They
        // fall into three groups: values out of range, options that exclude or need one another,
        // and files that cannot be used.
        QTest::addColumn<QStringList>("args");
        QTest::newRow("no port") << QStringList{};
        QTest::newRow("missing port") << QStringList{u"--port"_s, u"/dev/kelvara-no-such-port"_s};
        QTest::newRow("fractional interval")
            << QStringList{u"--port"_s, u"x"_s, u"--interval"_s, u"0.5"_s};
        QTest::newRow("zero interval") << QStringList{u"--port"_s, u"x"_s, u"--interval"_s, u"0"_s};
        QTest::newRow("bad baud") << QStringList{u"--port"_s, u"x"_s, u"--baud"_s, u"fast"_s};
        QTest::newRow("bad sampling mode")
            << QStringList{u"--port"_s, u"x"_s, u"--sample"_s, u"Every"_s};
        QTest::newRow("record twice")
            << QStringList{u"--port"_s, u"x"_s, u"--record"_s, u"f"_s, u"--no-record"_s};
        QTest::newRow("password in broker address")
            << QStringList{u"--port"_s, u"x"_s, u"--mqtt"_s, u"mqtt://u:pw@host/lab"_s};
        QTest::newRow("broker without prefix")
            << QStringList{u"--port"_s, u"x"_s, u"--mqtt"_s, u"mqtt://host"_s};
        QTest::newRow("unknown message format") << QStringList{
            u"--port"_s, u"x"_s, u"--mqtt"_s, u"mqtt://host/lab"_s, u"--mqtt-format"_s, u"xml"_s};
        QTest::newRow("station without broker")
            << QStringList{u"--port"_s, u"x"_s, u"--station"_s, u"lab-3"_s};
        QTest::newRow("missing password file") << QStringList{u"--port"_s,
                                                              u"x"_s,
                                                              u"--mqtt"_s,
                                                              u"mqtt://host/lab"_s,
                                                              u"--mqtt-user"_s,
                                                              u"lab"_s,
                                                              u"--mqtt-password-file"_s,
                                                              u"/nonexistent/kelvara-password"_s};
        QTest::newRow("missing alarm file")
            << QStringList{u"--port"_s, u"x"_s, u"--alarms"_s, u"/nonexistent/kelvara-alarms"_s};
        QTest::newRow("empty alarm file")
            << QStringList{u"--port"_s, u"x"_s, u"--alarms"_s, u"/dev/null"_s};
        QTest::newRow("empty channel file")
            << QStringList{u"--port"_s, u"x"_s, u"--channels"_s, u"/dev/null"_s};
        QTest::newRow("unknown option") << QStringList{u"--bogus"_s};
    }
    void loggerBadUse()
    {
        QFETCH(QStringList, args);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        QTemporaryDir home;
        env.insert(u"HOME"_s, home.path()); // no recording left behind anywhere else
        const Run r = run("kelvara-logger", args, {}, env);
        QCOMPARE(r.status, 2);
        QVERIFY(r.err.startsWith("kelvara-logger: "));
        QVERIFY(!r.err.contains(":pw@")); // a password given is never repeated
        // A refusal must come before the logger creates its default recording, so the home folder
        // has to be as empty as it was.
        QVERIFY(QDir(home.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
    }

    // Publishing options that cannot work: both programs refuse them before
    // anything starts, with the reason, status 2.
    void publishingBadUse_data()
    {
        QTest::addColumn<QByteArray>("program");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("why");
        // The folder is a member because this function has returned by the time the rows are run.
        // A local one would take the fifo with it, and the last case would fail for a missing file
        // instead of for its kind.
        m_fifoDir = std::make_unique<QTemporaryDir>();
        const QString fifo = m_fifoDir->filePath(u"password"_s);
        QCOMPARE(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        const QString broker = u"mqtt://127.0.0.1:9/lab"_s;
        const struct
        {
            const char* name;
            QStringList args;
            const char* why;
        } cases[] = {
            {"format without broker",
             {u"--mqtt-format"_s, u"influx"_s},
             "--mqtt-format needs --mqtt"},
            {"port 0", {u"--mqtt"_s, u"mqtt://127.0.0.1:0/lab"_s}, "not 0"},
            {"NUL in prefix", {u"--mqtt"_s, u"mqtt://127.0.0.1:9/lab%00x"_s}, "U+0000"},
            {"broker's own prefix", {u"--mqtt"_s, u"mqtt://127.0.0.1:9/$SYS"_s}, "\"$\""},
            {"noncharacter station",
             {u"--mqtt"_s, broker, u"--station"_s, u"lab\uffff"_s},
             "U+FFFF"},
            {"station for influx",
             {u"--mqtt"_s, broker, u"--mqtt-format"_s, u"influx"_s, u"--station"_s, u"lab\\"_s},
             "\"\\\""},
            {"password file a fifo",
             {u"--mqtt"_s, broker, u"--mqtt-user"_s, u"lab"_s, u"--mqtt-password-file"_s, fifo},
             "not a regular file"},
        };
        // The seven cases are run with both programs, which gives 14 rows. The logger requires a
        // port, so it gets one; without it that would be the reason for the refusal and not the
        // publishing option.
        for (const char* program : {"kelvara", "kelvara-logger"}) {
            for (const auto& c : cases) {
                QStringList args = c.args;
                if (qstrcmp(program, "kelvara-logger") == 0)
                    args << u"--port"_s << u"x"_s;
                QTest::addRow("%s: %s", program, c.name)
                    << QByteArray(program) << args << QByteArray(c.why);
            }
        }
    }
    void publishingBadUse()
    {
        // A build without MQTT cannot give these reasons, so the rows are skipped there.
        if (!KELVARA_WITH_MQTT)
            QSKIP("built without MQTT");
        QFETCH(QByteArray, program);
        QFETCH(QStringList, args);
        QFETCH(QByteArray, why);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(QLatin1StringView(name));
        QTemporaryDir home;
        env.insert(u"HOME"_s, home.path()); // no recording left behind anywhere else
        const Run r = run(program.constData(), args, {}, env);
        QCOMPARE(r.status, 2);
        // Each message starts with the name of the program that was called, although the reason
        // after it is the same for both.
        QVERIFY2(r.err.startsWith(program + ": ") && r.err.contains(why), r.err.constData());
    }

    // The line monitor on a port: every whole frame it received is printed
    // before it reports that the line closed.
    void dumpPortPrintsEveryFrameBeforeLoss()
    {
        kelvara::PseudoTerminal pty;
        QVERIFY(pty.open());
        QTemporaryDir dir;
        const QString printed = dir.filePath(u"printed.txt"_s);
        QProcess dump;
        // The output goes to a file, so the monitor is not held up by a full pipe while the test
        // is busy with the terminal.
        dump.setStandardOutputFile(printed);
        dump.start(tool("kelvara-dump"), {u"--port"_s, QString::fromStdString(pty.slavePath())});
        QVERIFY(dump.waitForStarted(waitMs(30000)));
        constexpr int Frames = 5000;
        std::string frames;
        // The channels go round from 1 to 10. The last frame has i = 4999 and so channel 10, which
        // is what the final check looks for.
        for (int i = 0; i < Frames; ++i)
            frames += kelvara::CelsiusFrame(i % 10 + 1, 20.0 + i % 100);
        // Sent once the monitor has the port open; the line goes away as soon
        // as the monitor has read every byte, printed or not.
        QTRY_VERIFY_WITH_TIMEOUT(pty.hasReader(), waitMs(20000));
        QVERIFY(pty.writeAll(frames.data(), frames.size(), 5000));
        // Bytes still on their way into the terminal's queue are not counted
        // yet: the queue must stay empty a little while.
        QElapsedTimer waited, empty;
        waited.start();
        empty.start();
        // `empty` starts again whenever bytes are pending, so the loop ends after 20 ms without
        // any. `waited` sets the longest time for the whole loop, in case the monitor does not
        // keep up.
        while (empty.elapsed() < 20 && waited.elapsed() < waitMs(10000)) {
            if (pty.pendingOutput() > 0)
                empty.restart();
            QThread::usleep(500);
        }
        pty.close();
        QVERIFY(dump.waitForFinished(waitMs(30000)));
        // Losing the device is a failure, status 1, even though every frame was printed.
        QCOMPARE(dump.exitCode(), 1);
        QVERIFY(dump.readAllStandardError().contains("device lost"));
        QFile out(printed);
        QVERIFY(out.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = out.readAll().trimmed().split('\n');
        // The number of lines must match exactly: frames read but not yet printed at the moment of
        // the loss must neither be lost nor printed twice.
        QCOMPARE(lines.size(), Frames);
        QVERIFY2(lines.last().startsWith("decode\t10\t"), lines.last().constData());
    }

    // Standard input is a live stream: each frame is printed as it arrives,
    // not when the input ends.
    void dumpPrintsAsFramesArrive()
    {
        QProcess dump;
        dump.start(tool("kelvara-dump"), {u"-"_s});
        QVERIFY(dump.waitForStarted(waitMs(30000)));
        QByteArray out;
        for (int channel = 1; channel <= 3; ++channel) {
            const std::string frame = kelvara::CelsiusFrame(channel, 25.0);
            // Split across two writes, with stray bytes before it.
            dump.write("\x01\x02" + QByteArray::fromStdString(frame.substr(0, 5)));
            // The pause lets the first half arrive by itself. The monitor then has an unfinished
            // frame and has to keep it until the rest comes.
            QTest::qWait(20);
            dump.write(QByteArray::fromStdString(frame.substr(5)));
            // The input is still open here, so a monitor that held its output back until the end
            // would not reach this count in time.
            QTRY_VERIFY_WITH_TIMEOUT((out += dump.readAllStandardOutput()).count('\n') == channel,
                                     waitMs(20000));
        }
        QVERIFY(out.startsWith("decode\t1\t"));
        QVERIFY(out.contains("\ndecode\t3\t"));
        dump.closeWriteChannel();
        QVERIFY(dump.waitForFinished(waitMs(30000)));
        QCOMPARE(dump.exitCode(), 0);
    }

    // An endless stream holds no frame and is read in bounded memory.
    void dumpEndlessStreamBoundedMemory()
    {
        QProcess dump;
        dump.start(tool("kelvara-dump"), {u"/dev/zero"_s});
        QVERIFY(dump.waitForStarted(waitMs(30000)));
        // Well into the stream: more read than it may hold (100 MiB).
        QTRY_VERIFY_WITH_TIMEOUT(bytesReadBy(dump.processId()) > (128LL << 20), waitMs(30000));
        QCOMPARE(dump.state(), QProcess::Running);
        // The memory is read while the process is alive, as nothing can be read after its end. The
        // process is then killed before the checks, so a failed one does not leave it reading on.
        const qint64 rss = residentKiB(dump.processId());
        dump.kill();
        dump.waitForFinished(waitMs(30000));
        // The lower bound rules out a reading that failed; the upper one is less than the 128 MiB
        // that had been read by then.
        QVERIFY2(rss > 0 && rss < 100 * 1024, qPrintable(QString::number(rss)));
        QVERIFY(dump.readAllStandardOutput().isEmpty());
    }

    // A regular file counts as received all at once, read a chunk at a time:
    // the lines are those of the whole file handled in one queue.
    void dumpFileAsOneBurst()
    {
        // The seed makes the stream the same on each run. Stray bytes, bad ends and clears are
        // mixed in, so that frames and noise fall across the borders between chunks.
        const Run sim = run("kelvara-sim", {u"--stdout"_s, u"--count"_s, u"30000"_s, u"--stray"_s,
                                            u"0.3"_s, u"--bad-end"_s, u"0.1"_s, u"--clear-every"_s,
                                            u"37"_s, u"--seed"_s, u"7"_s});
        QCOMPARE(sim.status, 0);
        // 30000 frames of 12 bytes are about 360000 bytes, more than four chunks of 64 KiB, which
        // are 262144.
        QVERIFY(sim.out.size() > 4 * 64 * 1024);
        QTemporaryDir dir;
        const QString path = dir.filePath(u"line.bin"_s);
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(sim.out), sim.out.size());
        f.close();

        QByteArray expected;
        kelvara::MemoryByteSource source;
        source.append(std::string_view(sim.out.constData(), size_t(sim.out.size())));
        kelvara::CurrentReading reading;
        // The expected results come from the receiver itself with the whole stream in one queue.
        // The loop goes on as long as a full frame could still be there; fewer bytes than that
        // cannot give a result.
        while (source.queued() >= kelvara::FrameSize) {
            const auto r = kelvara::receiveFrame(source, source.queued(), reading);
            // The receiver reports a reset and leaves the clearing to its caller. Without this the
            // channel of the frame before it would stay in the expected text.
            if (r == kelvara::RxResult::Reset)
                reading.clear();
            // A call that finds no start of a frame prints nothing in the monitor either, so it
            // adds nothing here.
            if (r != kelvara::RxResult::NoStart)
                expected += QByteArray::fromStdString(std::string(kelvara::resultName(r))) + '\t' +
                            QByteArray::fromStdString(readingTexts(reading).channel) + '\t';
        }
        const Run dump = run("kelvara-dump", {path});
        QCOMPARE(dump.status, 0);
        QByteArray got;
        // Result and channel are taken from each line and put together in the same way as the
        // expected text, with a tab after each.
        for (const QByteArray& line : dump.out.split('\n')) {
            if (!line.isEmpty())
                got += line.split('\t').mid(0, 2).join('\t') + '\t';
        }
        // Compared by count first, so a missing frame is reported as a number and not as a
        // difference between two very long texts.
        QCOMPARE(got.count('\t'), expected.count('\t'));
        QCOMPARE(got, expected);
    }

    // The simulator's link: only a link to a terminal may be replaced, and
    // only its own link is removed at the end.
    void simLinkLeavesOtherFilesAlone_data()
    {
        // Status 2 is for a path that holds something of the user's. A link to a terminal that no
        // longer exists counts as left over from an earlier run and may be replaced.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("status");
        QTest::newRow("regular file") << u"file"_s << 2;
        QTest::newRow("folder") << u"folder"_s << 2;
        QTest::newRow("link to a file") << u"link"_s << 2;
        QTest::newRow("stale terminal link") << u"stale"_s << 0;
        QTest::newRow("nothing there") << u"none"_s << 0;
    }
    void simLinkLeavesOtherFilesAlone()
    {
        QFETCH(QString, kind);
        QFETCH(int, status);
        QTemporaryDir dir;
        const QString path = dir.filePath(u"ttyKELVARA"_s);
        const QString notes = dir.filePath(u"notes.txt"_s);
        QFile f(notes);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("keep me\n");
        f.close();
        if (kind == u"file"_s)
            QVERIFY(QFile::copy(notes, path));
        else if (kind == u"folder"_s)
            QVERIFY(QDir(dir.path()).mkdir(u"ttyKELVARA"_s));
        else if (kind == u"link"_s)
            QVERIFY(QFile::link(notes, path));
        else if (kind == u"stale"_s)
            QVERIFY(QFile::link(u"/dev/pts/999999"_s, path));
        const QFileInfo before(path);
        const Run r =
            run("kelvara-sim", {u"--link"_s, path, u"--count"_s, u"3"_s, u"--rate"_s, u"100"_s});
        QCOMPARE(r.status, status);
        const QFileInfo after(path);
        if (status == 2) {
            QVERIFY2(r.err.contains("not replaced"), r.err.constData());
            // exists() follows a link and is false when its target is missing, so the link itself
            // is asked about too.
            QCOMPARE(after.exists() || after.isSymLink(), true);
            QCOMPARE(after.isSymLink(), before.isSymLink());
            QCOMPARE(after.isDir(), before.isDir());
            // Both the copy and the linked file hold "keep me" and a line break, which is 8 bytes.
            // Another size would mean that the simulator had written to it.
            if (after.isFile())
                QCOMPARE(after.size(), qint64(8));
        } else {
            QVERIFY(!after.exists() && !after.isSymLink()); // its own link, removed
        }
        QCOMPARE(QFileInfo(notes).size(), qint64(8));
    }

    // Nobody reads the port: the fast simulator waits without spinning and
    // stops at once on a signal, removing its link; a slow one too.
    void simStopsPromptly_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("signal");
        QTest::newRow("fast, SIGTERM") << QStringList{u"--fast"_s} << int(SIGTERM);
        QTest::newRow("fast, SIGINT") << QStringList{u"--fast"_s} << int(SIGINT);
        QTest::newRow("fast, SIGHUP") << QStringList{u"--fast"_s} << int(SIGHUP);
        QTest::newRow("slow, SIGTERM") << QStringList{u"--rate"_s, u"0.01"_s} << int(SIGTERM);
        // Signal 0 stands for no signal: in this row the simulator ends by itself, one second
        // after it starts.
        QTest::newRow("slow, unplug")
            << QStringList{u"--rate"_s, u"0.01"_s, u"--unplug-after"_s, u"1"_s} << 0;
    }
    void simStopsPromptly()
    {
        QFETCH(QStringList, args);
        QFETCH(int, signal);
        QTemporaryDir dir;
        const QString link = dir.filePath(u"ttyKELVARA"_s);
        QProcess sim;
        QElapsedTimer running;
        running.start();
        sim.start(tool("kelvara-sim"), args + QStringList{u"--link"_s, link});
        QVERIFY(sim.waitForStarted(waitMs(30000)));
        // The simulator's first line of output is the sign that its link is in place. Looking for
        // the link before that would depend on timing.
        QTRY_VERIFY_WITH_TIMEOUT(sim.canReadLine(), waitMs(20000));
        QVERIFY(QFileInfo(link).isSymLink());
        // At the slow rate the next frame is 100 s away: stopping well before
        // it shows that the simulator does not wait for its next frame to stop.
        constexpr qint64 WellBeforeNextFrameMs = 30000;
        if (signal == 0) {
            // Unplugged after one second.
            QTRY_COMPARE_WITH_TIMEOUT(sim.state(), QProcess::NotRunning, WellBeforeNextFrameMs);
            QVERIFY2(running.elapsed() < WellBeforeNextFrameMs,
                     qPrintable(QString::number(running.elapsed())));
        } else {
            // Over a second with nobody reading, it waits rather than spins.
            const double cpuBefore = cpuSecondsOf(sim.processId());
            QTest::qWait(1000);
            const double cpu = cpuSecondsOf(sim.processId()) - cpuBefore;
            // Less than a quarter of a second of processor time in one second of waiting. The
            // check on `cpuBefore` makes sure that the first reading worked, as a negative one
            // would falsify the difference.
            QVERIFY2(cpuBefore >= 0 && cpu < 0.25, qPrintable(QString::number(cpu)));
            QElapsedTimer stopping;
            stopping.start();
            ::kill(pid_t(sim.processId()), signal);
            QTRY_COMPARE_WITH_TIMEOUT(sim.state(), QProcess::NotRunning, WellBeforeNextFrameMs);
            QVERIFY2(stopping.elapsed() < WellBeforeNextFrameMs,
                     qPrintable(QString::number(stopping.elapsed())));
        }
        // The signal must be handled and not merely end the process, which would count as a crash
        // and leave the link behind.
        QCOMPARE(sim.exitStatus(), QProcess::NormalExit);
        QCOMPARE(sim.exitCode(), 0);
        QVERIFY(!QFileInfo(link).isSymLink());
    }

    // Replay files are read as a stream: a file without lines is refused at
    // once; comment lines may be indented.
    void simReplayFile()
    {
        // /dev/zero has no line breaks, so its first line has no end. The simulator has to give up
        // on the length of a line instead of reading until its memory runs out.
        const Run endless = run("kelvara-sim", {u"--replay"_s, u"/dev/zero"_s, u"--stdout"_s});
        QCOMPARE(endless.status, 2);
        QVERIFY2(endless.err.contains("too long"), endless.err.constData());

        QTemporaryDir dir;
        const QString path = dir.filePath(u"frames.txt"_s);
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Two frames and three comment lines, two of them indented, one with spaces and one with a
        // tab. The second frame is indented as well and still counts.
        f.write("# recorded on the bench\n"
                "   # channel 3, then a clear\n"
                "0F FF 03 01 DC 05 00 8C 0A 00 0F FD\n"
                "\t# indented with a tab\n"
                "  0F FF 11 00 00 00 00 00 00 00 0F FD\n");
        f.close();
        // Three frames are asked for and the file holds two, so the replay starts again from the
        // top and the third is a copy of the first.
        const Run r =
            run("kelvara-sim", {u"--replay"_s, path, u"--stdout"_s, u"--count"_s, u"3"_s});
        QCOMPARE(r.status, 0);
        QCOMPARE(r.out.toHex(' '), QByteArray("0f ff 03 01 dc 05 00 8c 0a 00 0f fd "
                                              "0f ff 11 00 00 00 00 00 00 00 0f fd "
                                              "0f ff 03 01 dc 05 00 8c 0a 00 0f fd"));
    }

    void badUsage_data()
    {
        QTest::addColumn<QByteArray>("tool");
        QTest::addColumn<QStringList>("args");
        QTest::newRow("dump unknown option")
            << QByteArray("kelvara-dump") << QStringList{QStringLiteral("--bogus")};
        QTest::newRow("dump missing file")
            << QByteArray("kelvara-dump") << QStringList{QStringLiteral("/nonexistent/x")};
        QTest::newRow("dump two inputs")
            << QByteArray("kelvara-dump")
            << QStringList{QStringLiteral("--hex"), QStringLiteral("/dev/null"),
                           QStringLiteral("x")};
        QTest::newRow("sim unknown option")
            << QByteArray("kelvara-sim") << QStringList{QStringLiteral("--bogus")};
        QTest::newRow("sim bad unit") << QByteArray("kelvara-sim")
                                      << QStringList{QStringLiteral("--unit"), QStringLiteral("K")};
        QTest::newRow("sim bad chance")
            << QByteArray("kelvara-sim")
            << QStringList{QStringLiteral("--stray"), QStringLiteral("2")};
        QTest::newRow("sim fractional count")
            << QByteArray("kelvara-sim") << QStringList{u"--count"_s, u"0.5"_s};
        QTest::newRow("sim fractional clear-every")
            << QByteArray("kelvara-sim") << QStringList{u"--clear-every"_s, u"0.5"_s};
        QTest::newRow("sim fractional reset-every")
            << QByteArray("kelvara-sim") << QStringList{u"--reset-every"_s, u"2.5"_s};
        QTest::newRow("sim fractional seed")
            << QByteArray("kelvara-sim") << QStringList{u"--seed"_s, u"1.5"_s};
        QTest::newRow("sim missing replay")
            << QByteArray("kelvara-sim")
            << QStringList{QStringLiteral("--replay"), QStringLiteral("/nonexistent")};
    }
    void badUsage()
    {
        QFETCH(QByteArray, tool);
        QFETCH(QStringList, args);
        const Run r = run(tool.constData(), args);
        QCOMPARE(r.status, 2);
        QVERIFY(!r.err.isEmpty());
    }

    // A usage error is two lines: the program and the problem, then where
    // the help is; never the whole help.
    void usageErrorPointsAtHelp_data()
    {
        QTest::addColumn<QByteArray>("tool");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("problem");
        QTest::newRow("kelvara") << QByteArray("kelvara") << QStringList{u"--bogus"_s}
                                 << QByteArray("Unknown option 'bogus'.");
        QTest::newRow("logger") << QByteArray("kelvara-logger")
                                << QStringList{u"--port"_s, u"x"_s, u"--baud"_s, u"fast"_s}
                                << QByteArray("--baud takes a positive whole number");
        QTest::newRow("export") << QByteArray("kelvara-export") << QStringList{}
                                << QByteArray("give one recording");
        QTest::newRow("dump") << QByteArray("kelvara-dump") << QStringList{u"--baud"_s, u"x"_s}
                              << QByteArray("--baud takes a positive whole number");
    }
    void usageErrorPointsAtHelp()
    {
        QFETCH(QByteArray, tool);
        QFETCH(QStringList, args);
        QFETCH(QByteArray, problem);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(u"QT_QPA_PLATFORM"_s);
        env.remove(u"DISPLAY"_s);
        const Run r = run(tool.constData(), args, {}, env);
        QCOMPARE(r.status, 2);
        QVERIFY(r.out.isEmpty());
        // The whole error output is compared, so a help text or an extra warning after the two
        // lines would make the test fail.
        QCOMPARE(r.err, tool + ": " + problem + "\nTry '--help' for more information.\n");
    }

    // An interval the timer cannot hold is refused, not shortened.
    void loggerIntervalRange_data()
    {
        // The timer takes milliseconds in a 32-bit integer, which ends at 2147483647. 2147483 s
        // are 2147483000 ms and fit; 2147484 s are 2147484000 ms and do not. The last row would
        // overflow by far when multiplied.
        QTest::addColumn<QString>("interval");
        QTest::addColumn<int>("status");
        QTest::newRow("longest") << u"2147483"_s << 0;
        QTest::newRow("a second more") << u"2147484"_s << 2;
        QTest::newRow("largest whole number") << u"2147483647"_s << 2;
    }
    void loggerIntervalRange()
    {
        QFETCH(QString, interval);
        QFETCH(int, status);
        Simulator sim;
        QVERIFY(sim.start());
        QProcess logger;
        logger.start(tool("kelvara-logger"),
                     {u"--port"_s, sim.port, u"--no-record"_s, u"--interval"_s, interval});
        QVERIFY(logger.waitForStarted(waitMs(30000)));
        // An accepted interval leaves the logger running, so the test waits for its message and
        // then stops it. A refused one makes it end by itself.
        if (status == 0) {
            QByteArray said;
            QTRY_VERIFY_WITH_TIMEOUT(
                (said += logger.readAllStandardError()).contains("sampling every 2147483 s"),
                waitMs(20000));
            logger.terminate();
        }
        QVERIFY(logger.waitForFinished(waitMs(30000)));
        QCOMPARE(logger.exitStatus(), QProcess::NormalExit);
        QCOMPARE(logger.exitCode(), status);
        if (status == 2)
            QVERIFY(logger.readAllStandardError().startsWith(
                "kelvara-logger: --interval takes a whole number of seconds from 1 to 2147483\n"));
    }

    // A stop request (a service manager, Ctrl-C, a closed terminal) ends the
    // run as closing the window does: the recording closed, status 0, and
    // nothing left for the next start to ask about.
    void stopRequestClosesTheRecording_data()
    {
        QTest::addColumn<QByteArray>("tool");
        QTest::addColumn<int>("signal");
        QTest::newRow("window, SIGTERM") << QByteArray("kelvara") << int(SIGTERM);
        QTest::newRow("window, SIGINT") << QByteArray("kelvara") << int(SIGINT);
        QTest::newRow("window, SIGHUP") << QByteArray("kelvara") << int(SIGHUP);
        QTest::newRow("logger, SIGINT") << QByteArray("kelvara-logger") << int(SIGINT);
        QTest::newRow("logger, SIGHUP") << QByteArray("kelvara-logger") << int(SIGHUP);
    }
    void stopRequestClosesTheRecording()
    {
        QFETCH(QByteArray, tool);
        QFETCH(int, signal);
        Simulator sim;
        QVERIFY(sim.start());
        QTemporaryDir dir;
        const QString recording = dir.filePath(u"run.kelvara"_s);
        QStringList args{u"--port"_s, sim.port, u"--record"_s, recording};
        // The window opens the port at the start only when told to, while the logger does so by
        // itself.
        if (tool == "kelvara")
            args << u"--connect"_s;
        QProcess program;
        program.setProcessEnvironment(isolated(dir));
        // The leading "::" is needed: the fetched variable `tool` hides the function that finds
        // the program.
        program.start(::tool(tool.constData()), args);
        QVERIFY(program.waitForStarted(waitMs(30000)));
        // The signal is sent after two samples are in the file, so there is a run that can be
        // ended.
        QTRY_VERIFY_WITH_TIMEOUT(samplesIn(recording) >= 2, waitMs(15000));
        ::kill(pid_t(program.processId()), signal);
        QVERIFY(program.waitForFinished(waitMs(30000)));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        checkClosed(recording, 2);
    }

    // `kelvara-logger --csv - | head`: the reader's end is the end of the
    // run, said once; the samples taken stay recorded.
    void loggerEndsWithCsvReader()
    {
        Simulator sim;
        QVERIFY(sim.start());
        QTemporaryDir dir;
        const QString recording = dir.filePath(u"run.kelvara"_s);
        const QString status = dir.filePath(u"status"_s);
        QProcess shell;
        shell.setProcessEnvironment(isolated(dir));
        // The status of a pipeline is that of its last command, which is `head`. The logger's own
        // is therefore written to a file inside the braces. The first argument names that file,
        // and after the shift the rest are the command to run.
        shell.start(u"/bin/sh"_s,
                    {u"-c"_s, u"status=$1; shift; { \"$@\"; echo $? >\"$status\"; } | head -n 3"_s,
                     u"sh"_s, status, tool("kelvara-logger"), u"--port"_s, sim.port, u"--record"_s,
                     recording, u"--csv"_s, u"-"_s});
        QVERIFY(shell.waitForFinished(waitMs(30000)));
        QCOMPARE(shell.readAllStandardOutput().count('\n'), 3); // the header and two samples
        const QByteArray err = shell.readAllStandardError();
        QCOMPARE(err.count("kelvara-logger: stopped: the reader of the CSV lines has gone\n"), 1);
        QCOMPARE(readAll(status), QByteArray("0\n"));
        checkClosed(recording, 2);
    }

    // --csv never waits without a word: a fifo nobody reads is refused at
    // once; one that is read gets the lines.
    void loggerCsvTarget_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("err");
        QTest::newRow("fifo nobody reads")
            << u"fifo"_s << 2
            << QByteArray("kelvara-logger: cannot write @: no program reads the fifo\n");
        // The text after the colon is the system's own reason, so the row gives the beginning and
        // the test compares no further.
        QTest::newRow("folder") << u"folder"_s << 2
                                << QByteArray("kelvara-logger: cannot write @: ");
        QTest::newRow("fifo with a reader") << u"read fifo"_s << 0 << QByteArray();
    }
    void loggerCsvTarget()
    {
        QFETCH(QString, kind);
        QFETCH(int, status);
        QFETCH(QByteArray, err);
        Simulator sim;
        QVERIFY(sim.start());
        QTemporaryDir dir;
        QString target = dir.filePath(u"lines"_s);
        if (kind == u"folder"_s)
            QVERIFY(QDir(dir.path()).mkdir(u"lines"_s));
        else
            QCOMPARE(::mkfifo(QFile::encodeName(target).constData(), 0600), 0);
        QFile reader;
        if (kind == u"read fifo"_s) {
            // With O_NONBLOCK the reading end opens at once although nobody writes yet. It has to
            // be open before the logger starts, or the logger would find a fifo without a reader
            // and refuse it.
            const int fd = ::open(QFile::encodeName(target).constData(), O_RDONLY | O_NONBLOCK);
            QVERIFY(fd >= 0);
            // The file object takes over the descriptor and closes it when the test ends.
            QVERIFY(reader.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle));
        }
        QProcess logger;
        logger.setProcessEnvironment(isolated(dir));
        const QString recording = dir.filePath(u"run.kelvara"_s);
        logger.start(tool("kelvara-logger"),
                     {u"--port"_s, sim.port, u"--record"_s, recording, u"--csv"_s, target});
        QVERIFY(logger.waitForStarted(waitMs(30000)));
        if (status == 0) {
            QByteArray lines;
            QTRY_VERIFY_WITH_TIMEOUT((lines += reader.readAll()).count('\n') >= 2, waitMs(10000));
            QVERIFY(lines.startsWith("time,channel,"));
            logger.terminate();
        }
        QVERIFY(logger.waitForFinished(waitMs(30000)));
        QCOMPARE(logger.exitStatus(), QProcess::NormalExit);
        QCOMPARE(logger.exitCode(), status);
        if (status == 2) {
            const QByteArray said = logger.readAllStandardError();
            QVERIFY2(said.startsWith(err.replace("@", QFile::encodeName(target))),
                     said.constData());
            // Refused before anything was recorded: no run left behind.
            QVERIFY(!QFileInfo::exists(recording));
        }
    }

    // Under a file size limit a refused write is reported like a full disk;
    // no program is ended by the system's signal for it, whatever it writes
    // first (the port's lock, a recording, an output file).
    void fileSizeLimitIsReported_data()
    {
        // "@port", "@rec", "@run" and "@frames" stand for names that exist only once the test
        // runs. A limit of 0 means that no regular file can grow by a single byte.
        QTest::addColumn<QByteArray>("tool");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("limit");
        QTest::addColumn<QString>("err"); // a pattern for what it says
        QTest::addColumn<int>("status");  // -1: runs on until stopped
        QTest::newRow("logger, not even the port's lock")
            << QByteArray("kelvara-logger")
            << QStringList{u"--port"_s, u"@port"_s, u"--record"_s, u"@rec"_s} << 0
            << u"^kelvara-logger: "_s << 2;
        // 96 KiB are enough to create the recording but not to go on with it. The logger has to
        // say that it holds the samples back and keep running, hence -1.
        QTest::newRow("logger, the recording runs out of room")
            << QByteArray("kelvara-logger")
            << QStringList{u"--port"_s, u"@port"_s, u"--record"_s, u"@rec"_s} << 96 * 1024
            << u"kelvara-logger: recording held: "_s << -1;
        // The empty pattern matches anything, so this row asks for nothing in the output. What
        // counts is that the window is still running and then ends with status 0.
        QTest::newRow("window, not even the port's lock")
            << QByteArray("kelvara")
            << QStringList{u"--port"_s, u"@port"_s, u"--no-record"_s, u"--connect"_s} << 0
            << QString() << -1;
        // A line for one sample has about 49 bytes, so 1000 of them come to some 49000, more than
        // the 40960 allowed.
        QTest::newRow("export") << QByteArray("kelvara-export") << QStringList{u"@run"_s}
                                << 40 * 1024 << u"^kelvara-export: "_s << 1;
        QTest::newRow("dump") << QByteArray("kelvara-dump") << QStringList{u"@frames"_s} << 0
                              << u"^kelvara-dump: cannot write the output"_s << 1;
        QTest::newRow("sim") << QByteArray("kelvara-sim")
                             << QStringList{u"--stdout"_s, u"--count"_s, u"10"_s} << 0
                             << u"^kelvara-sim: cannot write the output"_s << 1;
    }
    void fileSizeLimitIsReported()
    {
        QFETCH(QByteArray, tool);
        QFETCH(QStringList, args);
        QFETCH(int, limit);
        QFETCH(QString, err);
        QFETCH(int, status);
        Simulator sim;
        QVERIFY(sim.start());
        QTemporaryDir dir;
        const QString run = dir.filePath(u"run.kelvara"_s);
        {
            kelvara::RecordingFile file;
            QCOMPARE(file.open(run), kelvara::RecordingFile::OpenResult::Opened);
            QVERIFY(file.beginRun({}));
            // More CSV than the export may write.
            std::vector<kelvara::Sample> samples;
            const QDateTime start = QDateTime::currentDateTime();
            for (int i = 0; i < 1000; ++i)
                samples.push_back({start.addSecs(i), 3, kelvara::ThermocoupleType::K,
                                   kelvara::LoHi::Hi, 130, 134.5, kelvara::Unit::Celsius, 0});
            QVERIFY(file.appendAll(samples));
            QVERIFY(file.endRun());
        }
        const QString frames = dir.filePath(u"frames.bin"_s);
        QFile f(frames);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QVERIFY(f.write(QByteArray::fromStdString(kelvara::CelsiusFrame(3, 25.0))) == 12);
        f.close();
        args.replaceInStrings(u"@port"_s, sim.port)
            .replaceInStrings(u"@rec"_s, dir.filePath(u"limited.kelvara"_s))
            .replaceInStrings(u"@run"_s, run)
            .replaceInStrings(u"@frames"_s, frames);

        QProcess program;
        program.setProcessEnvironment(isolated(dir));
        // The limit applies to regular files, so the output goes to one. The error output stays a
        // pipe, and the messages get through whatever the limit is.
        program.setStandardOutputFile(dir.filePath(u"out"_s));
        // This runs in the new process before the program starts, so the limit binds the program
        // and not the test, which still has files to write.
        program.setChildProcessModifier([limit] {
            const rlimit r{rlim_t(limit), rlim_t(limit)};
            ::setrlimit(RLIMIT_FSIZE, &r);
        });
        program.start(::tool(tool.constData()), args);
        QVERIFY(program.waitForStarted(waitMs(30000)));
        // With the multiline option "^" matches at the start of each line and not just of the
        // whole text, so other messages may come first.
        const QRegularExpression said(err, QRegularExpression::MultilineOption);
        QByteArray errors;
        if (status == -1) {
            // Still there after the write, and ends as asked.
            QTest::qWait(1500);
            // The output is gathered over several polls and the pattern is tried on all of it, as
            // a message may arrive in pieces.
            QTRY_VERIFY_WITH_TIMEOUT((errors += program.readAllStandardError(),
                                      said.match(QString::fromLocal8Bit(errors)).hasMatch()),
                                     waitMs(10000));
            QCOMPARE(program.state(), QProcess::Running);
            program.terminate();
        }
        QVERIFY(program.waitForFinished(waitMs(30000)));
        errors += program.readAllStandardError();
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        // A program that ran on and was asked to stop has to end with 0, even though its writes
        // were refused.
        QCOMPARE(program.exitCode(), status == -1 ? 0 : status);
        QVERIFY2(said.match(QString::fromLocal8Bit(errors)).hasMatch(), errors.constData());
    }

    // Settings live in the organisation's folder; those kept where they once
    // were are taken over once, while there are none there. Recordings stay
    // where they always were.
    void settingsFolder_data()
    {
        QTest::addColumn<bool>("ownSettings");
        QTest::newRow("earlier settings only") << false;
        QTest::newRow("own settings already") << true;
    }
    void settingsFolder()
    {
        QFETCH(bool, ownSettings);
        QTemporaryDir dir;
        const QString config = dir.filePath(u"config"_s);
        const QString settingsFile = config + u"/Kelvara/kelvara.conf"_s;
        {
            // The settings are written to the earlier place when this object goes at the end of
            // the block, before the program starts. They say reconnect = false, the opposite of
            // the own settings below, so the value found later tells where it came from.
            QSettings earlier(config + u"/Unknown Organization/Kelvara.conf"_s,
                              QSettings::IniFormat);
            earlier.setValue(u"reconnect"_s, false);
            earlier.setValue(u"publish/station"_s, u"lab-3"_s);
        }
        if (ownSettings) {
            QSettings own(settingsFile, QSettings::IniFormat);
            own.setValue(u"reconnect"_s, true);
        }
        QProcess program;
        program.setProcessEnvironment(isolated(dir));
        program.start(tool("kelvara"), {});
        QVERIFY(program.waitForStarted(waitMs(30000)));
        const QString recordings = dir.filePath(u"data/Kelvara/recordings"_s);
        // The recording appears once the program is running, so this is the sign that the start is
        // over. Asked to stop earlier, it might not have reached its settings.
        QTRY_COMPARE_WITH_TIMEOUT(QDir(recordings).entryList({u"*.kelvara"_s}).size(), 1,
                                  waitMs(10000));
        program.terminate();
        QVERIFY(program.waitForFinished(waitMs(30000)));
        QCOMPARE(program.exitCode(), 0);
        const QSettings settings(settingsFile, QSettings::IniFormat);
        // Without settings of its own the program must have taken over false from the earlier
        // place, and with them it must have kept true. Both cases come down to the value of
        // `ownSettings`.
        QCOMPARE(settings.value(u"reconnect"_s).toBool(), ownSettings);
        // Settings are taken over as a whole or not at all: where there were own ones, the earlier
        // station name must not have been added to them.
        QCOMPARE(settings.value(u"publish/station"_s).toString(),
                 ownSettings ? QString() : u"lab-3"_s);
        // No port was given, so the recording may hold no samples; it still has to be closed
        // properly.
        checkClosed(recordings + u'/' + QDir(recordings).entryList({u"*.kelvara"_s}).first(), 0);
    }

private:
    std::unique_ptr<QTemporaryDir> m_fifoDir; // for publishingBadUse
};

// The tests run programs and show no window themselves, so a core application without a display is
// enough here, even where the programs started need a platform.
QTEST_GUILESS_MAIN(TestTools)
#include "tst_tools.moc"
