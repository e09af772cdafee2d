// The result file, from the writer and from "SaveResult" in the window.
#include "core/alarms.h"
#include "core/channelconfig.h"
#include "core/history.h"
#include "export/csvfile.h"
#include "export/resultfile.h"
#include "file_helpers.h"
#include "process_stats.h"
#include "recording/recordedhistory.h"
#include "recording/recording.h"
#include "sql_helpers.h"
#include "tool_helpers.h"
#include "waits.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>
#include <QUrl>

#include <cerrno>
#include <clocale>
#include <cstring>
#include <limits>
#include <optional>
#include <tuple>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace kelvara;
using namespace Qt::StringLiterals;

namespace {

// WriteOnly empties an existing file before the bytes go in, and f closes the file when it goes
// out of scope, so a caller can read it back at once. QVERIFY returns from this helper alone:
// after a failed open the test is marked as failed, but its caller runs on.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// The local time zone as a TZ rule while it lives.
class LocalZone
{
public:
    // TZ belongs to the whole process, so the rule holds for other code as well until the object
    // ends. Give the object a name in the test's scope: a temporary would put the old zone back at
    // the end of its own statement, before a time is converted.
    explicit LocalZone(const char* rule) : m_old(qgetenv("TZ")) { qputenv("TZ", rule); }
    ~LocalZone()
    {
        // A null array means that TZ was not set at all, unlike a TZ set to an empty text. The
        // first has to be unset again and the second set again, which isEmpty() could not tell
        // apart.
        if (m_old.isNull())
            qunsetenv("TZ");
        else
            qputenv("TZ", m_old);
    }
    // Not copyable, because the end of a copy would put the old zone back while the original is
    // still in use.
    LocalZone(const LocalZone&) = delete;
    LocalZone& operator=(const LocalZone&) = delete;

private:
    QByteArray m_old;
};

// What a finished kelvara-export left behind, with standard output and standard error kept apart
// so that tests can compare the data byte for byte and the warnings on their own.
struct ExportRun
{
    // -1 stays when the program did not start or did not finish in time, and -2 means that it
    // crashed. Both lie outside the exit codes 0 and 2 that tests compare with, so neither can
    // pass for a result.
    int status = -1;
    QByteArray out, err;
};

// kelvara-export with `args`, in the C locale unless `env` says otherwise.
ExportRun runExport(const QStringList& args,
                    QProcessEnvironment env = QProcessEnvironment::systemEnvironment())
{
    // LC_ALL overrides LANG and the other LC_ variables, so setting this one is enough. A value
    // already in the environment is kept, the test runner's own included; tests about locales
    // insert theirs before the call.
    if (!env.contains(u"LC_ALL"_s))
        env.insert(u"LC_ALL"_s, u"C"_s);
    QProcess p;
    p.setProcessEnvironment(env);
    // The arguments go to the program as a list without a shell, so paths, quotes and commas in
    // them need no escaping.
    p.start(tool("kelvara-export"), args);
    ExportRun r;
    // While it waits, QProcess takes in what the program prints, so output larger than the pipe
    // does not hold the program up. On a timeout the early return destroys p, which kills the
    // process, and r goes back with status -1 and no output.
    if (!p.waitForFinished(waitMs(60000)))
        return r;
    // The exit code means something after a normal exit only, hence the -2 for a crash.
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

// A recording of `count` samples of channel 2, one a second from `start`.
bool writeSamples(const QString& path, const QDateTime& start, int count)
{
    // The first step that fails ends the work with false, and the file is closed when this object
    // goes out of scope, before the caller starts kelvara-export on it.
    RecordingFile file;
    if (file.open(path) != RecordingFile::OpenResult::Opened || !file.beginRun({}))
        return false;
    // The temperatures run 20, 21, ... 26 and start again, so 700 samples hold each of the seven
    // values exactly 100 times, and seven in a row hold each once. The figures that statsCsv
    // expects depend on this cycle and on the step of one second.
    std::vector<Sample> samples;
    for (int i = 0; i < count; ++i)
        samples.push_back({start.addSecs(i), 2, ThermocoupleType::K, LoHi::Hi, 130, 20.0 + i % 7,
                           Unit::Celsius, 0});
    // endRun() is reached only when the samples were written, so true means a complete and ended
    // run.
    return file.appendAll(samples) && file.endRun();
}

// A run of channels 3 (Celsius) and 7 (Fahrenheit), its values corrected as
// the station corrects them where `live` is given, which the run then
// started with; `renamed`, where given, is in force from its fourth tick.
bool writeChannelRun(const QString& path, const std::optional<ChannelConfig>& live,
                     const std::optional<ChannelConfig>& renamed = std::nullopt)
{
    RecordingFile file;
    if (file.open(path) != RecordingFile::OpenResult::Opened || !file.beginRun({}))
        return false;
    // A fixed offset of one hour, so the exported times end in +01:00 whatever zone the machine is
    // in.
    const QDateTime t0(QDate(2026, 12, 15), QTime(8, 0), QTimeZone(3600));
    AuditEvent started;
    // Half a second before the first sample, so the settings this event carries are in force when
    // that sample is taken.
    started.time = t0.addMSecs(-500);
    started.kind = AuditEvent::Kind::RunStarted;
    // Without a configuration the event has no settings, and the run counts as recorded without
    // corrections and names. With one, the channels' JSON becomes the value of "channels" in an
    // outer object, put together as text here.
    if (live)
        started.newValue =
            u"{\"channels\":"_s + QString::fromUtf8(channelConfigToJson(*live, true)) + u'}';
    if (!file.appendAudit(started))
        return false;
    // What the thermometer sends, in Celsius. With the points of certificates(), -12.3 lies below
    // the first and 250.0 above the last, 0.0 and 100.0 are on points and the others lie between
    // two, so correction is covered inside the table and beyond both ends.
    const double values[] = {-12.3, 0.0, 20.5, 49.9, 100.0, 150.7, 250.0};
    std::vector<Sample> samples;
    for (int i = 0; i < 7; ++i) {
        // The change of settings falls between the third tick, at 2 s, and the fourth, at 3 s: its
        // time is 3000 - 500 = 2500 ms after the first. The samples up to then are written first,
        // so the file holds samples and event in the order in which they happened.
        if (i == 3 && renamed) {
            if (!file.appendAll(samples))
                return false;
            // Without this the last appendAll() would write the first three ticks a second time.
            samples.clear();
            // The old value of the change has to match what the run started with; a run without a
            // configuration counts as having the default one.
            const QString before =
                QString::fromUtf8(channelConfigToJson(live.value_or(ChannelConfig{}), true));
            if (!file.appendAudit(
                    settingChange(t0.addMSecs(i * 1000 - 500), u"channels"_s, before,
                                  QString::fromUtf8(channelConfigToJson(*renamed, true)))))
                return false;
        }
        // Both channels measure the same temperature in their own unit: 100.0 on channel 3 is
        // 100.0 * 9 / 5 + 32 = 212 on channel 7. Results for the two can thus be compared by hand.
        for (const auto& [channel, unit, value] :
             {std::tuple{3, Unit::Celsius, values[i]},
              std::tuple{7, Unit::Fahrenheit, values[i] * 9 / 5 + 32}}) {
            Sample sample{t0.addSecs(i), channel, ThermocoupleType::K, LoHi::Lo, 0, value, unit, 0};
            // The correction follows the configuration in force at the tick, so from the fourth
            // tick it is the changed one. Without live the values stay as sent, even when renamed
            // is given.
            if (live)
                calibrate(sample, i >= 3 && renamed ? *renamed : *live);
            samples.push_back(sample);
        }
    }
    return file.appendAll(samples) && file.endRun();
}

// Channel 3 by a table of points in Celsius, channel 7 (which reads in
// Fahrenheit) by an offset in Celsius.
ChannelConfig certificates()
{
    // In each pair the first number is the value as sent and the second the corrected one: 100
    // becomes 99.4, which recalibrationEqualsLive looks for in the CSV.
    ChannelConfig config;
    config.channel(3).calibration.points = {{0, 0.3}, {100, 99.4}, {200, 201.2}};
    // The offset is a difference, not a temperature, so in Fahrenheit it is -0.45 * 9 / 5 = -0.81,
    // without the 32.
    config.channel(7).calibration.offset = -0.45;
    return config;
}

// Returns the file's path, ready for a command line, or an empty string when the file could not be
// opened or took fewer bytes than given. Callers check for the empty string before they run the
// program.
QString writeJson(const QTemporaryDir& dir, const char* name, const ChannelConfig& config)
{
    const QString path = dir.filePath(QString::fromLatin1(name));
    QFile f(path);
    const QByteArray json = channelConfigToJson(config);
    return f.open(QIODevice::WriteOnly) && f.write(json) == json.size() ? path : QString();
}

// Three ticks of a run sampled every channel, at +05:30 with milliseconds:
// all ten channels; channels 2, 5 (its value hidden by its status) and 9
// (no value); channel 7 alone.
bool writeTicks(const QString& path)
{
    RecordingFile file;
    if (file.open(path) != RecordingFile::OpenResult::Opened || !file.beginRun({}))
        return false;
    // 19800 seconds are 5 h 30 min. The 250 ms are there to show whether an export keeps or drops
    // milliseconds, and the ticks that follow keep them because they are whole seconds later.
    const QDateTime t0(QDate(2026, 12, 19), QTime(22, 33, 55, 250), QTimeZone(19800));
    // Only the time, the channel, the value and the status differ between the samples; a status of
    // 0 is the default, and a missing value is passed as nullopt.
    const auto sample = [](const QDateTime& t, int channel, std::optional<double> value,
                           int status = 0) {
        return Sample{t,   channel, ThermocoupleType::K, LoHi::Lo,
                      100, value,   Unit::Celsius,       std::uint8_t(status)};
    };
    // The first tick gives channel n the value 20.0 + n, so channel 1 has 21 and channel 10 has
    // 30. As all ten differ, a value in the wrong column shows at once.
    std::vector<Sample> samples;
    for (int channel = 1; channel <= ChannelCount; ++channel)
        samples.push_back(sample(t0, channel, 20.0 + channel));
    const QDateTime t1 = t0.addSecs(1);
    samples.push_back(sample(t1, 2, 21.5));
    // This sample has a value, 99.0, but also a status of 3, and the wide export must leave its
    // cell empty. The next one has no value at all. Together they cover both ways in which a
    // channel was sampled and still shows nothing.
    samples.push_back(sample(t1, 5, 99.0, 3));
    samples.push_back(sample(t1, 9, std::nullopt));
    samples.push_back(sample(t0.addSecs(2), 7, -5.5));
    return file.appendAll(samples) && file.endRun();
}

// A Python that has pandas; empty when there is none.
QString pythonWithPandas()
{
    // The python3 found first on the PATH may be one without pandas while the system's own has it,
    // so both are tried. findExecutable() gives an empty string when it finds none, which the loop
    // skips.
    QStringList candidates{QStandardPaths::findExecutable(u"python3"_s), u"/usr/bin/python3"_s};
    for (const QString& python : candidates) {
        if (python.isEmpty() || !QFileInfo(python).isExecutable())
            continue;
        QProcess p;
        p.start(python, {u"-c"_s, u"import pandas"_s});
        // A Python that cannot import pandas ends with a code other than 0. One that hangs or
        // crashes is passed over as well, and the next candidate is tried.
        if (p.waitForFinished(waitMs(60000)) && p.exitStatus() == QProcess::NormalExit &&
            p.exitCode() == 0)
            return python;
    }
    return {};
}

// Runs statements on the file as another program would; false if one fails.
bool execSql(const QString& path, const QStringList& statements)
{
    // The connection has a name of its own, so it does not replace the default connection or one
    // that other helpers use.
    const QString name = u"other"_s;
    bool done = true;
    {
        // The database and the query live in an inner block because removeDatabase() needs the
        // connection to be out of use: both have to be destroyed before it is called below.
        QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, name);
        db.setDatabaseName(path);
        done = db.open();
        QSqlQuery q(db);
        // After the first failure the later statements are not run. No transaction encloses them,
        // so those that succeeded before it stay in the file.
        for (const QString& sql : statements)
            done = done && q.exec(sql);
    }
    QSqlDatabase::removeDatabase(name);
    return done;
}

// A recording with one valid moment of each kind, a second apart from
// 2026-12-15T08:00:00Z: lost, found, an alarm's transition, a run of its
// action.
bool writeEvents(const QString& path)
{
    RecordingFile file;
    if (file.open(path) != RecordingFile::OpenResult::Opened || !file.beginRun({}))
        return false;
    // The times are in UTC and each moment has its own second, so the order in the export follows
    // from the times alone.
    const QDateTime t(QDate(2026, 12, 15), QTime(8, 0), QTimeZone::utc());
    // This leaves two rows in the event table, lost and found, and two in alarm_event, the
    // transition and the action's run. Tests that add rows by SQL depend on these numbers: their
    // first new row is row 3 in either table.
    return file.appendEvent(u"lost"_s, t) && file.appendEvent(u"found"_s, t.addSecs(1)) &&
           file.appendAlarm({t.addSecs(2), 3, AlarmKind::High, AlarmState::ActiveUnacknowledged,
                             AlarmState::Normal, AlarmSeverity::High, 134.5, 130, Unit::Celsius}) &&
           file.appendActionResult(
               {t.addSecs(3), 3, AlarmKind::High, AlarmActionResult::Outcome::Exited, 2}) &&
           file.endRun();
}

// `count` moments by SQL, as fast as SQLite writes them: every other one a
// lost or found, the others alarms' transitions and runs of their action.
bool addManyEvents(const QString& path, int count)
{
    // Needs a file in which run 1 exists, as writeEvents() leaves it. Both statements count i from
    // 0 to count / 2 - 1, so a count of 100,000 adds 50,000 rows to each table. The alarms' times
    // lie 1000 ms after those of the events and both step by 2000 ms, so the two tables alternate
    // second by second. In alarm_event an even i gives a transition and an odd one an action's
    // run; a CASE without ELSE leaves the other kind's columns NULL.
    return execSql(
        path,
        {u"WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
         "INSERT INTO event (run_id, utc_ms, kind) SELECT 1, 1765000000000 + i * 2000, "
         "CASE i % 2 WHEN 0 THEN 'lost' ELSE 'found' END FROM n"_s.arg(count / 2 - 1),
         u"WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
         "INSERT INTO alarm_event (run_id, utc_ms, utc_offset_s, channel, kind, state, previous, "
         "severity, value, limit_value, unit, outcome, exit_code) SELECT 1, "
         "1765000001000 + i * 2000, 3600, 1 + i % 10, 'high', "
         "CASE i % 2 WHEN 0 THEN 'active_unacknowledged' END, "
         "CASE i % 2 WHEN 0 THEN 'normal' END, CASE i % 2 WHEN 0 THEN 'high' END, "
         "CASE i % 2 WHEN 0 THEN 134.5 END, CASE i % 2 WHEN 0 THEN 130 END, "
         "CASE i % 2 WHEN 0 THEN 'C' END, CASE i % 2 WHEN 1 THEN 'exited' END, "
         "CASE i % 2 WHEN 1 THEN 0 END FROM n"_s.arg(count / 2 - 1)});
}

} // namespace

