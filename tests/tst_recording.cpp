// The recording: a real SQLite file, written and read back as a user's SQLite
// tool would, and the recorder's faults.
#include "core/recorder.h"
#include "core/recording.h"
#include "file_helpers.h"

#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

using namespace kelvara;
using namespace Qt::StringLiterals;

namespace {

Sample sample(const QDateTime& time, int channel, const char* readTemp, const char* unit = "C")
{
    return {time, channel, "K", "Hi", "130", readTemp, unit, "0"};
}

RunInfo run()
{
    PortSettings port;
    port.portName = u"/dev/ttyUSB3"_s;
    port.baudRate = 19200;
    return {port};
}

// Rows of a query, for checks made the way a user's SQLite tool sees the file.
QList<QVariantList> rows(const QString& path, const QString& sql)
{
    QList<QVariantList> out;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"check"_s);
        db.setDatabaseName(path);
        if (db.open()) {
            QSqlQuery q(db);
            if (q.exec(sql)) {
                while (q.next()) {
                    QVariantList row;
                    for (int i = 0; i < q.record().count(); ++i)
                        row << q.value(i);
                    out << row;
                }
            }
        }
    }
    QSqlDatabase::removeDatabase(u"check"_s);
    return out;
}

QList<Sample> samplesOf(const QString& path)
{
    QList<Sample> out;
    RecordingFile file;
    if (file.open(path, true) == RecordingFile::OpenResult::Opened)
        file.forEachSample([&](const Sample& s) { out << s; });
    return out;
}

} // namespace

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
        const QDateTime late(QDate(2026, 12, 15), QTime(23, 59, 59), plusOne);
        {
            RecordingFile file;
            QCOMPARE(file.open(path), RecordingFile::OpenResult::Opened);
            QVERIFY(file.beginRun(run()));
            QVERIFY(file.append(sample(late, 3, "134.5")));
            QVERIFY(file.append(sample(late.addSecs(1), 3, "134.6", "F")));
            QVERIFY(file.append(sample(late.addSecs(2), 10, "")));
            QVERIFY(file.endRun());
        }
        const QList<Sample> back = samplesOf(path);
        QCOMPARE(back.size(), 3);
        QCOMPARE(back[0].time, late);
        QCOMPARE(back[0].time.offsetFromUtc(), 3600);
        QCOMPARE(back[1].time.date(), QDate(2026, 12, 16)); // after midnight
        QCOMPARE(back[1].time.time(), QTime(0, 0, 0));
        QCOMPARE(back[1].Unit, std::string("F"));
        QCOMPARE(back[1].ReadTemp, std::string("134.6"));
        QCOMPARE(back[2].channel, 10);

        QCOMPARE(rows(path, u"PRAGMA user_version"_s), (QList<QVariantList>{{1}}));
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
        QVERIFY(!runs.isEmpty() && !runs[0][0].toString().isEmpty());
        QCOMPARE(runs.size(), 1);
        QCOMPARE(runs[0][1].toString(), u"/dev/ttyUSB3"_s);
        QCOMPARE(runs[0][2].toInt(), 19200);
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
            rows(path, u"CREATE TABLE notes (text TEXT)"_s);
        } else {
            RecordingFile file;
            QCOMPARE(file.open(path), RecordingFile::OpenResult::Opened);
            file.close();
            rows(path, u"PRAGMA user_version = 2"_s);
        }
        const QByteArray before = readAll(path);
        RecordingFile file;
        QCOMPARE(int(file.open(path)), result);
        QVERIFY(!file.isOpen());
        QCOMPARE(readAll(path), before);
        QVERIFY(!describeOpenResult(RecordingFile::OpenResult(result), path, {}).isEmpty());
    }

    // Continuing a recording keeps what it holds and adds a run.
    void recorderContinuesFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"run.kelvara"_s);
        const QDateTime t0 = QDateTime::currentDateTime();
        for (int round = 0; round < 2; ++round) {
            Recorder recorder;
            QCOMPARE(recorder.start(path, run()), RecordingFile::OpenResult::Opened);
            QCOMPARE(recorder.samples(), qint64(round * 3));
            for (int i = 0; i < 3; ++i)
                recorder.record(sample(t0.addSecs(round * 3 + i), 1 + i, "20.5"));
            QTRY_COMPARE(recorder.samples(), qint64(round * 3 + 3));
            // Another program may not write the same recording meanwhile.
            Recorder other;
            QString why;
            QCOMPARE(other.start(path, run(), &why), RecordingFile::OpenResult::Failed);
            QVERIFY(why.contains(u"in use"_s));
        }
        QCOMPARE(samplesOf(path).size(), 6);
        QCOMPARE(rows(path, u"SELECT count(*) FROM run WHERE ended_utc_ms IS NOT NULL"_s),
                 (QList<QVariantList>{{2}}));
    }

    // A full disk or a removed file stops recording with one report; what
    // was recorded stays readable.
    void recorderFaults_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("file size limit") << u"limit"_s;
        QTest::newRow("file removed") << u"removed"_s;
        QTest::newRow("file made read-only") << u"read-only"_s;
    }
    void recorderFaults()
    {
        QFETCH(QString, fault);
        QTemporaryDir dir;
        const QString path = dir.filePath(u"run.kelvara"_s);
        Recorder recorder;
        QSignalSpy failed(&recorder, &Recorder::failed);
        QCOMPARE(recorder.start(path, run()), RecordingFile::OpenResult::Opened);
        const QDateTime t0 = QDateTime::currentDateTime();
        recorder.record(sample(t0, 1, "20.0"));
        QTRY_COMPARE(recorder.samples(), qint64(1));
        if (fault == u"removed"_s || fault == u"read-only"_s) {
            if (fault == u"removed"_s)
                QVERIFY(QFile::remove(path));
            else
                QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup));
            recorder.record(sample(t0.addSecs(1), 1, "20.1"));
            QTRY_COMPARE(failed.count(), 1);
            QCOMPARE(failed.first().first().toString(),
                     u"the file was "_s +
                         (fault == u"removed"_s ? u"removed"_s : u"made read-only"_s));
        } else {
            FileSizeLimit limit(QFileInfo(path).size() + QFileInfo(path + u"-wal"_s).size() + 8192);
            for (int i = 1; i < 400; ++i)
                recorder.record(sample(t0.addSecs(i), 1 + i % 10, "20.1"));
            QTRY_COMPARE(failed.count(), 1);
        }
        QCOMPARE(recorder.status(), Recorder::Status::Stopped);
        QVERIFY(!recorder.stopReason().isEmpty());
        const qint64 recorded = recorder.samples();
        recorder.record(sample(t0.addSecs(500), 1, "20.2"));
        QTest::qWait(100);
        QCOMPARE(failed.count(), 1);
        QCOMPARE(recorder.samples(), recorded);
        recorder.finish();
        if (fault != u"removed"_s)
            QCOMPARE(qint64(samplesOf(path).size()), recorded);
    }

    // The recording to offer after an unclean end: the newest, if its last
    // run did not end and no program is writing it.
    void unclosedRecordingFound()
    {
        QTemporaryDir dir;
        QVERIFY(!unclosedRecording(dir.path()));
        const QString older = dir.filePath(u"2026-12-14 08-00-00.kelvara"_s);
        const QString newer = dir.filePath(u"2026-12-15 08-00-00.kelvara"_s);
        for (const QString& path : {older, newer}) {
            RecordingFile file;
            QCOMPARE(file.open(path), RecordingFile::OpenResult::Opened);
            QVERIFY(file.beginRun(run()));
            QVERIFY(file.append(sample(QDateTime::currentDateTime(), 2, "21.0")));
            QTest::qWait(20); // distinct modification times
        }
        QCOMPARE(unclosedRecording(dir.path()).value_or(UnclosedRecording{}).path,
                 newer); // never ended: a crash
        {
            Recorder writing;
            QCOMPARE(writing.start(newer, run()), RecordingFile::OpenResult::Opened);
            QVERIFY(!unclosedRecording(dir.path())); // in use
        }
        QVERIFY(!unclosedRecording(dir.path())); // ended cleanly now
        const QString name =
            newRecordingPath(dir.path(), QDateTime(QDate(2026, 12, 15), QTime(8, 0)));
        QCOMPARE(QFileInfo(name).fileName(), u"2026-12-15 08-00-00 (2).kelvara"_s);
    }
};

QTEST_GUILESS_MAIN(TestRecording)
#include "tst_recording.moc"