// Part of these tests call the writers directly, most of them with the shared model, which init()
// refills before each test function and each of its data rows. The others make a recording with
// the helpers above, run kelvara-export on it and compare its output, messages and exit status.
// Files go to a temporary folder that each test makes for itself, so no test needs what another
// one left.
class TestExport : public QObject
{
    Q_OBJECT
    HistoryModel model;

private Q_SLOTS:
    // A certificate applied afterwards to the values the thermometer sent
    // gives the CSV its being in force would have given; re-applied to a run
    // it was in force for, the same CSV; and an empty one gives the values
    // as sent.
    void recalibrationEqualsLive()
    {
        // Two recordings of the same readings: one corrected while it was recorded, with the
        // certificate in its start event, and one with the values as sent and no settings.
        QTemporaryDir dir;
        const QString live = dir.filePath(u"live.kelvara"_s);
        const QString plain = dir.filePath(u"plain.kelvara"_s);
        QVERIFY(writeChannelRun(live, certificates()));
        QVERIFY(writeChannelRun(plain, std::nullopt));
        const QString certificate = writeJson(dir, "certificate.json", certificates());
        const QString none = writeJson(dir, "none.json", ChannelConfig{});
        QVERIFY(!certificate.isEmpty() && !none.isEmpty());

        // The export of the corrected run, without further options, is the reference for the
        // comparisons below.
        const ExportRun corrected = runExport({live});
        QCOMPARE(corrected.status, 0);
        const ExportRun uncorrected = runExport({plain});
        // If both exports were equal, the comparisons below would hold even for an option that
        // does nothing.
        QVERIFY(corrected.out != uncorrected.out);
        // The fifth tick, sent as 100.0, is on a point of the table and comes out as 99.4. The
        // line ends in a comma because the name column is there but the channel has no name.
        QVERIFY2(corrected.out.contains("2026-12-15T08:00:04+01:00,3,K,Lo,0,99.4,C,0,\r\n"),
                 corrected.out.constData());
        // The second case shows that a certificate is applied to the value as sent and not on top
        // of an earlier correction: 100.0 gives 99.4 again. The third takes the correction back,
        // and the last does the same as the first for the wide layout.
        for (const auto& [args, expected] :
             {std::pair{QStringList{plain, u"--calibration"_s, certificate}, corrected.out},
              std::pair{QStringList{live, u"--calibration"_s, certificate}, corrected.out},
              std::pair{QStringList{live, u"--calibration"_s, none}, uncorrected.out},
              std::pair{QStringList{plain, u"--wide"_s, u"--calibration"_s, certificate},
                        runExport({live, u"--wide"_s}).out}}) {
            const ExportRun r = runExport(args);
            QCOMPARE(r.status, 0);
            QCOMPARE(r.out, expected);
        }
        // A list of events has no values to correct, and a certificate that cannot be read must
        // not lead to an export without it. Both are refused with status 2.
        QCOMPARE(runExport({plain, u"--events"_s, u"--calibration"_s, certificate}).status, 2);
        QCOMPARE(runExport({plain, u"--calibration"_s, dir.filePath(u"missing.json"_s)}).status, 2);
    }

    // Each line names its channel as it was named when the sample was
    // taken: from the run's start, then from a change of the settings; a
    // run without names leaves the column empty.
    void csvNamesInForce()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"named.kelvara"_s);
        ChannelConfig first;
        first.channel(3).name = u"oven inlet"_s;
        ChannelConfig second;
        second.channel(3).name = u"oven outlet"_s;
        second.channel(7).name = u"door, left"_s;
        // The first three samples are taken under the first names and the other four under the
        // second; see writeChannelRun for the moment of the change.
        QVERIFY(writeChannelRun(path, first, second));
        const ExportRun r = runExport({path, u"--channel"_s, u"3"_s});
        QCOMPARE(r.status, 0);
        // Splitting at the line feed leaves the carriage return at the end of each line, so the
        // expected texts below end in \r.
        const QList<QByteArray> lines = r.out.split('\n');
        QCOMPARE(lines[0], "time,channel,type,lo_hi,set_point,temperature,unit,status,name\r");
        QVERIFY2(lines[3].endsWith(",oven inlet\r"), lines[3].constData());
        QVERIFY2(lines[4].endsWith(",oven outlet\r"), lines[4].constData());
        const ExportRun seven = runExport({path, u"--channel"_s, u"7"_s});
        // Channel 7 has no name at the start: after the status 0 comes an empty field. Its later
        // name holds a comma and is therefore quoted.
        QVERIFY2(seven.out.split('\n')[3].endsWith(",0,\r"), seven.out.constData());
        QVERIFY2(seven.out.split('\n')[4].endsWith(",\"door, left\"\r"), seven.out.constData());
    }

    void init()
    {
        // The model is destroyed and built again in the same place, so each test starts without
        // rows from the one before. Nothing may come between these two lines: the destructor of
        // the test object destroys the model once more and needs a live one there.
        model.~HistoryModel();
        new (&model) HistoryModel;
        model.addRecord({"10:00:01", "K", "Hi", "100", "98.4", Unit::Celsius});
        model.addRecord({"10:00:02", "J", "Lo", "0", "72.3", Unit::Fahrenheit});
        // No set point, no temperature and no unit: the record for the empty fields that
        // fixtureBytes() checks.
        model.addRecord({"10:00:03", "T", "Lo", "", "", std::nullopt});
    }

    // Byte for byte: oldest first, four spaces, Big5 symbols, CR LF after
    // every line; an empty unit leaves four spaces at the end.
    void fixtureBytes()
    {
        // In the third line twelve spaces follow "Lo": the separator of four stands before the set
        // point, the temperature and the unit, and each of these is empty. The bytes A2 4A and A2
        // 4B are the Big5 characters for degrees Celsius and degrees Fahrenheit.
        const QByteArray expected = "10:00:01    K    Hi    100    98.4    \xA2\x4A\r\n"
                                    "10:00:02    J    Lo    0    72.3    \xA2\x4B\r\n"
                                    "10:00:03    T    Lo            \r\n";
        QCOMPARE(resultFileContent(model), expected);
        QTemporaryDir dir;
        const QString path = dir.filePath(u"result.txt"_s);
        // The saved file is read back as bytes as well, so a change of line ends or of the
        // encoding on the way to the disk would show.
        QCOMPARE(writeResultFile(path, model), SaveStatus::Saved);
        QCOMPARE(readAll(path), expected);
    }

    // CSV with dates: a run across midnight in a zone with summer time, under
    // a decimal-comma locale; byte for byte.
    void csvBytes()
    {
        const QByteArray oldZone = qgetenv("TZ");
        qputenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
        // With a null pointer setlocale() only reports the current locale. The text belongs to the
        // C library and a later call may overwrite it, so the next line copies it before the
        // locale is changed.
        const char* oldLocale = std::setlocale(LC_ALL, nullptr);
        const std::string savedLocale = oldLocale ? oldLocale : "C";
        // The C library's locale and Qt's default are separate, and code may format numbers by
        // either, so both are set to one that writes 134,5 for 134.5.
        std::setlocale(LC_ALL, "fi_FI.UTF-8");
        QLocale::setDefault(QLocale(QLocale::Finnish, QLocale::Finland));

        HistoryModel table;
        // A QDateTime without a zone is local time, so the rule in TZ must already be in force
        // when this is called.
        const auto at = [](int month, int day, QTime time) {
            return QDateTime(QDate(2026, month, day), time);
        };
        table.addRecord({"23:59:59", "K", "Hi", "130", "134.5", Unit::Celsius},
                        at(12, 15, {23, 59, 59}), 0);
        table.addRecord({"00:00:01", "J", "Lo", "0", "72.3", Unit::Fahrenheit},
                        at(12, 16, {0, 0, 1}), 0);
        // A July record after the December ones: the file has to keep the table's order and not
        // sort by time, and the offset has to follow each row's own date, +02:00 here and +01:00
        // above.
        table.addRecord({"12:00:00", "T", "Lo", "-5", "", std::nullopt}, at(7, 1, {12, 0, 0}), 1);
        QTemporaryDir dir;
        const QString path = dir.filePath(u"channel3.csv"_s);
        const SaveStatus saved = writeCsvFile(path, table, 3);
        const QByteArray bytes = readAll(path);

        // The locale and the zone are put back before the first comparison. A QCOMPARE that fails
        // returns from the test at once, and restoring after it would leave Finnish settings and
        // the other zone to the tests that follow.
        QLocale::setDefault(QLocale::c());
        std::setlocale(LC_ALL, savedLocale.c_str());
        if (oldZone.isNull())
            qunsetenv("TZ");
        else
            qputenv("TZ", oldZone);

        // The set point -5 stays a plain number. In the last line the temperature and the unit are
        // empty, which gives three commas in a row before the status 1.
        QCOMPARE(saved, SaveStatus::Saved);
        QCOMPARE(bytes, QByteArray("time,channel,type,lo_hi,set_point,temperature,unit,status\r\n"
                                   "2026-12-15T23:59:59+01:00,3,K,Hi,130,134.5,C,0\r\n"
                                   "2026-12-16T00:00:01+01:00,3,J,Lo,0,72.3,F,0\r\n"
                                   "2026-07-01T12:00:00+02:00,3,T,Lo,-5,,,1\r\n"));
    }

    // Every time of a table's rows in the offset it had then, across both
    // summer time changes and at quarter-hour steps of a zone with an odd
    // offset, as Qt itself formats them.
    void csvTimesAcrossOffsetChanges_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QDateTime>("from");
        QTest::addColumn<int>("stepSeconds");
        QTest::addColumn<int>("rows");
        const QTimeZone utc = QTimeZone::utc();
        // In a TZ rule the sign is the reverse of the usual one: CET-1 is one hour ahead of UTC.
        // The 600 rows of 7 minutes cover 70 hours from noon on 28 March, so the change on the
        // 29th at 01:00 UTC lies among them.
        QTest::newRow("spring, every 7 min")
            << QByteArray("CET-1CEST,M3.5.0,M10.5.0/3")
            << QDateTime(QDate(2026, 3, 28), QTime(12, 0), utc) << 7 * 60 << 600;
        // 3000 steps of 61 s are almost 51 hours, with the end of summer time two hours after the
        // start. During the repeated hour the same local time occurs twice and only the offset
        // tells the two apart. A step of 61 s makes the seconds vary from row to row.
        QTest::newRow("autumn, every 61 s")
            << QByteArray("CET-1CEST,M3.5.0,M10.5.0/3")
            << QDateTime(QDate(2026, 10, 24), QTime(23, 0), utc) << 61 << 3000;
        // Here the offset goes from +10:30 back to +09:30 on 5 April at 03:00 local time, which is
        // 16:30 UTC on the 4th, six and a half hours after the start. The minutes of the offset
        // are not zero, unlike those of the other zones.
        QTest::newRow("half-hour zone, southern summer")
            << QByteArray("ACST-9:30ACDT,M10.1.0,M4.1.0/3")
            << QDateTime(QDate(2026, 4, 4), QTime(10, 0), utc) << 113 << 2000;
        // 2920 steps of 3 hours are 365 days, so both changes of the year are in one table, west
        // of UTC, where the offset is negative.
        QTest::newRow("a year, every 3 h")
            << QByteArray("EST5EDT,M3.2.0,M11.1.0")
            << QDateTime(QDate(2026, 1, 1), QTime(0, 0), utc) << 3 * 3600 << 2920;
    }
    void csvTimesAcrossOffsetChanges()
    {
        QFETCH(QByteArray, zone);
        QFETCH(QDateTime, from);
        QFETCH(int, stepSeconds);
        QFETCH(int, rows);
        // In force before the first toLocalTime() below and until the end of the test, so the rows
        // and the writer work with the same zone.
        const LocalZone local(zone.constData());
        HistoryModel table;
        QStringList expected;
        for (int i = 0; i < rows; ++i) {
            const QDateTime t = from.addSecs(qint64(i) * stepSeconds).toLocalTime();
            table.addRecord({"", "K", "Hi", "1", "2", Unit::Celsius}, t, 0);
            // A local QDateTime gives an ISO text without an offset. Converting it to a fixed
            // offset equal to its own keeps the clock time and makes Qt add, for example, +02:00.
            expected << t.toOffsetFromUtc(t.offsetFromUtc()).toString(Qt::ISODate);
        }
        const QList<QByteArray> lines = csvContent(table, 1).split('\n');
        QCOMPARE(lines.size(), rows + 2); // the header, and nothing after the last line end
        // The time is the first field and holds no comma, so the text up to the first comma is the
        // whole of it. Line i + 1 belongs to row i because of the header.
        for (int i = 0; i < rows; ++i)
            QCOMPARE(QString::fromLatin1(lines[i + 1].left(lines[i + 1].indexOf(','))),
                     expected[i]);
    }

    // A table's texts as fields: quoted where needed, and texts of any
    // length, up to one larger than the writer's buffer.
    void csvTableFields_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("field");
        QTest::newRow("plain") << QByteArray("K") << QByteArray("K");
        QTest::newRow("empty") << QByteArray() << QByteArray();
        QTest::newRow("comma") << QByteArray("a,b") << QByteArray("\"a,b\"");
        QTest::newRow("quote") << QByteArray("say \"hi\"") << QByteArray("\"say \"\"hi\"\"\"");
        QTest::newRow("line break") << QByteArray("a\nb") << QByteArray("\"a\nb\"");
        // These texts need no quotes, so text and field are the same and the length is all that
        // varies.
        for (int size : {29, 30, 31, 64}) {
            const QByteArray text(size, 'x');
            QTest::addRow("%d bytes", size) << text << text;
        }
        // 41 bytes in, 44 out: an opening quote, the 40 letters, the quote inside written twice,
        // and the closing quote. The two quotes appended here are the doubling and the closing
        // one.
        const QByteArray quoted = QByteArray(40, 'q') + '"';
        QTest::newRow("long, quoted") << quoted << '"' + quoted + "\"\"";
        // 3 << 20 is 3,145,728 bytes in a single field.
        const QByteArray huge(3 << 20, 'h');
        QTest::newRow("3 MiB") << huge << huge;
    }
    void csvTableFields()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, field);
        const LocalZone local("UTC0");
        HistoryModel table;
        const QDateTime t(QDate(2026, 12, 15), QTime(8, 14, 39), QTimeZone::utc());
        // Enough rows before and after that the buffer is handed over
        // between them.
        for (int i = 0; i < 30000; ++i)
            table.addRecord({"", "K", "Hi", "1", "2", Unit::Celsius}, t, 0);
        // The text is built from pointer and length, so its size is the one the data row gives.
        // The status 7 marks this row's line among the others, which have 0.
        table.addRecord(
            {"", std::string(text.constData(), size_t(text.size())), "Hi", "1", "2", Unit::Celsius},
            t, 7);
        for (int i = 0; i < 30000; ++i)
            table.addRecord({"", "K", "Hi", "1", "2", Unit::Celsius}, t, 0);
        // Each plain line has 42 bytes, so 1,260,000 bytes come before the special row and as many
        // after it. Bytes lost or written twice where one portion ends and the next begins would
        // show in the total.
        const QByteArray plain = "2026-12-15T08:14:39+00:00,4,K,Hi,1,2,C,0\r\n";
        const QByteArray expected = csvHeader() + plain.repeated(30000) +
                                    "2026-12-15T08:14:39+00:00,4," + field + ",Hi,1,2,C,7\r\n" +
                                    plain.repeated(30000);
        QByteArray written;
        // The sink gets the bytes in portions and says with true that it took them. How many
        // portions there are does not matter here, only that they join up to the expected whole.
        QVERIFY(writeCsv(
            [&written](const char* data, qsizetype size) {
                written.append(data, size);
                return true;
            },
            table, 4));
        // The sizes are compared first because a mismatch there prints two short numbers; the
        // contents, which run to megabytes, are then compared without being printed.
        QCOMPARE(written.size(), expected.size());
        QVERIFY(written == expected);
    }

    // A sink that fails stops the writing at once.
    void csvSinkFailure()
    {
        HistoryModel table;
        // At 42 bytes a line this is about 4.2 million bytes, more than the 3 MiB text above that
        // is meant to exceed the buffer, so a writer that went on would call the sink again.
        for (int i = 0; i < 100000; ++i)
            table.addRecord({"", "K", "Hi", "1", "2", Unit::Celsius}, QDateTime::currentDateTime(),
                            0);
        int calls = 0;
        // The sink refuses the first portion and would accept later ones. A writer that ignored
        // the refusal would thus go on and raise the count above 1, which the check below catches.
        QVERIFY(!writeCsv([&calls](const char*, qsizetype) { return ++calls > 1 ? true : false; },
                          table, 1));
        QCOMPARE(calls, 1);
    }

    // RFC 4180 quoting, should a text ever hold a comma or a quote.
    void csvQuoting()
    {
        QByteArray line;
        // -9000 seconds are two and a half hours behind UTC and must come out as -02:30, with the
        // sign in front and the minutes kept.
        const QDateTime t(QDate(2026, 1, 2), QTime(3, 4, 5), QTimeZone(-9000));
        // The record's own time text is left empty: the time in the line comes from the
        // milliseconds and the offset passed beside it.
        appendCsvLine(line, t.toMSecsSinceEpoch(), t.offsetFromUtc(), 1,
                      {{}, "K", "a,b", "say \"hi\"", "1.5", Unit::Celsius}, 0);
        QCOMPARE(line, QByteArray(
                           "2026-01-02T03:04:05-02:30,1,K,\"a,b\",\"say \"\"hi\"\"\",1.5,C,0\r\n"));
    }

    // A recorded text that a spreadsheet would run as a formula gets a ' in
    // front, from both writers; numbers, negative ones too, stay numbers.
    void csvFormulaCells_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("field");
        QTest::newRow("formula") << QByteArray("=1+2") << QByteArray("'=1+2");
        // The apostrophe goes in first and the quoting comes after it, so it stands inside the
        // outer quotes; in front of them it would break the quoting of the field.
        QTest::newRow("formula with quotes")
            << QByteArray("=HYPERLINK(\"http://x\",\"y\")")
            << QByteArray("\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\"");
        QTest::newRow("plus") << QByteArray("+41") << QByteArray("'+41");
        QTest::newRow("at") << QByteArray("@SUM(A1:A9)") << QByteArray("'@SUM(A1:A9)");
        // A tab in front gets the apostrophe but no quotes, while a carriage return needs both
        // because it is a line break to a CSV reader.
        QTest::newRow("tab") << QByteArray("\t=1") << QByteArray("'\t=1");
        QTest::newRow("carriage return") << QByteArray("\r=1") << QByteArray("\"'\r=1\"");
        // A minus alone does not decide it: -5 and -12.5 below are whole numbers and pass
        // unchanged, while texts that start like a number but are not one, such as -2+3 or -2.
        // with nothing after the point, get the apostrophe.
        QTest::newRow("minus formula") << QByteArray("-2+3") << QByteArray("'-2+3");
        QTest::newRow("minus alone") << QByteArray("-") << QByteArray("'-");
        QTest::newRow("minus, point") << QByteArray("-2.") << QByteArray("'-2.");
        QTest::newRow("minus, letters") << QByteArray("-cmd") << QByteArray("'-cmd");
        QTest::newRow("long formula") << "=" + QByteArray(40, 'x') << "'=" + QByteArray(40, 'x');
        // Were these given an apostrophe, a spreadsheet would take negative temperatures and set
        // points for text and could not calculate with them.
        QTest::newRow("negative number") << QByteArray("-5") << QByteArray("-5");
        QTest::newRow("negative decimal") << QByteArray("-12.5") << QByteArray("-12.5");
        QTest::newRow("number") << QByteArray("130") << QByteArray("130");
        QTest::newRow("text") << QByteArray("Hi") << QByteArray("Hi");
        QTest::newRow("equals inside") << QByteArray("a=b") << QByteArray("a=b");
        QTest::newRow("empty") << QByteArray() << QByteArray();
    }
    void csvFormulaCells()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, field);
        const LocalZone local("UTC0");
        const QDateTime t(QDate(2026, 12, 15), QTime(8, 14, 39), QTimeZone::utc());
        const std::string cell(text.constData(), size_t(text.size()));
        // The text stands in the set point's column. The temperature beside it is negative in each
        // row and has to stay a number while its neighbour is changed.
        const QByteArray expected = "2026-12-15T08:14:39+00:00,2,K,Hi," + field + ",-1.5,C,0\r\n";
        QByteArray line;
        appendCsvLine(line, t.toMSecsSinceEpoch(), t.offsetFromUtc(), 2,
                      {{}, "K", "Hi", cell, "-1.5", Unit::Celsius}, 0);
        QCOMPARE(line, expected);
        // The same record once more by way of a table, because a line built on its own and a whole
        // table have to follow the same rule.
        HistoryModel table;
        table.addRecord({"", "K", "Hi", cell, "-1.5", Unit::Celsius}, t, 0);
        QCOMPARE(csvContent(table, 2), csvHeader() + expected);
    }

    // Local times without offset, which spreadsheets take for dates and
    // times, and the offset in seconds in a column of its own.
    void csvLocalTimes()
    {
        constexpr CsvTimes local = CsvTimes::LocalAndOffsetColumn;
        QByteArray out = csvHeader(local);
        // The clock time in the line is the one at the sample's own offset, whatever the machine's
        // zone: 03:04:05 at -9000 s is written as it is, and the offset goes into the next column
        // so that the moment can still be worked out.
        appendCsvLine(out,
                      {QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), QTimeZone(-9000)), 1,
                       kelvara::ThermocoupleType::K, kelvara::LoHi::Hi, -5, -1.5,
                       kelvara::Unit::Celsius, 0},
                      local);
        appendCsvLine(out,
                      {QDateTime(QDate(2026, 12, 15), QTime(23, 59, 59), QTimeZone(3600)), 10,
                       kelvara::ThermocoupleType::J, kelvara::LoHi::Lo, 0, 72.3,
                       kelvara::Unit::Fahrenheit, 1},
                      local);
        QCOMPARE(out, QByteArray("time,utc_offset_s,channel,type,lo_hi,set_point,temperature,unit,"
                                 "status\r\n"
                                 "2026-01-02T03:04:05,-9000,1,K,Hi,-5,-1.5,C,0\r\n"
                                 "2026-12-15T23:59:59,3600,10,J,Lo,0,72.3,F,1\r\n"));
    }

    // A table without rows gives a file of no bytes, and it is still a successful save: the file
    // exists afterwards and has no header line.
    void emptyTableEmptyFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"empty.txt"_s);
        HistoryModel empty;
        QCOMPARE(writeResultFile(path, empty), SaveStatus::Saved);
        QCOMPARE(readAll(path), QByteArray());
    }

    void savingTwiceReplaces()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"twice"_s); // no extension: used as given
        // The earlier file is much longer than the new content, so a writer that wrote over its
        // start without shortening it would leave letters behind.
        writeFile(path, QByteArray(10000, 'x'));
        QCOMPARE(writeResultFile(path, model), SaveStatus::Saved);
        QCOMPARE(readAll(path), resultFileContent(model));
        // The folder holds nothing but the result, so a temporary file used on the way must be
        // gone by now.
        QCOMPARE(filesIn(dir), QStringList{u"twice"_s});
    }

    // Targets that cannot be written, each for another reason. The two flags say what the test has
    // to put at the path first.
    void cannotCreate_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("readOnlyFile");
        QTest::addColumn<bool>("socket");
        QTest::newRow("missing folder") << u"no-such-folder/result.txt"_s << false << false;
        QTest::newRow("read-only file") << u"locked.txt"_s << true << false;
        // "." names the temporary folder itself, so the path exists but is not a file.
        QTest::newRow("a folder") << u"."_s << false << false;
        QTest::newRow("unwritable folder") << u"/proc/kelvara-result.txt"_s << false << false;
        QTest::newRow("a socket") << u"socket"_s << false << true;
    }
    void cannotCreate()
    {
        QFETCH(QString, name);
        QFETCH(bool, readOnlyFile);
        QFETCH(bool, socket);
        QTemporaryDir dir;
        const QString path = dir.filePath(name);
        if (readOnlyFile) {
            writeFile(path, "earlier result\r\n");
            // The folder stays writable, and there a rename could replace a read-only file without
            // asking for its permissions. The test demands that the writer respects them all the
            // same.
            QVERIFY(QFile::setPermissions(path,
                                          QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
        }
        const int listening = socket ? ::socket(AF_UNIX, SOCK_STREAM, 0) : -1;
        if (socket) {
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            const QByteArray name = QFile::encodeName(path);
            // sun_path is a short array of fixed size, and the name needs one more byte for its
            // terminating zero, hence < and not <=. The address was zeroed above, so that byte is
            // already there after the copy.
            QVERIFY(size_t(name.size()) < sizeof address.sun_path);
            std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
            // It is bind() that creates the socket's entry in the folder, and closing the socket
            // at the end does not remove it; the temporary folder takes it along.
            QCOMPARE(::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        }
        // Listed after the read-only file or the socket was made, so the later comparison shows
        // just what the failed save itself added or removed.
        const QStringList before = filesIn(dir);
        QString why;
        QCOMPARE(writeResultFile(path, model, &why), SaveStatus::CannotCreate);
        // The message has to name the path so that the user knows which file it is about.
        QVERIFY2(why.contains(path), qPrintable(why));
        QCOMPARE(filesIn(dir), before);
        if (readOnlyFile)
            QCOMPARE(readAll(path), QByteArray("earlier result\r\n"));
        if (socket) {
            // The path must not have turned into a regular file, which is what replacing the
            // socket would have left.
            QVERIFY(!QFileInfo(path).isFile());
            ::close(listening);
        }
    }

    // A recording, or any other SQLite database, is never replaced by a
    // saved result or CSV, by its name or through a link to it.
    void recordingNotReplaced_data()
    {
        QTest::addColumn<bool>("recording");
        QTest::addColumn<bool>("throughLink");
        QTest::addColumn<QString>("why");
        // The message tells a recording of this program from some other SQLite database, and the
        // link must give the same answer as the file it points to.
        QTest::newRow("recording") << true << false << u" is a Kelvara recording"_s;
        QTest::newRow("link to a recording") << true << true << u" is a Kelvara recording"_s;
        QTest::newRow("other database") << false << false << u" is a SQLite database"_s;
    }
    void recordingNotReplaced()
    {
        QFETCH(bool, recording);
        QFETCH(bool, throughLink);
        QFETCH(QString, why);
        QTemporaryDir dir;
        const QString target = dir.filePath(u"run.kelvara"_s);
        // The file object lives in this block only, so the recording is closed before its bytes
        // are read for the comparison below.
        if (recording) {
            RecordingFile file;
            QCOMPARE(file.open(target), RecordingFile::OpenResult::Opened);
            QVERIFY(file.beginRun({}));
            QVERIFY(file.append({QDateTime::currentDateTime(), 3, kelvara::ThermocoupleType::K,
                                 kelvara::LoHi::Hi, 1, 2.0, kelvara::Unit::Celsius, 0}));
            QVERIFY(file.endRun());
        } else {
            // The first 16 bytes are the fixed start of an SQLite file: 15 characters and the
            // zero, which is why the length is given. With 4080 zeros the file has 4096 bytes and
            // no tables, so it has to be told by its start.
            writeFile(target, QByteArray("SQLite format 3\0", 16) + QByteArray(4080, '\0'));
        }
        // The link ends in .csv, so the name gives no hint that there is a recording behind it.
        const QString path = throughLink ? dir.filePath(u"channel3.csv"_s) : target;
        if (throughLink)
            QVERIFY(QFile::link(target, path));
        const QByteArray before = readAll(target);
        const QStringList files = filesIn(dir);
        QString result, csv;
        QCOMPARE(writeResultFile(path, model, &result), SaveStatus::IsRecording);
        QCOMPARE(writeCsvFile(path, model, 3, &csv), SaveStatus::IsRecording);
        // The message names the path the user gave, which for a link is the link and not its
        // target.
        QCOMPARE(result, path + why + u": it is not replaced"_s);
        QCOMPARE(csv, result);
        // Read through the real name, so a change made by way of the link would show here too.
        QCOMPARE(readAll(target), before);
        QCOMPARE(filesIn(dir), files);
    }

    // A character device is written to as it is, never replaced by a file,
    // and a failed write to it is reported.
    void deviceWrittenInPlace_data()
    {
        QTest::addColumn<QByteArray>("device");
        QTest::addColumn<SaveStatus>("status");
        QTest::addColumn<int>("error");
        // The null device takes whatever is written and reports success. The full device refuses
        // each write with ENOSPC, as a full disk would, which tests the reporting of errors
        // without filling one.
        QTest::newRow("null") << QByteArray("null") << SaveStatus::Saved << 0;
        QTest::newRow("full") << QByteArray("full") << SaveStatus::WriteError << ENOSPC;
    }
    void deviceWrittenInPlace()
    {
        QFETCH(QByteArray, device);
        QFETCH(SaveStatus, status);
        QFETCH(int, error);
        QTemporaryDir dir;
        const QString path = characterDevice(dir, device.constData());
        QVERIFY(!path.isEmpty());
        QString why;
        QCOMPARE(writeCsvFile(path, model, 3, &why), status);
        if (error != 0)
            QCOMPARE(why, u"writing "_s + path + u": "_s + qt_error_string(error));
        // A save that writes a new file and renames it over the target would have put an ordinary
        // file here in place of the device.
        QVERIFY(isCharacterDevice(path));
        QVERIFY(filesIn(dir).isEmpty()); // no file beside it either
    }

    // A pipe is written to in place when someone reads it, and not waited
    // for when nobody does.
    void pipeWrittenInPlace()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"pipe"_s);
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        QString why;
        // Opening a pipe for writing normally waits until somebody opens it for reading. With no
        // reader the call has to come back at once with this status, or the window would hang.
        QCOMPARE(writeResultFile(path, model, &why), SaveStatus::CannotCreate);
        QCOMPARE(why, u"nobody is reading "_s + path);
        QVERIFY(isFifo(path));

        // Without O_NONBLOCK this open would wait for a writer, and none comes before the next
        // line runs.
        const int reader = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK);
        QVERIFY(reader >= 0);
        // One thread writes first and reads afterwards, so the whole content has to fit into the
        // pipe's own buffer. The three short lines of the model do; a large table would wait here
        // for ever.
        QCOMPARE(writeResultFile(path, model, &why), SaveStatus::Saved);
        QByteArray got(4096, '\0');
        const ssize_t n = ::read(reader, got.data(), size_t(got.size()));
        ::close(reader);
        // read() gives -1 on an error, which must not become a size; the array is then empty and
        // the comparison fails as it should.
        got.resize(n > 0 ? n : 0);
        QCOMPARE(got, resultFileContent(model));
        QVERIFY(isFifo(path));
        QVERIFY(filesIn(dir).isEmpty());
    }

    // A write that fails half-way leaves the earlier file as it was and no
    // partial file beside it.
    void failedWriteKeepsEarlierFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"result.txt"_s);
        writeFile(path, "earlier result\r\n");
        HistoryModel big;
        // A line has about 40 bytes, so 2000 of them are some 80,000, far over the limit of 4096
        // set below. The write therefore begins well and fails on the way.
        for (int i = 0; i < 2000; ++i)
            big.addRecord({"10:00:00", "K", "Hi", "100", std::to_string(i), Unit::Celsius});
        {
            // The limit sits in a block of its own and is gone before the checks that follow.
            FileSizeLimit limit(4096);
            QCOMPARE(writeResultFile(path, big), SaveStatus::WriteError);
        }
        QCOMPARE(readAll(path), QByteArray("earlier result\r\n"));
        QCOMPARE(filesIn(dir), QStringList{u"result.txt"_s});
    }

    // A table read from a recording shows and saves what the same samples
    // give in memory, byte for byte: rows in the file, a sample the recorder
    // could not write in its place among them, and samples not yet written,
    // across midnight and a change to summer time, other channels between.
    void recordedTableSameAsInMemory()
    {
        const LocalZone local("CET-1CEST,M3.5.0,M10.5.0/3");
        QObject owner;
        // The tables that keep their samples in memory serve as the reference for the table read
        // from the recording.
        HistoryTables inMemory(&owner);
        QTemporaryDir dir;
        const QString path = dir.filePath(u"run.kelvara"_s);
        RecordingFile file;
        QCOMPARE(file.open(path), RecordingFile::OpenResult::Opened);
        QVERIFY(file.beginRun({PortSettings()}));

        // Two seconds before summer time begins in this zone: the first two samples are at
        // 01:59:58 and 01:59:59, and the third is at 03:00:00.
        const QDateTime start(QDate(2026, 3, 29), QTime(1, 59, 58));
        std::vector<Sample> samples;
        for (int i = 0; i < 12; ++i) {
            const int channel = i % 4 == 3 ? 5 : 3;
            // The remainders spread the special cases over the samples: the set point is missing
            // at 0, 5 and 10, the temperature at 0, 3, 6 and 9 and the unit at 0, while sample 4
            // has the highest status, 255. Samples 3, 7 and 11 are of channel 5, the others of
            // channel 3.
            samples.push_back({start.addSecs(i), channel, ThermocoupleType(i % 4),
                               i % 2 ? LoHi::Hi : LoHi::Lo,
                               i % 5 ? std::optional(i * 10 - 30) : std::nullopt,
                               i % 3 ? std::optional(-12.5 + i * 7.25) : std::nullopt,
                               i == 0  ? std::nullopt
                               : i % 2 ? std::optional(Unit::Fahrenheit)
                                       : std::optional(Unit::Celsius),
                               std::uint8_t(i == 4 ? 255 : i % 2)});
        }
        // Copies of samples 1 and 2 with later times, one just before midnight and one just after
        // it. Apart from the time their fields repeat, so a table that told its rows apart by the
        // other fields would mix them up.
        samples.push_back(samples[1]); // a row like another one
        samples.back().time = QDateTime(QDate(2026, 3, 29), QTime(23, 59, 59));
        samples.push_back(samples[2]);
        samples.back().time = QDateTime(QDate(2026, 3, 30), QTime(0, 0, 1));
        for (const Sample& s : samples)
            inMemory.addSample(s);

        // The first eight in the file when the table opens; the others taken
        // after, of which the recorder could not write the first and wrote
        // the second.
        for (std::size_t i = 0; i < 8; ++i)
            QVERIFY(file.append(samples[i]));
        RecordedHistoryModel recorded(3);
        // Opened while file still has its run open, just as a window shows a recording that is
        // going on.
        QCOMPARE(recorded.open(path, inMemory.timeSeparator()), RecordingFile::OpenResult::Opened);
        std::vector<Sample> taken;
        for (std::size_t i = 8; i < samples.size(); ++i) {
            if (samples[i].channel != 3)
                continue;
            // The table takes a sample before it is known whether the recorder could write it;
            // sampleDone() tells it later.
            recorded.addSample(samples[i], inMemory.timeSeparator());
            taken.push_back(samples[i]);
        }
        // Of samples 8 to 13, number 11 is of channel 5, which leaves 8, 9, 10, 12 and 13 for this
        // table.
        QCOMPARE(taken.size(), std::size_t(5));
        // Sample 8 was not written and so has to stay in memory for good, in its place among the
        // rows from the file.
        recorded.sampleDone(taken[0], false);
        recorded.sampleDone(samples[11], false); // of another channel: not this table's
        // The order matters: the row has to be in the file before the table is told so, since from
        // then on it may read the row from there instead of keeping it.
        QVERIFY(file.append(taken[1]));
        recorded.sampleDone(taken[1], true);
        // Five were taken and one was written, so samples 8, 10, 12 and 13 remain in memory. The
        // table as a whole has 11 rows: six from the opening, then 8 from memory, 9 from the file
        // and the last three from memory again.
        QCOMPARE(recorded.rowsInMemory(), qsizetype(4));

        const HistoryModel& expected = *inMemory.model(3);
        QCOMPARE(recorded.rowCount(), expected.rowCount());
        QCOMPARE(recorded.columnCount(), expected.columnCount());
        for (int row = 0; row < expected.rowCount(); ++row)
            for (int column = 0; column < expected.columnCount(); ++column)
                QCOMPARE(recorded.data(recorded.index(row, column)),
                         expected.data(expected.index(row, column)));
        for (int column = 0; column < expected.columnCount(); ++column)
            QCOMPARE(recorded.headerData(column, Qt::Horizontal),
                     expected.headerData(column, Qt::Horizontal));
        // The cells were equal above; now the writers have to walk the same mixture of file and
        // memory and produce the same bytes, first as content and then as saved files.
        QCOMPARE(resultFileContent(recorded), resultFileContent(expected));
        QCOMPARE(csvContent(recorded, 3), csvContent(expected, 3));
        const QString saved = dir.filePath(u"saved.txt"_s);
        QCOMPARE(writeResultFile(saved, recorded), SaveStatus::Saved);
        QCOMPARE(readAll(saved), resultFileContent(expected));
        const QString savedCsv = dir.filePath(u"saved.csv"_s);
        QCOMPARE(writeCsvFile(savedCsv, recorded, 3), SaveStatus::Saved);
        QCOMPARE(readAll(savedCsv), csvContent(expected, 3));
    }

    // A file whose mark of the rows its tables cover was set to ids no row
    // has, or to a row at the largest id: exported by time as a plain query
    // finds the rows.
    void exportByTimeOfCraftedMark_data()
    {
        QTest::addColumn<QStringList>("statements");
        // 9223372036854775807, the largest id SQLite can give a row. A program that adds 1 to it
        // to find the next row overflows.
        const QString largest = QString::number(std::numeric_limits<qint64>::max());
        QTest::newRow("mark at the largest id")
            << QStringList{u"UPDATE summarized SET sample_id = %1"_s.arg(largest)};
        // The new row is a copy of the last one, a second later and with the largest id, so there
        // is a wide gap in the ids between it and its neighbour.
        QTest::newRow("a row at the largest id, marked") << QStringList{
            u"INSERT INTO sample SELECT %1, run_id, utc_ms + 1000, utc_offset_s, "
            "channel, type, lo_hi, set_point, measured, unit, temperature, status, "
            "raw_temperature FROM sample WHERE id = (SELECT max(id) FROM sample)"_s.arg(largest),
            u"UPDATE summarized SET sample_id = %1"_s.arg(largest)};
    }
    void exportByTimeOfCraftedMark()
    {
        QFETCH(QStringList, statements);
        QTemporaryDir dir;
        const QString path = dir.filePath(u"crafted.kelvara"_s);
        const QDateTime start(QDate(2026, 12, 15), QTime(8, 0), QTimeZone::utc());
        QVERIFY(writeSamples(path, start, 600));
        QVERIFY(execSql(path, statements));
        // From the sample at 100 s to a time after the end. Of the 600 samples, 100 to 599 are in
        // the range, which makes 500; the added row, at 600 s, makes 501.
        const QDateTime from = start.addSecs(100);
        const QDateTime to = start.addSecs(700);
        // The number is counted straight from the table with a plain condition on the time, which
        // does not depend on the mark that was changed.
        const qint64 expected =
            rows(path, u"SELECT count(*) FROM sample WHERE utc_ms >= %1 AND utc_ms <= %2"_s
                           .arg(from.toMSecsSinceEpoch())
                           .arg(to.toMSecsSinceEpoch()))
                .value(0)
                .value(0)
                .toLongLong();
        // Guards the test itself: a query that failed would count 0, and an export without rows
        // would then seem right.
        QVERIFY(expected >= 500);
        const ExportRun r = runExport(
            {path, u"--from"_s, from.toString(Qt::ISODate), u"--to"_s, to.toString(Qt::ISODate)});
        QCOMPARE(r.err, QByteArray());
        QCOMPARE(r.status, 0);
        QCOMPARE(r.out.count('\n'), expected + 1); // and the header
        // 100 seconds after 08:00:00 is 08:01:40, so the range begins with the right row and not
        // just with the right number of rows.
        QVERIFY(r.out.contains("\n2026-12-15T08:01:40+00:00,2,"));
    }

    // Rows of the moments that this program could not have recorded are
    // skipped with a warning naming the first; the others are written.
    void exportEventsSkipsInvalidRows_data()
    {
        QTest::addColumn<QStringList>("statements");
        QTest::addColumn<QByteArray>("err");
        const QByteArray largest = QByteArray::number(std::numeric_limits<qint64>::max());
        // The table holds lost and found already, so the added one is event row 3.
        QTest::newRow("a time beyond the year 9999")
            << QStringList{u"INSERT INTO event (run_id, utc_ms, kind) VALUES (1, %1, 'lost')"_s.arg(
                   QString::fromLatin1(largest))}
            << "kelvara-export: 1 rows skipped, not valid events (event row 3: time " + largest +
                   " ms is out of range)\n";
        // SQLite stores a text even in a column meant for integers when it cannot convert it, so a
        // reader has to expect one there.
        QTest::newRow("a time as text")
            << QStringList{u"INSERT INTO event (run_id, utc_ms, kind) VALUES "
                           "(1, '2026-12-15 08:00:05', 'found')"_s}
            << QByteArray("kelvara-export: 1 rows skipped, not valid events (event row 3: time "
                          "\"2026-12-15 08:00:05\" is not a whole number of milliseconds)\n");
        QTest::newRow("an unknown kind")
            << QStringList{u"INSERT INTO event (run_id, utc_ms, kind) VALUES "
                           "(1, 1765785605000, 'unplugged')"_s}
            << QByteArray("kelvara-export: 1 rows skipped, not valid events (event row 3: kind "
                          "\"unplugged\" is not lost or found)\n");
        // Both rows are invalid but the message names row 4, although row 3 was added before it:
        // the rows are read in the order of their times, and row 3 has the largest time there is.
        // "The first" therefore means first in time.
        QTest::newRow("alarms' rows")
            << QStringList{u"INSERT INTO alarm_event (run_id, utc_ms, utc_offset_s, channel, kind, "
                           "state, previous, severity) VALUES (1, %1, 0, 3, 'high', 'normal', "
                           "'normal', 'high')"_s.arg(QString::fromLatin1(largest)),
                           u"INSERT INTO alarm_event (run_id, utc_ms, utc_offset_s, channel, kind, "
                           "outcome) VALUES (1, 1765785605000, 0, 3, 'high', 'exploded')"_s}
            << QByteArray("kelvara-export: 2 rows skipped, not valid events (alarm_event row 4: "
                          "outcome \"exploded\" is not one of the alarm action's)\n");
    }
    void exportEventsSkipsInvalidRows()
    {
        QFETCH(QStringList, statements);
        QFETCH(QByteArray, err);
        QTemporaryDir dir;
        const QString path = dir.filePath(u"events.kelvara"_s);
        QVERIFY(writeEvents(path));
        QVERIFY(execSql(path, statements));
        const ExportRun r = runExport({path, u"--events"_s});
        // The whole text is compared, so there must be one message for all skipped rows and not
        // one for each.
        QCOMPARE(r.err, err);
        // Skipped rows are a warning, not a failure: the status stays 0 and the valid moments
        // below are complete.
        QCOMPARE(r.status, 0);
        QCOMPARE(r.out, eventsCsvHeader() +
                            "2026-12-15T08:00:00+00:00,lost,,,,,,,,,,,,,,,\r\n"
                            "2026-12-15T08:00:01+00:00,found,,,,,,,,,,,,,,,\r\n"
                            "2026-12-15T08:00:02+00:00,alarm,3,high,active_unacknowledged,normal,"
                            "high,134.5,130,C,,,,,,,\r\n"
                            "2026-12-15T08:00:03+00:00,action,3,high,,,,,,,exited,2,,,,,\r\n");
    }

    // What a lab audits comes after the alarms of its millisecond, with the
    // texts someone gave quoted and kept from running as formulas; with
    // --channel, that channel's and those of no channel. A kind this program
    // does not know is skipped with a warning.
    void exportAuditEvents_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QList<QByteArray>>("lines"); // after the header
        // Builds an expected line of 17 fields: the four given ones, eight empty ones for the
        // columns that alarms and actions use, and the five in audit. These are, in order, the
        // setting, its old value, its new value, who did it and the text.
        const auto line = [](const char* time, const char* event, const char* channel,
                             const char* alarm, QByteArrayList audit) {
            // state, previous, severity, value, limit, unit, outcome, exit_code
            QByteArrayList fields{time, event, channel, alarm, {}, {}, {}, {}, {}, {}, {}, {}};
            return (fields + audit).join(',') + "\r\n";
        };
        const QByteArray alarm = "2026-12-15T08:00:02+00:00,alarm,3,high,active_unacknowledged,"
                                 "normal,high,134.5,130,C,,,,,,,\r\n";
        const QByteArray acknowledged = line("2026-12-15T08:00:02+00:00", "alarm_acknowledged", "3",
                                             "high", {{}, {}, {}, "anna", {}});
        const QByteArray action = "2026-12-15T08:00:03+00:00,action,3,high,,,,,,,exited,2,,,,,\r\n";
        const QByteArray interval = line("2026-12-15T08:00:04+00:00", "setting_changed", "", "",
                                         {"interval", "1000", "2000", {}, {}});
        // The note begins with =, so it gets the apostrophe; it holds quotes, a comma and a line
        // break, so it is also quoted and its quotes are doubled. The line break stays as it is
        // inside the quotes.
        const QByteArray note = line("2026-12-15T08:00:05+00:00", "note", "", "",
                                     {{}, {}, {}, "operator", "\"'=1+2, \"\"hot\"\"\nsee log\""});
        const QByteArray shelved = line("2026-12-15T08:00:06+00:00", "alarm_shelved", "5", "low",
                                        {{}, {}, "2026-12-15T09:00:06.000Z", "bob", {}});
        const QByteArray lost =
            line("2026-12-15T08:00:00+00:00", "lost", "", "", {{}, {}, {}, {}, {}});
        const QByteArray found =
            line("2026-12-15T08:00:01+00:00", "found", "", "", {{}, {}, {}, {}, {}});
        // The alarm and its acknowledgement have the same time. The alarm has to come first,
        // although the two are in different tables.
        QTest::newRow("all") << QStringList{}
                             << QList<QByteArray>{lost,   found,    alarm, acknowledged,
                                                  action, interval, note,  shelved};
        // The shelving is of channel 5 and drops out. Lost, found, the interval and the note
        // belong to no channel and stay, since they matter for channel 3 as well.
        QTest::newRow("channel 3")
            << QStringList{u"--channel"_s, u"3"_s}
            << QList<QByteArray>{lost, found, alarm, acknowledged, action, interval, note};
    }
    void exportAuditEvents()
    {
        QFETCH(QStringList, args);
        QFETCH(QList<QByteArray>, lines);
        QTemporaryDir dir;
        const QString path = dir.filePath(u"audited.kelvara"_s);
        QVERIFY(writeEvents(path));
        const QDateTime t(QDate(2026, 12, 15), QTime(8, 0), QTimeZone::utc());
        {
            // Added after the run ended: as events of the last run.
            RecordingFile file;
            QCOMPARE(file.open(path), RecordingFile::OpenResult::Opened);
            AuditEvent ack;
            ack.time = t.addSecs(2);
            ack.kind = AuditEvent::Kind::AlarmAcknowledged;
            ack.channel = 3;
            ack.alarm = AlarmKind::High;
            ack.by = u"anna"_s;
            // Starts as a copy of the acknowledgement, so each field that differs has to be set
            // again below, the channel and the alarm included.
            AuditEvent shelve = ack;
            shelve.time = t.addSecs(6);
            shelve.kind = AuditEvent::Kind::AlarmShelved;
            shelve.channel = 5;
            shelve.alarm = AlarmKind::Low;
            shelve.by = u"bob"_s;
            shelve.newValue = u"2026-12-15T09:00:06.000Z"_s;
            // Four events, which become rows 1 to 4 of audit_event; the row added by SQL
            // afterwards is therefore row 5, as the warning says.
            for (const AuditEvent& e :
                 {ack, settingChange(t.addSecs(4), u"interval"_s, u"1000"_s, u"2000"_s),
                  noteEvent(t.addSecs(5), u"=1+2, \"hot\"\nsee log"_s, u"operator"_s), shelve})
                QVERIFY2(file.appendAudit(e), qPrintable(file.error()));
        }
        // A later program's kind.
        QVERIFY(execSql(path, {u"INSERT INTO audit_event (run_id, utc_ms, utc_offset_s, kind) "
                               "VALUES (1, %1, 0, 'calibrated')"_s.arg(t.toMSecsSinceEpoch())}));
        // Lost and found are recorded without an offset: given in UTC here.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"TZ"_s, u"UTC"_s);
        const ExportRun r = runExport(QStringList{path, u"--events"_s} + args, env);
        QCOMPARE(r.err, QByteArray("kelvara-export: 1 rows skipped, not valid events (audit_event "
                                   "row 5: kind \"calibrated\" is not one this program knows)\n"));
        QCOMPARE(r.status, 0);
        QByteArray expected = eventsCsvHeader();
        for (const QByteArray& l : lines)
            expected += l;
        QCOMPARE(r.out, expected);
    }

    // What happened is written as it is read: when the first lines of a
    // million moments come out, the export holds no more than for a tenth
    // of them.
    void exportEventsStreams()
    {
        QTemporaryDir dir;
        // Gives the export's resident memory in KiB at the moment its first lines arrive, or -1
        // when a step failed, which the check at the end turns into a failure.
        const auto residentAtFirstLines = [&](int events) -> long long {
            const QString path = dir.filePath(u"%1.kelvara"_s.arg(events));
            if (!writeEvents(path) || !addManyEvents(path, events))
                return -1;
            QProcess p;
            p.start(tool("kelvara-export"), {path, u"--events"_s});
            // Nothing more is read from it: it waits on the full pipe.
            if (!p.waitForReadyRead(waitMs(60000)) || p.state() != QProcess::Running)
                return -1;
            // Measured while the program is held up in the middle of its output. After its end
            // there would be nothing left to measure, which is why the state was checked first.
            const long long kib = residentKiB(p.processId());
            // It would not end by itself with a full pipe. Waiting after the kill makes sure that
            // it is gone before the next and larger run begins.
            p.kill();
            p.waitForFinished(waitMs(10000));
            return kib;
        };
        const long long tenth = residentAtFirstLines(100'000);
        const long long all = residentAtFirstLines(1'000'000);
        // Ten times as many moments may take less than twice the memory. An export that collected
        // them before writing would grow with their number; the factor of 2 leaves room for what
        // varies from run to run.
        QVERIFY2(
            tenth > 0 && all > 0 && all < 2 * tenth,
            qPrintable(u"%1 KiB for a million moments, %2 KiB for 100,000"_s.arg(all).arg(tenth)));
    }

    // --wide: a line per tick, a column per channel, empty where the tick did
    // not sample the channel or its sample holds no value; byte for byte,
    // in a decimal-comma locale too.
    void wideBytes_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QByteArray>("out");
        const QByteArray columns = "channel_1,channel_2,channel_3,channel_4,channel_5,channel_6,"
                                   "channel_7,channel_8,channel_9,channel_10\r\n";
        // The cells that follow the time at each of the three ticks, ten commas each. At the
        // second tick channels 2, 5 and 9 were sampled, but only channel 2 shows: the status of 5
        // hides its 99.0 and 9 has no value. A sampled channel without a value thus looks like one
        // that was not sampled.
        const QByteArray cells[] = {",21.0,22.0,23.0,24.0,25.0,26.0,27.0,28.0,29.0,30.0\r\n",
                                    ",,21.5,,,,,,,,\r\n", ",,,,,,,-5.5,,,\r\n"};
        QTest::newRow("seconds") << QStringList{} << u"C"_s
                                 << "time," + columns + "2026-12-19T22:33:55+05:30" + cells[0] +
                                        "2026-12-19T22:33:56+05:30" + cells[1] +
                                        "2026-12-19T22:33:57+05:30" + cells[2];
        QTest::newRow("milliseconds, Finnish")
            << QStringList{u"--time-precision"_s, u"ms"_s} << u"fi_FI.UTF-8"_s
            << "time," + columns + "2026-12-19T22:33:55.250+05:30" + cells[0] +
                   "2026-12-19T22:33:56.250+05:30" + cells[1] + "2026-12-19T22:33:57.250+05:30" +
                   cells[2];
        // The offset moves from the time into a column of its own, 19800 for +05:30, and the
        // milliseconds stay with the time.
        QTest::newRow("local times, milliseconds")
            << QStringList{u"--local-times"_s, u"--time-precision"_s, u"ms"_s} << u"C"_s
            << "time,utc_offset_s," + columns + "2026-12-19T22:33:55.250,19800" + cells[0] +
                   "2026-12-19T22:33:56.250,19800" + cells[1] + "2026-12-19T22:33:57.250,19800" +
                   cells[2];
        // The range starts at 56 s exactly. The second tick, at 56.250 s, is after that and is
        // kept; the first, at 55.250 s, is not.
        QTest::newRow("from the second tick")
            << QStringList{u"--from"_s, u"2026-12-19T22:33:56+05:30"_s} << u"C"_s
            << "time," + columns + "2026-12-19T22:33:56+05:30" + cells[1] +
                   "2026-12-19T22:33:57+05:30" + cells[2];
    }
    void wideBytes()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, locale);
        QFETCH(QByteArray, out);
        QTemporaryDir dir;
        const QString path = dir.filePath(u"ticks.kelvara"_s);
        QVERIFY(writeTicks(path));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Set for each data row, so runExport() finds it there and does not put C in its place.
        env.insert(u"LC_ALL"_s, locale);
        const ExportRun r = runExport(QStringList{path, u"--wide"_s} + args, env);
        QCOMPARE(r.err, QByteArray());
        QCOMPARE(r.status, 0);
        QCOMPARE(r.out, out);
    }

    // pandas reads --wide as it is: a time column and one number column per
    // channel, NaN where there is no sample, the milliseconds kept.
    void wideReadByPandas()
    {
        const QString python = pythonWithPandas();
        // Without pandas there is nothing to test, so the test is skipped and not failed.
        if (python.isEmpty())
            QSKIP("pandas (python3-pandas) is not installed");
        QTemporaryDir dir;
        const QString path = dir.filePath(u"ticks.kelvara"_s);
        QVERIFY(writeTicks(path));
        const QString csv = dir.filePath(u"wide.csv"_s);
        const ExportRun exported =
            runExport({path, u"--wide"_s, u"--time-precision"_s, u"ms"_s, u"-o"_s, csv});
        QCOMPARE(exported.status, 0);
        QProcess reader;
        // The script comes as an argument and finds the CSV's path in sys.argv[1]. It reads the
        // file with default settings and prints what pandas made of it as JSON, with null for NaN,
        // because JSON has no NaN.
        reader.start(python, {u"-c"_s, uR"(
import json, sys, pandas
frame = pandas.read_csv(sys.argv[1])
channels = frame.columns[1:]
print(json.dumps({
    "columns": list(frame.columns),
    "types": sorted({str(frame[c].dtype) for c in channels}),
    "times": [t.isoformat() for t in pandas.to_datetime(frame["time"])],
    "cells": [[None if pandas.isna(v) else float(v) for v in row]
              for row in frame[channels].itertuples(index=False)],
}))
)"_s,
                              csv});
        QVERIFY(reader.waitForFinished(waitMs(60000)));
        QVERIFY2(reader.exitCode() == 0, reader.readAllStandardError().constData());
        const QJsonObject read = QJsonDocument::fromJson(reader.readAllStandardOutput()).object();
        QJsonArray columns{u"time"_s};
        for (int channel = 1; channel <= ChannelCount; ++channel)
            columns.append(u"channel_%1"_s.arg(channel));
        QCOMPARE(read.value(u"columns"_s).toArray(), columns);
        // The types are gathered into a set, so a single float64 means that each channel's column
        // was read as numbers. One cell of text would turn its column into another type and add a
        // second entry.
        QCOMPARE(read.value(u"types"_s).toArray(), QJsonArray{u"float64"_s});
        // isoformat() writes microseconds, so 250 ms appears as .250000. The outer parentheses are
        // needed because the preprocessor would otherwise split the macro's argument at the commas
        // between the braces.
        QCOMPARE(read.value(u"times"_s).toArray(),
                 (QJsonArray{u"2026-12-19T22:33:55.250000+05:30"_s,
                             u"2026-12-19T22:33:56.250000+05:30"_s,
                             u"2026-12-19T22:33:57.250000+05:30"_s}));
        const QJsonArray cells = read.value(u"cells"_s).toArray();
        QCOMPARE(cells.size(), 3);
        QJsonArray all;
        for (int channel = 1; channel <= ChannelCount; ++channel)
            all.append(20.0 + channel);
        QCOMPARE(cells.at(0).toArray(), all);
        const QJsonValue none = QJsonValue::Null;
        // Channel 2 alone has a number here; at the third tick it is channel 7.
        QCOMPARE(cells.at(1).toArray(),
                 (QJsonArray{none, 21.5, none, none, none, none, none, none, none, none}));
        QCOMPARE(cells.at(2).toArray(),
                 (QJsonArray{none, none, none, none, none, none, -5.5, none, none, none}));
    }

    // LibreOffice Calc, importing the CSV of --local-times with the options
    // it starts with, reads the times as dates and times and the UTC offset
    // as a number, in a decimal-comma locale too (where the temperatures
    // need the import's language set to English). Samples and events alike.
    void localTimesReadByCalc_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<bool>("events");
        QTest::newRow("samples, C") << u"C"_s << false;
        QTest::newRow("samples, Finnish") << u"fi_FI.UTF-8"_s << false;
        QTest::newRow("events, Finnish") << u"fi_FI.UTF-8"_s << true;
    }
    void localTimesReadByCalc()
    {
        QFETCH(QString, locale);
        QFETCH(bool, events);
        const QString soffice = QStandardPaths::findExecutable(u"soffice"_s);
        if (soffice.isEmpty())
            QSKIP("LibreOffice (soffice) is not installed");
        QTemporaryDir dir;
        const QString path = dir.filePath(u"run.kelvara"_s);
        {
            RecordingFile file;
            QCOMPARE(file.open(path), RecordingFile::OpenResult::Opened);
            QVERIFY(file.beginRun({}));
            const QDateTime t(QDate(2026, 12, 19), QTime(22, 33, 55), QTimeZone(19800));
            QVERIFY(
                file.append({t, 3, ThermocoupleType::K, LoHi::Hi, 130, 134.5, Unit::Celsius, 0}));
            QVERIFY(file.appendAlarm({t, 3, AlarmKind::High, AlarmState::ActiveUnacknowledged,
                                      AlarmState::Normal, AlarmSeverity::High, 134.5, 130,
                                      Unit::Celsius}));
            QVERIFY(file.endRun());
        }
        const QString csv = dir.filePath(u"run.csv"_s);
        QStringList args{path, u"--local-times"_s, u"-o"_s, csv};
        // With --events the first data row is the alarm and otherwise the sample. Both have the
        // same time, so one set of expectations serves for the two.
        if (events)
            args << u"--events"_s;
        const ExportRun exported = runExport(args);
        QCOMPARE(exported.status, 0);

        QProcess calc;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // This is the locale that Calc runs in, which decides how it reads dates and numbers. The
        // export before it ran without this setting.
        env.insert(u"LC_ALL"_s, locale);
        env.insert(u"LANG"_s, locale);
        calc.setProcessEnvironment(env);
        // Its own profile folder gives Calc the options of a first start and keeps it apart from
        // the user's settings and from an instance that is already open. The result is a flat XML
        // file named after the CSV, run.fods, which can be searched as text.
        calc.start(soffice,
                   {u"-env:UserInstallation="_s +
                        QUrl::fromLocalFile(dir.filePath(u"profile"_s)).toString(),
                    u"--headless"_s, u"--convert-to"_s, u"fods"_s, u"--outdir"_s, dir.path(), csv});
        QVERIFY(calc.waitForFinished(waitMs(120000)));
        QCOMPARE(calc.exitCode(), 0);
        const QByteArray sheet = readAll(dir.filePath(u"run.fods"_s));
        // The first row below the header: its first two cells.
        const qsizetype row =
            sheet.indexOf("<table:table-row", sheet.indexOf("</table:table-row>"));
        // indexOf() gives -1 when the sheet has no second row, and reading on from there would be
        // meaningless.
        QVERIFY(row > 0);
        // After the split each piece starts with the name of its tag. An end tag starts with a
        // slash, so the test below picks the opening tags of cells only.
        const QList<QByteArray> cells = sheet.mid(row).split('<');
        QList<QByteArray> values;
        for (const QByteArray& cell : cells) {
            if (cell.startsWith("table:table-cell"))
                values << cell;
        }
        QVERIFY(values.size() >= 2);
        // The type has to be date and not string: a time that Calc did not recognise would still
        // look right in the cell, but could not be sorted or calculated with.
        QVERIFY2(values[0].contains("office:value-type=\"date\" "
                                    "office:date-value=\"2026-12-19T22:33:55\""),
                 values[0].constData());
        QVERIFY2(values[1].contains("office:value-type=\"float\" office:value=\"19800\""),
                 values[1].constData());
    }

    // --stats: each channel's line of figures over the range (--to taken),
    // against the limits of --alarms and the activation energy asked for,
    // with "." decimals in every locale; never Qt Gui, whatever platform
    // is named.
    void statsCsv_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("locale");
        QTest::addColumn<int>("count");
        QTest::addColumn<double>("kinetic");
        QTest::addColumn<QByteArray>("highTimes"); // at or above, below; empty: no limit
        // Samples 20 to 26 °C in turn, one a second: mean 23, σ 2; the mean
        // kinetic temperature of 20..26 worked out by hand, 23.2132 (at
        // 20 kJ/mol 23.0413).
        QTest::newRow("whole run") << QStringList() << u"C"_s << 700 << 23.2132 << QByteArray();
        // Both ends belong to the range: 08:00:07 to 08:00:13 are samples 7 to 13, which hold the
        // values 20 to 26 once each, so mean and spread are those of the whole run.
        QTest::newRow("a range") << QStringList{u"--from"_s, u"2026-12-15T08:00:07Z"_s, u"--to"_s,
                                                u"2026-12-15T08:00:13Z"_s}
                                 << u"C"_s << 7 << 23.2132 << QByteArray();
        // With a limit of 24 the values 24, 25 and 26 are at or above it, three of each seven: 300
        // of the 700 seconds, and 400 are below. The value 24 itself counts as at the limit.
        QTest::newRow("limits of --alarms")
            << QStringList{u"--alarms"_s, u"@alarms"_s} << u"fi_FI.UTF-8"_s << 700 << 23.2132
            << QByteArray("24,300.000,400.000");
        // A lower activation energy gives the warmer samples less extra weight, so the result
        // moves towards the plain mean of 23: 23.0413 instead of 23.2132.
        QTest::newRow("activation energy")
            << QStringList{u"--activation-energy"_s, u"20"_s, u"--channel"_s, u"2"_s}
            << u"fi_FI.UTF-8"_s << 700 << 23.0413 << QByteArray();
    }
    void statsCsv()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, locale);
        QFETCH(int, count);
        QFETCH(double, kinetic);
        QFETCH(QByteArray, highTimes);
        QTemporaryDir dir;
        const QString path = dir.filePath(u"run.kelvara"_s);
        QVERIFY(
            writeSamples(path, QDateTime(QDate(2026, 12, 15), QTime(8, 0), QTimeZone::utc()), 700));
        // The file is written for each data row but takes effect only where the arguments name it,
        // so the other rows expect empty limit columns.
        AlarmConfig alarms;
        alarms.channel(2).high = 24;
        writeFile(dir.filePath(u"alarms.json"_s), alarmConfigToJson(alarms));
        // The temporary folder is not known when the data rows are made, so they hold the
        // placeholder @alarms, which becomes the real path here.
        args.replaceInStrings(u"@alarms"_s, dir.filePath(u"alarms.json"_s));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"LC_ALL"_s, locale);
        // An application that uses Qt Gui ends at its start when its platform does not exist, so
        // an exit status of 0 shows that --stats gets by without it.
        env.insert(u"QT_QPA_PLATFORM"_s, u"no-such-platform"_s);
        const ExportRun r = runExport(QStringList{path, u"--stats"_s} + args, env);
        QCOMPARE(r.status, 0);
        const QList<QByteArray> lines = r.out.split('\n');
        QCOMPARE(lines.size(), 3); // the header, channel 2, the end
        QVERIFY(lines[0].startsWith("channel,unit,count,min,min_time,max,max_time,mean,"));
        const QList<QByteArray> cells = lines[1].trimmed().split(',');
        // As many cells as the header has columns; the checks below go by position and would be
        // off after one missing comma.
        QCOMPARE(cells.size(), lines[0].trimmed().split(',').size());
        QCOMPARE(cells[0], "2");
        QCOMPARE(cells[1], "C");
        QCOMPARE(cells[2].toInt(), count);
        QCOMPARE(cells[3], "20");
        QCOMPARE(cells[5], "26");
        QCOMPARE(cells[7], "23");
        // 2 is the square root of the mean squared distance from 23: (9 + 4 + 1 + 0 + 1 + 4 + 9) /
        // 7 = 4. Dividing by one less than the number of samples would give a larger figure and
        // miss this tolerance.
        QVERIFY(std::abs(cells[8].toDouble() - 2.0) < 1e-9);
        QVERIFY2(std::abs(cells[9].toDouble() - kinetic) < 1e-4, cells[9].constData());
        QCOMPARE(cells[10].toDouble(), double(count));
        // high_limit, high_at_or_above_s, high_below_s
        QCOMPARE(cells.mid(15, 3).join(','), highTimes.isEmpty() ? ",,"_ba : highTimes);
    }

    // What --stats and --report refuse, with status 2, before anything is
    // written; the recording is never a report's file.
    void statsAndReportRefused_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("said");
        QTest::newRow("with --events")
            << QStringList{u"--stats"_s, u"--events"_s} << QByteArray("take no --events");
        QTest::newRow("stats with --wide")
            << QStringList{u"--stats"_s, u"--wide"_s} << QByteArray("--wide or --time-precision");
        QTest::newRow("report with --time-precision")
            << QStringList{u"--report"_s, u"@dir/r.pdf"_s, u"--time-precision"_s, u"ms"_s}
            << QByteArray("--wide or --time-precision");
        QTest::newRow("both") << QStringList{u"--stats"_s, u"--report"_s, u"@dir/r.pdf"_s}
                              << QByteArray("not both");
        QTest::newRow("energy below 0")
            << QStringList{u"--stats"_s, u"--activation-energy"_s, u"-83"_s}
            << QByteArray("kJ/mol above 0");
        // Neither 83 nor 83144 may be read from this: a number with a comma is refused, so a slip
        // from a decimal-comma country cannot change the result unnoticed.
        QTest::newRow("energy with a comma")
            << QStringList{u"--stats"_s, u"--activation-energy"_s, u"83,144"_s}
            << QByteArray("kJ/mol above 0");
        // The file does not exist. Without the refusal the figures would appear as if no limits
        // had been asked for.
        QTest::newRow("alarms unread")
            << QStringList{u"--stats"_s, u"--alarms"_s, u"@dir/none"_s} << QByteArray("none");
        QTest::newRow("alarms without stats") << QStringList{u"--alarms"_s, u"@dir/none"_s}
                                              << QByteArray("are for --stats and --report");
        // The worst mistake on the command line, since writing the report would destroy the data
        // it is made from.
        QTest::newRow("report over the recording")
            << QStringList{u"--report"_s, u"@dir/run.kelvara"_s}
            << QByteArray("is the recording itself");
        QTest::newRow("to before from")
            << QStringList{u"--stats"_s, u"--from"_s, u"2026-12-15T09:00Z"_s, u"--to"_s,
                           u"2026-12-15T08:00Z"_s}
            << QByteArray("before --from");
    }
    void statsAndReportRefused()
    {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, said);
        QTemporaryDir dir;
        const QString path = dir.filePath(u"run.kelvara"_s);
        QVERIFY(
            writeSamples(path, QDateTime(QDate(2026, 12, 15), QTime(8, 0), QTimeZone::utc()), 10));
        // Taken before the program runs, so the comparison at the end shows that a refused call
        // did not touch the recording.
        const QByteArray before = readAll(path);
        // @dir stands for the temporary folder, which the data rows cannot know, and may be the
        // start of a longer path such as @dir/r.pdf.
        args.replaceInStrings(u"@dir"_s, dir.path());
        const ExportRun r = runExport(QStringList{path} + args);
        QCOMPARE(r.status, 2);
        QVERIFY2(r.err.contains(said), r.err.constData());
        // Nothing on standard output, so a script that passes it on does not get half a table
        // along with the error.
        QVERIFY(r.out.isEmpty());
        QCOMPARE(readAll(path), before);
        QVERIFY(!QFileInfo::exists(dir.filePath(u"r.pdf"_s)));
    }

    // --report without a display: a PDF of one page that a reader renders.
    void reportWithoutDisplay()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"run.kelvara"_s);
        // The recording starts 700 seconds ago and ends about now.
        QVERIFY(writeSamples(path, QDateTime::currentDateTimeUtc().addSecs(-700), 700));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Without these variables the program finds no display and no chosen platform, as on a
        // server, and has to manage by itself.
        for (const QString& name : {u"DISPLAY"_s, u"WAYLAND_DISPLAY"_s, u"QT_QPA_PLATFORM"_s})
            env.remove(name);
        const QString pdf = dir.filePath(u"report.pdf"_s);
        const ExportRun r = runExport({path, u"--report"_s, pdf, u"--channel"_s, u"2"_s}, env);
        QVERIFY2(r.status == 0, r.err.constData());
        QVERIFY(readAll(pdf).startsWith("%PDF-"));
        QProcess pdftoppm;
        // A separate program renders the file, so a PDF that merely begins correctly does not
        // pass. It writes one image per page, named p- and the page's number; 20 dots per inch
        // keep them small.
        pdftoppm.start(u"pdftoppm"_s, {u"-r"_s, u"20"_s, u"-png"_s, pdf, dir.filePath(u"p"_s)});
        QVERIFY(pdftoppm.waitForFinished(waitMs(60000)));
        QCOMPARE(pdftoppm.exitCode(), 0);
        // One image means one page.
        QCOMPARE(QDir(dir.path()).entryList({u"p-*.png"_s}).size(), 1);
    }
};

// This main makes a QCoreApplication only, so the tests themselves run without a display. The
// include below is needed because the class with Q_OBJECT is declared in a source file and its
// generated code has to be compiled along with it.
QTEST_GUILESS_MAIN(TestExport)
#include "tst_export.moc"
