// The summaries and blocks a recording keeps, the reads by channel row and
// the run reader: real SQLite files, checked against plain queries and
// against min/max worked out from the samples themselves.
#include "file_helpers.h"
#include "recording/recorder.h"
#include "recording/recording.h"
#include "recording/runreader.h"
#include "recording/runstatistics.h"
#include "recording/samplecursor.h"
#include "sql_helpers.h"
#include "waits.h"

#include <QFileInfo>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <algorithm>
#include <map>
#include <vector>

using namespace kelvara;
using namespace Qt::StringLiterals;

namespace {

// The settings are the same for each run, so two files written from the same samples can be
// compared table by table.
RunInfo run()
{
    PortSettings port;
    port.portName = u"/dev/ttyUSB0"_s;
    port.baudRate = 19200;
    return {port};
}

// A temperature of nullopt makes a row without a value: it counts as a row of its channel but adds
// nothing to a minimum or maximum. The status is 0, a value that is shown; tests of hidden values
// set another one afterwards.
Sample sampleAt(qint64 utcMs, int channel, std::optional<double> temperature)
{
    return {QDateTime::fromMSecsSinceEpoch(utcMs, QTimeZone(3600)),
            channel,
            ThermocoupleType::K,
            LoHi::Hi,
            130,
            temperature,
            Unit::Celsius,
            0};
}

// One run holding all the samples; an empty list leaves a file with its tables and run 1, which
// millionRowFile() builds on. Row ids then follow the order of the vector from 1, so sample i has
// id i + 1, and several tests name rows that way. A failed check ends this helper but not the
// calling test.
void writeRecording(const QString& path, const std::vector<Sample>& samples)
{
    RecordingFile file;
    QCOMPARE(file.open(path), RecordingFile::OpenResult::Opened);
    QVERIFY(file.beginRun(run()));
    QVERIFY2(file.appendAll(samples), qPrintable(file.error()));
    QVERIFY(file.endRun());
}

// Runs statements on the file the way another program would.
void execSql(const QString& path, const QStringList& statements)
{
    {
        // The connection and the query live in a block of their own, because Qt wants every object
        // that uses a connection gone before removeDatabase() is called with its name.
        QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"other"_s);
        db.setDatabaseName(path);
        QVERIFY(db.open());
        QSqlQuery q(db);
        // Each statement runs on its own and the first that fails ends the list, with the
        // statement in the message.
        for (const QString& sql : statements)
            QVERIFY2(q.exec(sql), qPrintable(sql + u": "_s + q.lastError().text()));
    }
    QSqlDatabase::removeDatabase(u"other"_s);
}

// A row as an older program writes it.
QString olderInsert(qint64 utcMs, int channel, double temperature)
{
    // The value is rounded to one decimal and put in twice, as the text measured and as the
    // number, so callers pass tenths if they compare it later. Other tests replace the piece
    // "VALUES (1, " with its time, or the ", 0)" of the status, so the shape of this text can't
    // change without them.
    return u"INSERT INTO sample (run_id, utc_ms, utc_offset_s, channel, type, lo_hi, set_point, "
           "measured, unit, temperature, status) VALUES (1, %1, 0, %2, 'K', 'Hi', '130', '%3', "
           "'C', %3, 0)"_s.arg(utcMs)
               .arg(channel)
               .arg(QString::number(temperature, 'f', 1));
}

// What the previous version of this program does to a newer file it
// continues: it makes its own tables again and moves the mark of the rows
// the summaries cover over the rows it added, which it did not summarize.
const QStringList PreviousVersionContinues = {
    u"CREATE INDEX sample_channel ON sample (channel)"_s,
    u"CREATE TABLE channel_block (channel INTEGER NOT NULL, block INTEGER NOT NULL, "
    "first_id INTEGER NOT NULL, PRIMARY KEY (channel, block)) WITHOUT ROWID"_s,
    u"CREATE TABLE channel_rows (channel INTEGER PRIMARY KEY, rows INTEGER NOT NULL)"_s,
    u"UPDATE summarized SET sample_id = (SELECT max(id) FROM sample)"_s,
};

// The columns worked out from the samples, one by one.
std::vector<EnvelopeColumn> bruteEnvelope(const std::vector<Sample>& samples, int channel,
                                          qint64 startMs, qint64 columnMs, int columns)
{
    // The reference the reader is held against: one pass over the samples with no index and no
    // summary. The range is half open, from `startMs` up to but not including the end of the last
    // column. The status is not looked at, so a test with hidden values filters them out first.
    // Columns nothing falls into keep a count of 0.
    auto out = std::vector<EnvelopeColumn>(std::size_t(columns));
    for (const Sample& s : samples) {
        const qint64 t = s.time.toMSecsSinceEpoch();
        if (s.channel != channel || !s.temperature || t < startMs ||
            t >= startMs + columnMs * columns)
            continue;
        // With a start of 1000 and columns of 500 a sample at 2100 falls into column 1100 / 500 =
        // 2. Times before the start were dropped above, which matters because integer division
        // rounds towards zero and would put them into column 0.
        EnvelopeColumn& c = out[std::size_t((t - startMs) / columnMs)];
        const double v = *s.temperature;
        // The count tells whether the column has a value yet, so it is raised after both
        // comparisons. Starting from 0 instead would give a wrong minimum to a column of values
        // above zero.
        c.min = c.count == 0 ? v : std::min(c.min, v);
        c.max = c.count == 0 ? v : std::max(c.max, v);
        ++c.count;
    }
    return out;
}

// Counts must agree everywhere, minimum and maximum just where something was counted, as an empty
// column's numbers mean nothing. The values are compared exactly: this is for values that come
// back as recorded, while those converted between units need a tolerance.
void compareEnvelopes(const std::vector<EnvelopeColumn>& got,
                      const std::vector<EnvelopeColumn>& expected, const char* what)
{
    QCOMPARE(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        const auto& g = got[i];
        const auto& e = expected[i];
        QVERIFY2(g.count == e.count && (e.count == 0 || (g.min == e.min && g.max == e.max)),
                 qPrintable(u"%1, column %2: count %3 min %4 max %5, expected %6 %7 %8"_s
                                .arg(QLatin1StringView(what))
                                .arg(i)
                                .arg(g.count)
                                .arg(g.min)
                                .arg(g.max)
                                .arg(e.count)
                                .arg(e.min)
                                .arg(e.max)));
    }
}

// Milliseconds, like every time and width in these tests.
constexpr qint64 Minute = 60'000;
constexpr qint64 Day = 86'400'000;

// Random samples of channels 1 to 3 over 60 days, most of them within two
// hours (so that buckets hold many), some without a temperature; starting
// `baseMs`. In time order as a clock that runs on records them, or in the
// order drawn: the clock set back at every other sample.
std::vector<Sample> randomSamples(qint64 baseMs, int count, bool inTimeOrder = true)
{
    // A fixed seed gives the same samples on each run, so a failing column can be looked at again.
    // Each draw moves the generator on: one draw more or less inside the loop changes all the
    // samples after it.
    QRandomGenerator random(20261216);
    std::vector<Sample> samples;
    for (int i = 0; i < count; ++i) {
        const bool hot = random.bounded(10) < 8;
        // Eight in ten draws land in the two hours that begin 30 days after `baseMs`, the rest
        // anywhere in the 60 days. The tests that look at the hot hours start from that same
        // offset.
        const qint64 t = baseMs + (hot ? 30 * Day + random.bounded(qint64(2) * 3600'000)
                                       : random.bounded(60 * Day));
        const int channel = 1 + int(random.bounded(3));
        // One in twenty has no value. The others run from -1000.0 to 999.9 in steps of a tenth, so
        // negative values occur and a minimum or maximum wrongly started from zero shows up.
        const std::optional<double> value =
            random.bounded(20) == 0 ? std::nullopt
                                    : std::optional(double(random.bounded(20000)) / 10 - 1000);
        samples.push_back(sampleAt(t, channel, value));
    }
    if (inTimeOrder) {
        // A stable sort leaves samples of the same millisecond in the order drawn, so the result
        // is the same on each run.
        std::stable_sort(samples.begin(), samples.end(), [](const Sample& a, const Sample& b) {
            return a.time.toMSecsSinceEpoch() < b.time.toMSecsSinceEpoch();
        });
    }
    return samples;
}

// The time the file system gives a file written now: its clock moves on
// in steps coarser than the system's.
QDateTime fileTimeNow(const QTemporaryDir& dir)
{
    // Opening for writing truncates the probe, so it is written anew at each call, and close()
    // comes before its time is asked for so that the byte has reached the file system. A failure
    // gives an invalid time.
    QFile probe(dir.filePath(u"probe"_s));
    if (!probe.open(QIODevice::WriteOnly) || probe.write("x", 1) != 1)
        return {};
    probe.close();
    return QFileInfo(probe.fileName()).lastModified();
}

} // namespace

// The tests write recordings through RecordingFile, often change them with plain SQL as other
// programs would, and compare what RunReader, RecordingFile and runStatistics() give with results
// worked out from the samples. Qt Test uses one object for all tests, so the shared files are made
// by the first test that asks and kept for the others; those are opened for reading there. Tests
// that change a file have a folder of their own.
class TestRunReader : public QObject
{
    Q_OBJECT

    // Files that more than one test case reads, written once.
    QTemporaryDir m_shared;

    // The samples of randomSamples() in a file written by this program and
    // in a copy of it as programs before the summaries left it.
    struct EnvelopeFixture
    {
        // The samples stay in memory beside the two files, as the expected columns are worked out
        // from them.
        std::vector<Sample> samples;
        QString withSummaries;
        QString older;
    };
    // The key is the base time and whether the samples are in order of time. A std::map doesn't
    // move its elements when others are added, so a pointer handed out stays good while the test
    // object lives.
    std::map<std::pair<qint64, bool>, EnvelopeFixture> m_envelopeFixtures;

    // Makes the pair of files once for each key, then hands out the same one. A null pointer means
    // that writing, copying or converting failed; nothing is stored in that case, so the next
    // caller tries again.
    const EnvelopeFixture* envelopeFixture(qint64 baseMs, bool inTimeOrder)
    {
        const auto key = std::pair(baseMs, inTimeOrder);
        if (const auto it = m_envelopeFixtures.find(key); it != m_envelopeFixtures.end())
            return &it->second;
        const QString stem =
            m_shared.filePath(u"envelope %1 %2"_s.arg(baseMs).arg(inTimeOrder ? 1 : 0));
        EnvelopeFixture f{randomSamples(baseMs, 4000, inTimeOrder), stem + u".kelvara"_s,
                          stem + u" older.kelvara"_s};
        writeRecording(f.withSummaries, f.samples);
        // The checks inside writeRecording() can't stop this function, so the test is asked
        // whether one of them failed. The copy is made of the finished file and then converted, so
        // both hold the same rows.
        if (QTest::currentTestFailed() || !QFile::copy(f.withSummaries, f.older) ||
            !makeOlderFormat(f.older))
            return nullptr;
        return &(m_envelopeFixtures[key] = std::move(f));
    }

    // A million samples of channel 1, one every 4 s from MillionBaseMs (46
    // days, more minutes than a reader keeps in memory), between 20 and 30
    // degrees but for one of 500 at MillionSpike; summaries as this program
    // keeps them.
    static constexpr qint64 MillionBaseMs = 1'765'000'000'000;
    // At one sample every 4 s the file covers 4,000,000 s, a good 46 days or about 66,667 minutes.
    static constexpr int MillionRows = 1'000'000;
    // The index of the sample, counted from 0: its time is 612,345 * 4 s after the base.
    static constexpr int MillionSpike = 612'345;
    QString m_million;

    // Gives an empty path on failure, and remembers the path only once the summaries are made, so
    // no later test is handed a half-made file.
    QString millionRowFile()
    {
        if (!m_million.isEmpty())
            return m_million;
        const QString path = m_shared.filePath(u"million.kelvara"_s);
        // An empty recording comes first: it makes the tables and run 1, which the inserted rows
        // name as their run. The rows count i from 0 to 999,999 and take 20 + (i * 7919 % 100) /
        // 10 as their value, so i = 1 gives 21.9 and none but the spike passes 29.9.
        writeRecording(path, {});
        // Written by SQLite itself, then taken into the summaries as an
        // older program's rows are: cheaper than a million appends.
        execSql(path,
                {u"WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < %1), "
                 "v(i, t) AS (SELECT i, CASE WHEN i = %2 THEN 500.0 ELSE 20 + (i * 7919 % 100) "
                 "/ 10.0 END FROM n) "
                 "INSERT INTO sample (run_id, utc_ms, utc_offset_s, channel, type, lo_hi, "
                 "set_point, measured, unit, temperature, status) SELECT 1, %3 + i * 4000, 3600, "
                 "1, 'K', 'Hi', '130', printf('%.1f', t), 'C', t, 0 FROM v"_s.arg(MillionRows - 1)
                     .arg(MillionSpike)
                     .arg(MillionBaseMs)});
        // The rows came in behind the summaries, so upgrade() has to take them in; that
        // needsUpgrade() is false afterwards shows that none was left. The failed state is asked
        // for first because the helpers above can't stop this function.
        RecordingFile file;
        if (QTest::currentTestFailed() || file.open(path) != RecordingFile::OpenResult::Opened ||
            !file.upgrade() || file.needsUpgrade())
            return {};
        return m_million = path;
    }

private Q_SLOTS:
    void envelopeMatchesSamples_data()
    {
        QTest::addColumn<qint64>("baseMs");
        QTest::addColumn<qint64>("startOffsetMs"); // from baseMs
        QTest::addColumn<qint64>("columnMs");
        QTest::addColumn<int>("columns");
        QTest::addColumn<bool>("aligned");
        QTest::addColumn<bool>("inTimeOrder");

        const qint64 base = 1'765'000'000'000; // December 2025
        // 61 days and not 60, so that the columns reach past the last sample. The reader picks the
        // width nearest to the wanted one that its summaries can serve, and the number of columns
        // is a little above 200 as that width may be smaller.
        const auto whole = RunReader::alignedColumnMs(61 * Day / 200);
        QTest::newRow("whole run, aligned")
            << base << -(base % whole.bucketMs) << whole.columnMs << 205 << true << true;
        // The base lies 40 s after a full minute, and so does the time 30 days later, so the start
        // moves back by 40 s. The 40 columns of 4 minutes make 160 minutes and cover the two hot
        // hours.
        QTest::newRow("hot hours, aligned to minutes")
            << base << 30 * Day - (base + 30 * Day) % Minute << 4 * Minute << 40 << true << true;
        // An odd width and a start 1234 ms early put the column edges inside buckets: the
        // summaries alone can't answer for those, and the samples at the edges have to be read.
        QTest::newRow("whole run, unaligned")
            << base << qint64(-1234) << 61 * Day / 97 + 13 << 98 << false << true;
        QTest::newRow("hot hours, unaligned")
            << base << 30 * Day - 333 << 7 * Minute + 1234 << 20 << false << true;
        // 300 columns of 7 s are 35 minutes within the hot hours, too fine for buckets of a
        // minute.
        QTest::newRow("below the finest width")
            << base << 30 * Day + 17 << qint64(7000) << 300 << false << true;
        // Before 1970: buckets counted down from zero.
        QTest::newRow("before 1970, unaligned")
            << -40 * Day << qint64(-5) << 61 * Day / 150 + 7 << 152 << false << true;
        const auto early = RunReader::alignedColumnMs(61 * Day / 300);
        QTest::newRow("before 1970, aligned")
            << -40 * Day << -40 * Day % early.bucketMs - early.bucketMs << early.columnMs << 320
            << true << true;
        // Every other sample earlier than the one before: buckets filled
        // again after others, and stretches of two rows.
        QTest::newRow("clock set back, hot hours, unaligned")
            << base << 30 * Day - 333 << 7 * Minute + 1234 << 20 << false << false;
    }

    // Asks both files for the same columns, the one with summaries and the one without. They may
    // take quite different ways to the answer but must agree with the samples, for each of the
    // three channels.
    void envelopeMatchesSamples()
    {
        QFETCH(qint64, baseMs);
        QFETCH(qint64, startOffsetMs);
        QFETCH(qint64, columnMs);
        QFETCH(int, columns);
        QFETCH(bool, aligned);
        QFETCH(bool, inTimeOrder);
        const qint64 startMs = baseMs + startOffsetMs;
        // A check of the test's own numbers: an aligned width must come back unchanged when
        // aligned again, and the start must lie on a bucket's edge. Without it a wrong row above
        // would test the unaligned way under an aligned name.
        if (aligned) {
            QCOMPARE(RunReader::alignedColumnMs(columnMs).columnMs, columnMs);
            QCOMPARE(startMs % RunReader::alignedColumnMs(columnMs).bucketMs, 0);
        }

        const EnvelopeFixture* fixture = envelopeFixture(baseMs, inTimeOrder);
        QVERIFY(fixture);
        const std::vector<Sample>& samples = fixture->samples;

        for (const QString& path : {fixture->withSummaries, fixture->older}) {
            RunReader reader;
            QCOMPARE(reader.open(path), RecordingFile::OpenResult::Opened);
            for (int channel = 1; channel <= 3; ++channel) {
                compareEnvelopes(reader.envelope(channel, startMs, columnMs, columns),
                                 bruteEnvelope(samples, channel, startMs, columnMs, columns),
                                 qPrintable(QFileInfo(path).fileName()));
            }
        }
    }

    void alignedColumnWidths_data()
    {
        QTest::addColumn<qint64>("wantedMs");
        QTest::addColumn<qint64>("columnMs");
        QTest::addColumn<qint64>("bucketMs");
        // Widths under a minute are kept as they are, with a bucket of 1 ms that any start is a
        // multiple of.
        QTest::newRow("below a minute") << qint64(1500) << qint64(1500) << qint64(1);
        QTest::newRow("two minutes") << 2 * Minute << 2 * Minute << Minute;
        QTest::newRow("rounded to minutes") << 15 * Minute + 29'000 << 15 * Minute << Minute;
        // 16 minutes are where the 4 minute buckets begin; 15 minutes are still made of single
        // ones.
        QTest::newRow("16 minutes: next level") << 16 * Minute << 16 * Minute << 4 * Minute;
        // 17 minutes go to the nearest multiple of the 4 minute bucket, 16. In the row above the
        // same rounding took 15 min 29 s down to 15 min.
        QTest::newRow("rounded to 4 minutes") << 17 * Minute << 16 * Minute << 4 * Minute;
        // Past the last level there is no coarser bucket to go to, so a column just takes more of
        // them: here 400, with the 5 ms dropped.
        QTest::newRow("beyond the coarsest")
            << 400 * SummaryBucketMs.back() + 5 << 400 * SummaryBucketMs.back()
            << SummaryBucketMs.back();
    }

    void alignedColumnWidths()
    {
        QFETCH(qint64, wantedMs);
        QFETCH(qint64, columnMs);
        QFETCH(qint64, bucketMs);
        const auto a = RunReader::alignedColumnMs(wantedMs);
        QCOMPARE(a.columnMs, columnMs);
        QCOMPARE(a.bucketMs, bucketMs);
    }

    // One sample far above a million others shows as its column's maximum
    // whether the view is the whole run, a day or ten minutes.
    void spikeVisibleAtEveryZoom()
    {
        const QString path = millionRowFile();
        QVERIFY(!path.isEmpty());
        const qint64 spikeMs = MillionBaseMs + qint64(MillionSpike) * 4000;

        RunReader reader;
        QCOMPARE(reader.open(path), RecordingFile::OpenResult::Opened);
        // The arrays of the extent count from 0, so channel 1 is at index 0.
        QCOMPARE(reader.extent().samples[0], MillionRows);
        // Draws 1920 columns over the span. A day gives 45,000 ms a column and ten minutes give
        // 312, both below a minute and read at that width; the whole run gives some 35 minutes,
        // which are made of buckets.
        const auto view = [&](qint64 spanMs, qint64 fromMs) {
            const auto a = RunReader::alignedColumnMs(spanMs / 1920);
            // Rounds the start down to a bucket's edge. Adding the bucket before taking the
            // remainder again keeps it from being negative, so times before 1970 go down too: -5
            // with a bucket of 4 gives -8.
            const qint64 start = fromMs - ((fromMs % a.bucketMs) + a.bucketMs) % a.bucketMs;
            const auto columns = reader.envelope(1, start, a.columnMs, 1920);
            int above = 0;
            // The other samples stay below 30, so a maximum above 100 can come from the spike
            // alone. It must appear with its full value, in the column its time falls into and in
            // no other.
            for (std::size_t i = 0; i < columns.size(); ++i) {
                if (columns[i].count > 0 && columns[i].max > 100) {
                    ++above;
                    QCOMPARE(columns[i].max, 500.0);
                    QCOMPARE(qint64(i), (spikeMs - start) / a.columnMs);
                }
            }
            QCOMPARE(above, 1);
        };
        view(reader.extent().lastMs - reader.extent().firstMs, reader.extent().firstMs);
        // The spike lies 8 hours into this view, in column 28,800,000 / 45,000 = 640, so away from
        // either edge.
        view(Day, spikeMs - Day / 3);
        view(10 * Minute, spikeMs - 7 * Minute);
    }

    // A file in today's format gets the summaries once, with progress, and
    // then holds what a file written by this program holds.
    void olderFileUpgradedOnce()
    {
        QTemporaryDir dir;
        const QString fresh = dir.filePath(u"fresh.kelvara"_s);
        const QString older = dir.filePath(u"older.kelvara"_s);
        std::vector<Sample> samples = randomSamples(1'765'000'000'000, 5000);
        // The clock set back twice, so that there are time steps to make.
        std::rotate(samples.begin(), samples.begin() + 3000, samples.end());
        // The first turn put samples 3000 to 4999 ahead of 0 to 2999; this one swaps the two
        // halves of that front part. The order is then 4000 to 4999, 3000 to 3999, 0 to 2999, with
        // time going back at two places.
        std::rotate(samples.begin(), samples.begin() + 1000, samples.begin() + 2000);
        writeRecording(fresh, samples);
        QVERIFY(QFile::copy(fresh, older));
        // The copy is taken before the conversion, so `fresh` keeps the summaries made while
        // writing and serves as the expected result.
        QVERIFY(makeOlderFormat(older));

        RecordingFile file;
        QCOMPARE(file.open(older), RecordingFile::OpenResult::Opened);
        QVERIFY(file.needsUpgrade());
        std::vector<std::pair<qint64, qint64>> progress;
        QVERIFY2(file.upgrade([&](qint64 done, qint64 total) {
            progress.emplace_back(done, total);
            return true;
        }),
                 qPrintable(file.error()));
        QVERIFY(!progress.empty());
        // The last report must have both numbers at 5000, the count of the samples, so a progress
        // bar ends full; the loop below adds that it never runs backwards.
        QCOMPARE(progress.back(), std::make_pair(qint64(5000), qint64(5000)));
        for (std::size_t i = 1; i < progress.size(); ++i)
            QVERIFY(progress[i].first >= progress[i - 1].first);
        QVERIFY(!file.needsUpgrade());
        // Closed and opened again, so that the answer comes from the file and not from what this
        // object remembers.
        file.close();
        QCOMPARE(file.open(older), RecordingFile::OpenResult::Opened);
        QVERIFY(!file.needsUpgrade());
        file.close();

        // The tables derived from the samples have to match row for row, whether they were kept up
        // during writing or made later. The ORDER BY makes both lists comparable, and the check
        // for emptiness keeps two missing results from passing as equal.
        for (const QString& table :
             {u"SELECT * FROM summary ORDER BY channel, level, bucket"_s,
              u"SELECT * FROM channel_mark ORDER BY channel, row"_s,
              u"SELECT * FROM channel_end ORDER BY channel"_s,
              u"SELECT * FROM time_step ORDER BY id"_s, u"SELECT * FROM summarized"_s}) {
            const auto expected = rows(fresh, table);
            QVERIFY(!expected.isEmpty());
            QCOMPARE(rows(older, table), expected);
        }
        RunReader a, b;
        QCOMPARE(a.open(fresh), RecordingFile::OpenResult::Opened);
        QCOMPARE(b.open(older), RecordingFile::OpenResult::Opened);
        // One millisecond early and with columns of 9 minutes and 1 ms, so the edges don't fall on
        // buckets. 9700 of them span a good 60 days, the whole of the samples.
        const qint64 start = a.extent().firstMs - 1;
        for (int channel = 1; channel <= 3; ++channel)
            compareEnvelopes(b.envelope(channel, start, 9 * Minute + 1, 9700),
                             a.envelope(channel, start, 9 * Minute + 1, 9700), "upgraded");
    }

    // The recorder upgrades an older file it continues, on its thread, and
    // says how far it got.
    void recorderUpgradesOlderFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"older.kelvara"_s);
        writeRecording(path, randomSamples(1'765'000'000'000, 3000));
        QVERIFY(makeOlderFormat(path));

        Recorder recorder;
        // The spy is connected before start(), so no report of the upgrade can slip by while the
        // recorder's thread is already at work.
        QSignalSpy progress(&recorder, &Recorder::upgradeProgress);
        QCOMPARE(recorder.start(path, run()), RecordingFile::OpenResult::Opened);
        // Recorded while the upgrade may still run. It must neither be lost nor be counted by the
        // progress, whose total below stays at the 3000 rows the file had.
        recorder.record(sampleAt(1'765'000'000'000 + 61 * Day, 2, 42.5));
        // Waits with the event loop running, which is needed for signals from another thread to
        // arrive. The last report counts as the end once done equals total.
        QTRY_VERIFY_WITH_TIMEOUT(!progress.isEmpty() && progress.last().at(0).toLongLong() ==
                                                            progress.last().at(1).toLongLong(),
                                 waitMs(10000));
        QCOMPARE(progress.last().at(1).toLongLong(), 3000);
        // The recorder is finished before the file is looked into, so the sample handed to it is
        // in the 3001 rows expected.
        recorder.finish();

        RecordingFile file;
        QCOMPARE(file.open(path, true), RecordingFile::OpenResult::Opened);
        QVERIFY(!file.needsUpgrade());
        QCOMPARE(rows(path, u"SELECT sum(rows) FROM channel_end"_s).value(0).value(0), 3001);
    }

    void channelRowsMatchPlainQuery_data()
    {
        QTest::addColumn<bool>("upgraded");
        QTest::addColumn<bool>("inRuns"); // one channel for long, then the other
        QTest::newRow("with marks, taking turns") << true << false;
        QTest::newRow("with marks, in runs") << true << true;
        QTest::newRow("older file, read as it is") << false << false;
    }

    void channelRowsMatchPlainQuery()
    {
        QFETCH(bool, upgraded);
        QFETCH(bool, inRuns);
        QTemporaryDir dir;
        const QString path = dir.filePath(u"rows.kelvara"_s);
        std::vector<Sample> samples;
        // In runs: 3000 rows of channel 1, 2000 of 2, 1500 of 1, 40 of 2,
        // 2460 of 1.
        const auto channelOf = [inRuns](int i) {
            // Five rows of channel 1, then two of channel 2, over and over: 2570 of the 9000
            // belong to channel 2.
            if (!inRuns)
                return i % 7 < 5 ? 1 : 2;
            return (i >= 3000 && i < 5000) || (i >= 6500 && i < 6540) ? 2 : 1;
        };
        for (int i = 0; i < 9000; ++i)
            samples.push_back(sampleAt(1'765'000'000'000 + i * 1000, channelOf(i), i));
        // The value is the index, and the ids run from 1 to 9000. The row inserted below gets id
        // 9001 and belongs to channel 1.
        writeRecording(path, samples);
        // Rows of other programs, some of them no valid samples.
        execSql(path, {olderInsert(1'765'000'000'000, 1, 3.5),
                       u"UPDATE sample SET type = 'Z' WHERE id IN (5, 2049)"_s});
        // Converted after the changes by SQL, so both kinds of file hold the same rows, the
        // invalid ones included.
        if (!upgraded)
            QVERIFY(makeOlderFormat(path));
        RecordingFile file;
        // The older file is opened for reading only, so its rows must be found without the marks
        // an upgrade would make. The other one lacks a single inserted row in its tables and is
        // brought up to date first.
        QCOMPARE(file.open(path, !upgraded), RecordingFile::OpenResult::Opened);
        if (upgraded) {
            QVERIFY(file.needsUpgrade());
            QVERIFY(file.upgrade());
            QVERIFY(!file.needsUpgrade());
        }
        for (int channel : {1, 2}) {
            const qint64 count =
                rows(path, u"SELECT count(*) FROM sample WHERE channel = %1"_s.arg(channel))
                    .value(0)
                    .value(0)
                    .toLongLong();
            // Rows that are no valid sample count too, as the plain query counts them; a table
            // showing the rows needs a place for each.
            QCOMPARE(file.channelRowCount(channel), count);
            // Positions at the start, in the middle and near the end. From `count - 5` only five
            // rows are left of the 40 asked for. Channel 2 has fewer than 2990 rows in either
            // pattern, so there the third position lies past the end and both sides must be empty.
            for (const qint64 first :
                 {qint64(0), qint64(1023), qint64(2990), count / 2, count - 41, count - 5}) {
                const auto expected =
                    rows(path, u"SELECT id FROM sample WHERE channel = %1 ORDER BY id "
                               "LIMIT 40 OFFSET %2"_s.arg(channel)
                                   .arg(first));
                const auto got = file.channelRows(channel, first, 40);
                QCOMPARE(qsizetype(got.size()), expected.size());
                for (std::size_t i = 0; i < got.size(); ++i) {
                    QCOMPARE(got[i].id, expected[qsizetype(i)].value(0).toLongLong());
                    // A row that can't be read as a sample keeps its id and its position but
                    // carries no sample. Dropping it would shift all the rows after it against the
                    // count.
                    QCOMPARE(got[i].sample.has_value(), got[i].id != 5 && got[i].id != 2049);
                }
            }
        }
        // A channel that never occurs gives no rows and no error.
        QCOMPARE(file.channelRows(3, 0, 10).size(), std::size_t(0));
    }

    void lastSamplesNewestValid()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"last.kelvara"_s);
        std::vector<Sample> samples;
        // Channel 2 gets the odd indices: its values are 1, 3 and so on up to 49, the last in the
        // row with id 50.
        for (int i = 0; i < 50; ++i)
            samples.push_back(sampleAt(1'765'000'000'000 + i * 1000, 1 + i % 2, i));
        writeRecording(path, samples);
        // The newest of channel 2 (id 50) is no valid sample.
        execSql(path, {u"UPDATE sample SET lo_hi = 'x' WHERE id = 50"_s});
        RecordingFile file;
        QCOMPARE(file.open(path, true), RecordingFile::OpenResult::Opened);
        const auto last = file.lastSamples(2, 3);
        QCOMPARE(last.size(), std::size_t(3));
        // With 49 made invalid the three newest are 47, 45 and 43, given oldest first. The search
        // has to go one row further back instead of returning just two.
        QCOMPARE(last[0].temperature, 43.0);
        QCOMPARE(last[1].temperature, 45.0);
        QCOMPARE(last[2].temperature, 47.0);
        // Asking for more than there is gives what there is: the 25 samples of channel 1, from its
        // very first value on.
        QCOMPARE(file.lastSamples(1, 100).size(), std::size_t(25));
        QCOMPARE(file.lastSamples(1, 100).front().temperature, 0.0);
    }

    // Rows an older program adds to a file that has summaries: read at once,
    // and taken into the summaries at the next upgrade.
    void readsByTimeMatchPlainQuery_data()
    {
        QTest::addColumn<QString>("times");
        // What became of the file after the older program's rows: upgraded
        // by this version, turned into an older file, or continued by the
        // previous version.
        QTest::addColumn<QString>("then");
        QTest::newRow("in order") << u"in order"_s << u"upgraded"_s;
        QTest::newRow("clock set back") << u"set back"_s << u"upgraded"_s;
        QTest::newRow("a row without a time") << u"no time"_s << u"upgraded"_s;
        QTest::newRow("older file, clock set back") << u"set back"_s << u"older"_s;
        // Its rows set the clock back: before the last of this version's.
        QTest::newRow("the previous version, clock set back")
            << u"in order"_s << u"previous version"_s;
    }

    // Reads by time find exactly the rows a query over every row finds,
    // wherever the clock went.
    void readsByTimeMatchPlainQuery()
    {
        QFETCH(QString, times);
        QFETCH(QString, then);
        QTemporaryDir dir;
        const QString path = dir.filePath(u"times.kelvara"_s);
        const qint64 base = 1'765'000'000'000;
        std::vector<Sample> samples;
        for (int i = 0; i < 6000; ++i) {
            // Set back: at row 2500 by 20 minutes, at row 4000 by an hour.
            qint64 t = base + i * 1000;
            // Row 2500 would be at 2500 s and goes back to 1300 s; row 4000 would be at 4000 s
            // and, with both steps, falls to 800 s before the base. Several stretches of rows thus
            // cover the same times, and a search that took time to rise with the id would miss
            // some.
            if (times == u"set back"_s)
                t -= (i >= 2500 ? 1200'000 : 0) + (i >= 4000 ? 3600'000 : 0);
            samples.push_back(sampleAt(t, 1 + i % 2, i % 300));
        }
        writeRecording(path, samples);
        // Rows of an older program after the summaries, one of them early,
        // one without a time between them.
        execSql(path, {olderInsert(base + 900'000, 1, 7.5)});
        // The inserted time is swapped for the text 'x'. SQLite sorts text after every number, so
        // such a row lies in no range of times, but a search by halves can hit it on its way.
        if (times == u"no time"_s)
            execSql(path,
                    {olderInsert(base + 2'999'500, 1, 6.5)
                         .replace(u"VALUES (1, %1"_s.arg(base + 2'999'500), u"VALUES (1, 'x'"_s)});
        execSql(path, {olderInsert(base + 2'999'600, 2, 8.5)});
        // Converted after the inserts, so the older file holds them as well and has no summaries
        // to help the search.
        if (then == u"older"_s)
            QVERIFY(makeOlderFormat(path));
        {
            RecordingFile file;
            QCOMPARE(file.open(path), RecordingFile::OpenResult::Opened);
            // The upgrade takes in the rows inserted so far. The one added right after this block
            // is then again behind the summaries, so both kinds of row are in the file when it is
            // read.
            if (then == u"upgraded"_s)
                QVERIFY(file.upgrade());
        }
        // One more row after the summaries.
        execSql(path, {olderInsert(base + 1'500'000, 1, 9.5)});
        // The previous version covers every row with the mark.
        if (then == u"previous version"_s)
            execSql(path, PreviousVersionContinues);

        RecordingFile file;
        QCOMPARE(file.open(path, true), RecordingFile::OpenResult::Opened);
        RunReader reader;
        QCOMPARE(reader.open(path), RecordingFile::OpenResult::Opened);
        // The fourth range lies at the seam: around 2,999,500 ms are the last of the inserted
        // rows, written long after the samples of the same time. The last two are a range wider
        // than the recording and one with nothing in it.
        const std::pair<qint64, qint64> ranges[] = {
            {base, base + 999}, // the first second
            {base + 800'000, base + 1'600'000},
            {base + 2'400'000, base + 2'600'000},
            {base + 2'999'000, base + 3'000'000},
            {base - 5'000'000, base + 20'000'000}, // everything
            {base + 7'000'000, base + 8'000'000},  // nothing
        };
        for (const auto& [from, to] : ranges) {
            const QString where = u"utc_ms >= %1 AND utc_ms <= %2"_s.arg(from).arg(to);
            // NOT INDEXED makes SQLite go through the whole table, so the expected rows can't
            // depend on an index that is itself part of what is tested.
            const auto expected =
                rows(path, u"SELECT utc_ms, temperature, channel FROM sample NOT INDEXED WHERE %1 "
                           "ORDER BY id"_s.arg(where));
            // Channel 0 asks for all channels here, and both ends of the range belong to it, as in
            // the query.
            QCOMPARE(file.sampleCount(0, QDateTime::fromMSecsSinceEpoch(from),
                                      QDateTime::fromMSecsSinceEpoch(to)),
                     qint64(expected.size()));
            QList<QVariantList> got;
            // The rows come in the order of their ids, not of their times; the query is sorted the
            // same way, so they can be compared one by one.
            QVERIFY(file.forEachSample(
                [&](const Sample& s) {
                    got.append({s.time.toMSecsSinceEpoch(), *s.temperature});
                },
                0, QDateTime::fromMSecsSinceEpoch(from), QDateTime::fromMSecsSinceEpoch(to)));
            QCOMPARE(got.size(), expected.size());
            for (qsizetype i = 0; i < got.size(); ++i) {
                QCOMPARE(got[i][0].toLongLong(), expected[i][0].toLongLong());
                QCOMPARE(got[i][1].toDouble(), expected[i][1].toDouble());
            }
            // As kelvara-export reads them.
            SampleCursor cursor(file);
            QVERIFY(cursor.select(0, QDateTime::fromMSecsSinceEpoch(from),
                                  QDateTime::fromMSecsSinceEpoch(to)));
            qsizetype exported = 0;
            // The cursor is stepped until it is done, and each step before that has to be a row:
            // one that reports anything else fails at once. The index is checked before it is
            // used, as the cursor could give more rows than expected.
            for (SampleCursor::Step step; (step = cursor.next()) != SampleCursor::Step::Done;) {
                QCOMPARE(step, SampleCursor::Step::Row);
                QVERIFY(exported < expected.size());
                QCOMPARE(cursor.row().utcMs, expected[exported][0].toLongLong());
                QCOMPARE(cursor.row().channel, expected[exported][2].toInt());
                ++exported;
            }
            QCOMPARE(exported, expected.size());
            for (int channel : {1, 2}) {
                // points() differs from the reads above: its end is not included, hence the extra
                // condition on `to`, and it sorts by time with the id deciding between equal
                // times. With a clock set back the 50 rows it returns may come from stretches far
                // apart in the file.
                const auto points = rows(
                    path, u"SELECT utc_ms, temperature FROM sample NOT INDEXED WHERE %1 AND "
                          "utc_ms < %2 AND channel = %3 ORDER BY utc_ms, id LIMIT 50"_s.arg(where)
                              .arg(to)
                              .arg(channel));
                const auto read = reader.points(channel, from, to, 50);
                QCOMPARE(qsizetype(read.size()), points.size());
                for (std::size_t i = 0; i < read.size(); ++i) {
                    QCOMPARE(read[i].utcMs, points[qsizetype(i)][0].toLongLong());
                    QCOMPARE(read[i].value, points[qsizetype(i)][1].toDouble());
                }
            }
        }
    }

    void olderProgramRowsCaughtUp_data()
    {
        QTest::addColumn<bool>("previousVersion");
        QTest::newRow("a program without summaries") << false;
        // One that kept its own tables, and moved the mark over them.
        QTest::newRow("the previous version") << true;
    }

    void olderProgramRowsCaughtUp()
    {
        QFETCH(bool, previousVersion);
        QTemporaryDir dir;
        const QString path = dir.filePath(u"mixed.kelvara"_s);
        const QString fresh = dir.filePath(u"fresh.kelvara"_s);
        const qint64 base = 1'765'000'000'000;
        // 3000 samples go in through this program and 1500 through SQL, one a second without a
        // gap. `samples` gets both, so `fresh` is the file that would exist had one program
        // written them all.
        std::vector<Sample> samples;
        for (int i = 0; i < 3000; ++i)
            samples.push_back(sampleAt(base + i * 1000, 1, i % 100));
        writeRecording(path, samples);
        QStringList inserts;
        for (int i = 0; i < 1500; ++i) {
            // The 900 stands far above the rest and lies in the rows the summaries don't cover, so
            // leaving those rows out shows as a wrong maximum.
            const double value = i == 700 ? 900 : i % 50;
            inserts << olderInsert(base + (3000 + i) * 1000, 1, value);
            samples.push_back(sampleAt(base + (3000 + i) * 1000, 1, value));
        }
        execSql(path, inserts);
        if (previousVersion)
            execSql(path, PreviousVersionContinues);
        writeRecording(fresh, samples);

        RunReader reader;
        QCOMPARE(reader.open(path), RecordingFile::OpenResult::Opened);
        // The rows behind the summaries are part of the extent as soon as the file is opened,
        // before any upgrade: 3000 + 1500.
        QCOMPARE(reader.extent().samples[0], 4500);
        QCOMPARE(reader.extent().lastMs, base + 4499 * 1000);
        const auto a = RunReader::alignedColumnMs(5 * Minute);
        const qint64 start = base - base % a.bucketMs;
        // 40 columns of 5 minutes reach past the 75 minutes recorded. The columns after the first
        // 50 minutes can't come from the stored summaries, and the one holding the border has to
        // join both sources.
        compareEnvelopes(reader.envelope(1, start, a.columnMs, 40),
                         bruteEnvelope(samples, 1, start, a.columnMs, 40), "before upgrade");
        // Read from the samples: the rows after the summaries counted once.
        compareEnvelopes(reader.envelope(1, base + 2900 * 1000, 7777, 40),
                         bruteEnvelope(samples, 1, base + 2900 * 1000, 7777, 40),
                         "before upgrade, from samples");

        RecordingFile file;
        QCOMPARE(file.open(path), RecordingFile::OpenResult::Opened);
        QCOMPARE(file.channelRowCount(1), 4500);
        // Position 4000 is the insert with i = 1000, whose value is 1000 % 50 = 0.
        QCOMPARE(file.channelRows(1, 4000, 10).front().sample->temperature, 50 % 50 * 1.0 + 0);
        QVERIFY(file.needsUpgrade());
        QVERIFY(file.upgrade());
        QVERIFY(!file.needsUpgrade());
        file.close();
        // After catching up nothing may tell the mixed file from the one written in one go. For
        // the previous version this means its rows were found although the mark already stood
        // behind them.
        for (const QString& table : {u"SELECT * FROM summary ORDER BY channel, level, bucket"_s,
                                     u"SELECT * FROM channel_mark ORDER BY channel, row"_s,
                                     u"SELECT * FROM channel_end ORDER BY channel"_s,
                                     u"SELECT * FROM time_step ORDER BY id"_s})
            QCOMPARE(rows(path, table), rows(fresh, table));
        // The index and the tables the previous version made are gone after the upgrade; the other
        // case never had them, and the count is 0 as well.
        QCOMPARE(rows(path, u"SELECT count(*) FROM sqlite_master WHERE name IN "
                            "('sample_channel', 'channel_block', 'channel_rows')"_s)
                     .value(0)
                     .value(0),
                 0);
    }

    // Reading never changes a file: neither an older one nor a new one.
    void readingLeavesFileAsItIs()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"kept.kelvara"_s);
        writeRecording(path, randomSamples(1'765'000'000'000, 2000));
        QVERIFY(makeOlderFormat(path));
        // A folder of its own for the probe, as the files in `dir` are listed and compared below.
        const QTemporaryDir clock;
        // The first round reads a file in the older format; the end of the loop upgrades it, and
        // the second round reads it with summaries.
        for (int round = 0; round < 2; ++round) {
            const QByteArray before = readAll(path);
            const QDateTime modified = QFileInfo(path).lastModified();
            // A write from now on would change the time.
            QTRY_VERIFY_WITH_TIMEOUT(fileTimeNow(clock) > modified, waitMs(5000));
            {
                RunReader reader;
                QCOMPARE(reader.open(path), RecordingFile::OpenResult::Opened);
                const auto e = reader.extent();
                QVERIFY(!reader.envelope(1, e.firstMs, 3 * Minute + 7, 500).empty());
                QVERIFY(!reader.points(2, e.firstMs, e.lastMs + 1).empty());
                // Nobody wrote in between, so there is nothing new to take in.
                QVERIFY(!reader.refresh());
            }
            {
                RecordingFile file;
                QCOMPARE(file.open(path, true), RecordingFile::OpenResult::Opened);
                QCOMPARE(file.needsUpgrade(), round == 0);
                QVERIFY(!file.channelRows(1, 100, 10).empty());
                // Opened for reading only, the file must refuse the upgrade, also in the first
                // round where one is due.
                QVERIFY(!file.upgrade());
            }
            // Compared once the reader and the file of the blocks above are destroyed, so anything
            // written on closing would show as well. The list of files catches a log or journal
            // left beside the recording.
            QCOMPARE(readAll(path), before);
            QCOMPARE(QFileInfo(path).lastModified(), modified);
            QCOMPARE(filesIn(dir), QStringList{u"kept.kelvara"_s});
            // The second round: a file with summaries.
            RecordingFile file;
            QCOMPARE(file.open(path), RecordingFile::OpenResult::Opened);
            // Needs a file opened for writing, unlike the one in the block above. It comes after
            // the comparisons because it changes the file in the first round.
            QVERIFY(file.upgrade());
        }
    }

    // A recording read while another connection writes it.
    void refreshTakesInNewSamples()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"growing.kelvara"_s);
        const qint64 base = 1'765'000'000'000;
        // Stays open with its run not ended to the last line, so the readers see a recording that
        // is still growing.
        RecordingFile writer;
        QCOMPARE(writer.open(path), RecordingFile::OpenResult::Opened);
        QVERIFY(writer.beginRun(run()));
        std::vector<Sample> samples;
        for (int i = 0; i < 500; ++i)
            samples.push_back(sampleAt(base + i * 1000, 1 + i % 2, i % 30));
        QVERIFY(writer.appendAll(samples));

        RunReader reader;
        QCOMPARE(reader.open(path), RecordingFile::OpenResult::Opened);
        QCOMPARE(reader.extent().samples[0], 250);
        QVERIFY(!reader.refresh());
        // A second way of reading beside the RunReader. It has no refresh() of its own here: the
        // same object is asked again later and must find the new rows by itself.
        RecordingFile table;
        QCOMPARE(table.open(path, true), RecordingFile::OpenResult::Opened);
        QCOMPARE(table.channelRowCount(1), 250);
        for (int i = 500; i < 800; ++i) {
            // The -80 at index 650, an even one, belongs to channel 1 and lies far below the rest,
            // so a column that wasn't brought up to date is seen by its minimum.
            samples.push_back(sampleAt(base + i * 1000, 1 + i % 2, i == 650 ? -80 : i % 30));
            QVERIFY(writer.append(samples.back()));
        }
        QVERIFY(reader.refresh());
        QCOMPARE(reader.extent().samples[0], 400);
        QCOMPARE(table.channelRowCount(1), 400);
        // Position 399 is the last of the 400 rows, so one row comes back where five were asked
        // for.
        QCOMPARE(table.channelRows(1, 399, 5).size(), std::size_t(1));
        QCOMPARE(reader.extent().samples[1], 400);
        QCOMPARE(reader.extent().lastMs, base + 799 * 1000);
        QCOMPARE(reader.extent().units[1], Unit::Celsius);
        // A width made of minutes and one that isn't, so both the summaries held by the reader and
        // the samples themselves have to include the rows appended since.
        for (const qint64 columnMs : {Minute, qint64(7777)}) {
            compareEnvelopes(reader.envelope(1, base, columnMs, 20),
                             bruteEnvelope(samples, 1, base, columnMs, 20), "refreshed");
        }
        QCOMPARE(reader.points(1, base + 650 * 1000, base + 651 * 1000).front().value, -80.0);
    }

    // A status other than 0 hides a sample's value wherever it is shown:
    // it is in no envelope and among no points, however the file is read.
    void hiddenValuesLeftOut_data()
    {
        QTest::addColumn<QString>("file");
        QTest::newRow("summaries") << u"summaries"_s;
        QTest::newRow("first format") << u"first format"_s;
        QTest::newRow("rows after the summaries") << u"rows after"_s;
        // Summaries of every finite value, as programs before kept them.
        QTest::newRow("summaries of the kind before") << u"kind before"_s;
    }
    void hiddenValuesLeftOut()
    {
        QFETCH(QString, file);
        QTemporaryDir dir;
        const QString path = dir.filePath(u"hidden.kelvara"_s);
        const qint64 base = 1'765'000'000'000;
        // 26,000 * 10 s are 260,000 s, just over three days.
        constexpr int Count = 26'000; // three days, every 10 s
        // Beyond the middle at 13,000, so that in the case with rows added later the hidden ones
        // are among those without summaries.
        constexpr int HiddenAt = 17'345;
        std::vector<Sample> samples;
        for (int i = 0; i < Count; ++i) {
            // Tenths, as the rows of another program hold them.
            Sample s = sampleAt(base + qint64(i) * 10'000, 9,
                                20 + std::round(10 * std::sin(i / 500.0)) / 10);
            // The thermometer's open input: a status, and a value far off.
            if (i == HiddenAt || i == HiddenAt + 1)
                s.status = 10;
            // The values shown stay between 19 and 21. The two hidden ones lie below and above
            // that, so either of them would show in the minimum or the maximum of a column.
            if (i == HiddenAt)
                s.temperature = 1.5;
            if (i == HiddenAt + 1)
                s.temperature = 90;
            samples.push_back(s);
        }
        const qint64 hiddenMs = base + qint64(HiddenAt) * 10'000;
        const auto rowsAfter = std::vector<Sample>(samples.begin() + Count / 2, samples.end());
        writeRecording(path, file == u"rows after"_s
                                 ? std::vector<Sample>(samples.begin(), samples.begin() + Count / 2)
                                 : samples);
        if (file == u"rows after"_s) {
            // As a program that keeps no summaries adds them.
            QStringList inserts;
            // Each insert ends in a status of 0, which is replaced by the sample's own; the two
            // hidden rows are the ones where that makes a difference.
            for (const Sample& s : rowsAfter)
                inserts << olderInsert(s.time.toMSecsSinceEpoch(), s.channel, *s.temperature)
                               .replace(u", 0)"_s, u", %1)"_s.arg(s.status));
            execSql(path, inserts);
        } else if (file == u"first format"_s) {
            QVERIFY(makeOlderFormat(path));
        } else if (file == u"kind before"_s) {
            // Without its mark the table counts as one of the kind before. Putting 1.5 and 90 into
            // every bucket of the channel makes each of them wrong, so a reader that still took
            // its values from there would fail in all columns and not in one.
            execSql(path, {u"DROP TABLE summary_kind"_s,
                           u"UPDATE summary SET min = 1.5, max = 90 WHERE channel = 9"_s});
        }

        // The columns of the values shown, worked out from the samples.
        const auto shown = [&](qint64 startMs, qint64 columnMs, int columns) {
            // bruteEnvelope() knows nothing of the status, so the hidden samples are taken out
            // before it sees them.
            std::vector<Sample> kept;
            std::copy_if(samples.begin(), samples.end(), std::back_inserter(kept),
                         [](const Sample& s) { return s.status == 0; });
            return bruteEnvelope(kept, 9, startMs, columnMs, columns);
        };
        RunReader reader;
        QCOMPARE(reader.open(path), RecordingFile::OpenResult::Opened);
        // The extent counts the rows, hidden ones included; what is left out is their values.
        QCOMPARE(reader.extent().samples[8], Count);
        // A thousandth of three days is 4 min 19.2 s, which goes to 4 minutes, so this view can be
        // built from buckets. The 7 s of the next one are too fine for that, and its start is off
        // any edge by 123 ms.
        const auto whole = RunReader::alignedColumnMs(3 * Day / 1000);
        const qint64 wholeStart = base - base % whole.bucketMs;
        const auto near = RunReader::alignedColumnMs(7000);
        const qint64 nearStart = hiddenMs - 600'000 + 123;
        compareEnvelopes(reader.envelope(9, wholeStart, whole.columnMs, 1010),
                         shown(wholeStart, whole.columnMs, 1010), "whole run");
        compareEnvelopes(reader.envelope(9, nearStart, near.columnMs, 200),
                         shown(nearStart, near.columnMs, 200), "around the hidden ones");
        const auto points = reader.points(9, hiddenMs - 30'000, hiddenMs + 30'000);
        // Six rows lie from 30 s before up to, but not including, 30 s after; two of them are
        // hidden, which leaves four.
        QCOMPARE(points.size(), std::size_t(4));
        for (const ChartPoint& p : points)
            QVERIFY2(p.utcMs != hiddenMs && p.utcMs != hiddenMs + 10'000,
                     qPrintable(u"a hidden value at %1: %2"_s.arg(p.utcMs).arg(p.value)));

        // The remaining checks concern the making of new summaries, which just this kind of file
        // needs.
        if (file != u"kind before"_s)
            return;
        // The next program to write such a file makes its summaries again:
        // then they are a new file's.
        const QString fresh = dir.filePath(u"fresh.kelvara"_s);
        writeRecording(fresh, samples);
        RecordingFile writer;
        QCOMPARE(writer.open(path), RecordingFile::OpenResult::Opened);
        QVERIFY(writer.needsUpgrade());
        std::pair<qint64, qint64> progress;
        QVERIFY2(writer.upgrade([&](qint64 done, qint64 total) {
            progress = {done, total};
            return true;
        }),
                 qPrintable(writer.error()));
        // The total is the whole count of samples: nothing of the old summaries was kept.
        QCOMPARE(progress, std::make_pair(qint64(Count), qint64(Count)));
        QVERIFY(!writer.needsUpgrade());
        writer.close();
        // Now equal to a file written from the same samples, so the false 1.5 and 90 are gone and
        // the mark of the kind is back.
        for (const QString& table :
             {u"SELECT * FROM summary ORDER BY channel, level, bucket"_s,
              u"SELECT * FROM summary_kind"_s, u"SELECT * FROM channel_unit ORDER BY channel"_s,
              u"SELECT * FROM channel_end ORDER BY channel"_s}) {
            const auto expected = rows(fresh, table);
            QVERIFY(!expected.isEmpty());
            QCOMPARE(rows(path, table), expected);
        }
    }

    // Summaries of the kind before that hold what this kind would (nothing
    // hidden, everything in Celsius) are kept: marked, not made again.
    void summariesOfKindBeforeKept()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"before.kelvara"_s);
        const QString fresh = dir.filePath(u"fresh.kelvara"_s);
        // Before the thermometer named a unit: rows without a unit or value.
        std::vector<Sample> samples;
        for (int channel = 1; channel <= 3; ++channel) {
            // One row for each channel from before the base, with neither value nor unit. Such a
            // row must not be taken for one in another unit, or the summaries would be made again
            // for nothing.
            samples.push_back(sampleAt(1'764'999'000'000 + channel, channel, std::nullopt));
            samples.back().unit.reset();
        }
        const std::vector<Sample> named = randomSamples(1'765'000'000'000, 5000);
        samples.insert(samples.end(), named.begin(), named.end());
        writeRecording(path, samples);
        writeRecording(fresh, samples);
        // Takes away what tells the kind of the summaries and the units of the channels, and
        // leaves the summaries as they are, which are right in this file.
        execSql(path, {u"DROP TABLE summary_kind"_s, u"DROP TABLE channel_unit"_s});
        RunReader before;
        QCOMPARE(before.open(path), RecordingFile::OpenResult::Opened);
        const qint64 start = before.extent().firstMs - 1;
        // Already before the upgrade the reader has to give the right columns from such a file.
        compareEnvelopes(before.envelope(2, start, 9 * Minute + 1, 9700),
                         bruteEnvelope(samples, 2, start, 9 * Minute + 1, 9700), "kind before");

        RecordingFile writer;
        QCOMPARE(writer.open(path), RecordingFile::OpenResult::Opened);
        QVERIFY(writer.needsUpgrade());
        // Begins at -1 so that the pair of zeros below can come just from a call of the callback:
        // the upgrade reports that it had no sample to go through.
        std::pair<qint64, qint64> progress{-1, -1};
        QVERIFY2(writer.upgrade([&](qint64 done, qint64 total) {
            progress = {done, total};
            return true;
        }),
                 qPrintable(writer.error()));
        QCOMPARE(progress, std::make_pair(qint64(0), qint64(0)));
        QVERIFY(!writer.needsUpgrade());
        writer.close();
        // The kept summaries and the tables put back have to equal those of a file written in one
        // go.
        for (const QString& table :
             {u"SELECT * FROM summary ORDER BY channel, level, bucket"_s,
              u"SELECT * FROM summary_kind"_s, u"SELECT * FROM channel_unit ORDER BY channel"_s})
            QCOMPARE(rows(path, table), rows(fresh, table));
    }

    // A short run of many samples without summaries (a script's file): its
    // views under a minute a column hold what the samples hold.
    void shortRunWithoutSummaries_data()
    {
        QTest::addColumn<qint64>("startOffsetMs");
        QTest::addColumn<qint64>("columnMs");
        QTest::newRow("2 s, aligned") << qint64(0) << qint64(2000);
        QTest::newRow("7 s, unaligned") << qint64(-1234) << qint64(7000);
        QTest::newRow("13.3 s, unaligned") << qint64(333) << qint64(13'301);
        QTest::newRow("45 s") << qint64(17) << qint64(45'000);
        QTest::newRow("700 ms, below the buckets") << qint64(5) << qint64(700);
    }
    void shortRunWithoutSummaries()
    {
        QFETCH(qint64, startOffsetMs);
        QFETCH(qint64, columnMs);
        QTemporaryDir dir;
        const QString path = dir.filePath(u"short.kelvara"_s);
        const qint64 base = 1'765'000'000'000;
        std::vector<Sample> samples;
        // The samples step by 108 ms with up to 99 ms added, so their times always rise. 100,000
        // of them make 10,800 s, the three hours, and the 300 at index 61,234 is in channel 1.
        QRandomGenerator random(11);
        // Three hours, two channels, about five samples a second.
        for (int i = 0; i < 100'000; ++i)
            samples.push_back(sampleAt(base + qint64(i) * 108 + random.bounded(100), 1 + i % 2,
                                       i == 61'234 ? 300.0 : double(random.bounded(400)) / 10));
        writeRecording(path, samples);
        // Takes the summaries away, so that views this fine have to be worked out from the samples
        // or from something the reader makes itself.
        QVERIFY(makeOlderFormat(path));
        RunReader reader;
        QCOMPARE(reader.open(path), RecordingFile::OpenResult::Opened);
        const qint64 start = base + startOffsetMs;
        // Two columns more than fit into three hours, so one that starts early still reaches the
        // end: 242 at 45 s. At 2 s it would be 5402, which is cut to 2000, so there the view
        // covers just the first part.
        const int columns = int(std::min<qint64>(3 * 3600'000 / columnMs + 2, 2000));
        for (int channel = 1; channel <= 2; ++channel)
            compareEnvelopes(reader.envelope(channel, start, columnMs, columns),
                             bruteEnvelope(samples, channel, start, columnMs, columns),
                             "short run");
        // Samples one by one: those of the range, none of a channel without.
        const qint64 from = start + 40 * columnMs;
        const qint64 to = from + 20 * columnMs;
        std::vector<qint64> expected;
        for (const Sample& s : samples) {
            const qint64 t = s.time.toMSecsSinceEpoch();
            if (s.channel == 2 && t >= from && t < to)
                expected.push_back(t);
        }
        // points() gives its samples by time, so the expected times are put in that order too.
        std::sort(expected.begin(), expected.end());
        const auto points = reader.points(2, from, to);
        QCOMPARE(points.size(), expected.size());
        for (std::size_t i = 0; i < points.size(); ++i)
            QCOMPARE(points[i].utcMs, expected[i]);
        // The range covers the whole file, so it is the channel without samples that makes the
        // result empty.
        QVERIFY(reader.points(3, base, base + 4 * 3600'000).empty());
    }

    // The run view's reading through for damage opens the file as the reader
    // does: nothing is made beside a recording without a log.
    void integrityCheckLeavesFileAsItIs()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"checked.kelvara"_s);
        writeRecording(path, randomSamples(1'765'000'000'000, 3000));
        const QByteArray before = readAll(path);
        QString why;
        QCOMPARE(RunReader::checkIntegrity(path, {}, &why), IntegrityCheck::Verdict::Sound);
        // SQLite may make a log or shared memory file beside a database it opens. The recording
        // has to be alone in its folder after the check, both here and once it is damaged.
        QCOMPARE(filesIn(dir), QStringList{u"checked.kelvara"_s});
        QCOMPARE(readAll(path), before);
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadWrite));
        // Goes to the middle of the file, rounded down to a multiple of 4096: for 100,000 bytes
        // that is 49,152. One block is overwritten from its beginning, header included, and the
        // length of the file stays the same.
        QVERIFY(f.seek(f.size() / 2 / 4096 * 4096));
        QCOMPARE(f.write(QByteArray(4096, 'x')), 4096);
        f.close();
        QCOMPARE(RunReader::checkIntegrity(path, {}, &why), IntegrityCheck::Verdict::Damaged);
        // A damaged file comes with a reason to show, not just with the verdict.
        QVERIFY(!why.isEmpty());
        QCOMPARE(filesIn(dir), QStringList{u"checked.kelvara"_s});
    }

    // A level read into memory while the file is written, before the reader
    // took in the rows written since: each row counts once.
    void levelsReadWhileWritten()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"written.kelvara"_s);
        const qint64 base = 1'765'000'000'000;
        RecordingFile writer;
        QCOMPARE(writer.open(path), RecordingFile::OpenResult::Opened);
        QVERIFY(writer.beginRun(run()));
        std::vector<Sample> samples;
        // One sample a minute, so the 3000 rows spread over 50 hours and many buckets.
        for (int i = 0; i < 3000; ++i)
            samples.push_back(sampleAt(base + qint64(i) * 60'000, 1, i % 40));
        QVERIFY(writer.appendAll(samples));
        RunReader reader;
        QCOMPARE(reader.open(path), RecordingFile::OpenResult::Opened);
        for (int i = 3000; i < 3500; ++i) {
            // Written after the reader opened the file and before it refreshes. The 99 at index
            // 3300 stands above the usual 0 to 39 and must turn up after the refresh.
            samples.push_back(sampleAt(base + qint64(i) * 60'000, 1, i == 3300 ? 99 : i % 40));
            QVERIFY(writer.append(samples.back()));
        }
        // 3500 minutes over 300 columns are 11 min 40 s, which goes to 12 minutes; 320 of those
        // reach past the last sample.
        const auto a = RunReader::alignedColumnMs(3500 * Minute / 300);
        const qint64 start = base - base % a.bucketMs;
        // This read comes before refresh() on purpose of the order: the level it loads may already
        // include the 500 rows in the file, though the reader hasn't taken them in. When refresh()
        // then adds the new rows, a wrong border between the two would count some twice or not at
        // all.
        const auto before = reader.envelope(1, start, a.columnMs, 320); // reads a level
        QVERIFY(reader.refresh());
        compareEnvelopes(reader.envelope(1, start, a.columnMs, 320),
                         bruteEnvelope(samples, 1, start, a.columnMs, 320), "after the refresh");
        QVERIFY(!before.empty());
    }

    // A recording continued with a thermometer showing another unit on some
    // channels: each channel's values come in one unit, its newest, the
    // samples of the other converted; another unit may be asked for.
    void oneUnitPerChannel_data()
    {
        QTest::addColumn<QString>("file");
        QTest::newRow("summaries") << u"summaries"_s;
        QTest::newRow("first format") << u"first format"_s;
        QTest::newRow("read while written") << u"refreshed"_s;
    }
    void oneUnitPerChannel()
    {
        QFETCH(QString, file);
        QTemporaryDir dir;
        const QString path = dir.filePath(u"units.kelvara"_s);
        const qint64 base = 1'765'000'000'000;
        // Channel 6 at about 103 C, then (from the second run) at about
        // 215 F: 101.7 C, below the first run's lowest.
        std::vector<Sample> samples;
        // Each step adds a sample of channel 6 and one of channel 1, so the 3000 steps in Celsius
        // are the first 6000 entries, the place where `half` cuts.
        for (int i = 0; i < 6000; ++i) {
            const bool fahrenheit = i >= 3000;
            Sample s = sampleAt(base + qint64(i) * 30'000, 6,
                                fahrenheit ? 215 + std::sin(i / 90.0) : 103 + std::sin(i / 70.0));
            if (fahrenheit)
                s.unit = Unit::Fahrenheit;
            samples.push_back(s);
            samples.push_back(sampleAt(base + qint64(i) * 30'000 + 5, 1, 20 + i % 10));
        }
        const auto half = samples.begin() + 6000;
        // Filled just in the case read while written, where the reader has to be opened between
        // the two runs. It lives outside the block because it is used after the writer is gone.
        std::optional<RunReader> early;
        {
            RecordingFile writer;
            QCOMPARE(writer.open(path), RecordingFile::OpenResult::Opened);
            QVERIFY(writer.beginRun(run()));
            QVERIFY(writer.appendAll(std::vector<Sample>(samples.begin(), half)));
            QVERIFY(writer.endRun());
            if (file == u"refreshed"_s) {
                early.emplace();
                QCOMPARE(early->open(path), RecordingFile::OpenResult::Opened);
                // So far the newest unit of channel 6 is Celsius; the same reader must change to
                // Fahrenheit after its refresh().
                QCOMPARE(early->extent().units[5], Unit::Celsius);
            }
            // Continued with the thermometer showing Fahrenheit there.
            QVERIFY(writer.beginRun(run()));
            QVERIFY(writer.appendAll(std::vector<Sample>(half, samples.end())));
            QVERIFY(writer.endRun());
            // Whatever the reader held in Celsius now has to come out in the new unit, beside the
            // rows it takes in here.
            if (early)
                QVERIFY(early->refresh());
        }
        if (file == u"first format"_s)
            QVERIFY(makeOlderFormat(path));
        RunReader opened;
        // From here on the test is the same for all cases, whichever of the two readers is in use.
        RunReader& reader = early ? *early : opened;
        if (!early)
            QCOMPARE(reader.open(path), RecordingFile::OpenResult::Opened);
        QCOMPARE(reader.extent().units[5], Unit::Fahrenheit);
        QCOMPARE(reader.extent().units[0], Unit::Celsius);

        // Worked out from the samples, each in the unit asked for.
        const auto inUnit = [&](Unit unit) {
            // Samples already in the wanted unit are left alone, the others converted: 215 °F
            // become 101.67 °C, 103 °C become 217.4 °F. Comparing the bare numbers would put the
            // second run on top, though it is the colder one.
            std::vector<Sample> converted = samples;
            for (Sample& s : converted) {
                if (s.unit == unit)
                    continue;
                const double v = *s.temperature;
                s.temperature = unit == Unit::Fahrenheit ? v * 9 / 5 + 32 : (v - 32) * 5 / 9;
            }
            return converted;
        };
        // Converting rounds, and the reader may convert at another point than this test, so values
        // may differ by 1e-9. The counts still have to be exact.
        const auto near = [](const std::vector<EnvelopeColumn>& got,
                             const std::vector<EnvelopeColumn>& expected) {
            if (got.size() != expected.size())
                return false;
            for (std::size_t i = 0; i < got.size(); ++i) {
                if (got[i].count != expected[i].count)
                    return false;
                if (got[i].count > 0 && (std::abs(got[i].min - expected[i].min) > 1e-9 ||
                                         std::abs(got[i].max - expected[i].max) > 1e-9))
                    return false;
            }
            return true;
        };
        // Two days over 300 columns are 9.6 minutes, which go to 10; 320 of them cover the 50
        // hours recorded.
        const auto whole = RunReader::alignedColumnMs(2 * Day / 300);
        const qint64 wholeStart = base - base % whole.bucketMs;
        // Ten minutes before the change of unit, off the edges by 17 ms. The 40 columns of 41 s
        // run over 27 minutes, so one of them holds samples in both units.
        const qint64 acrossMs = base + 3000 * 30'000 - 600'000 + 17;
        for (const auto& [start, columnMs, columns] : {std::tuple{wholeStart, whole.columnMs, 320},
                                                       std::tuple{acrossMs, qint64(41'000), 40}}) {
            const auto got = reader.envelope(6, start, columnMs, columns);
            const auto expected =
                bruteEnvelope(inUnit(Unit::Fahrenheit), 6, start, columnMs, columns);
            QVERIFY2(near(got, expected),
                     qPrintable(u"in F from %1 by %2"_s.arg(start).arg(columnMs)));
            QVERIFY(near(reader.envelope(6, start, columnMs, columns, Unit::Celsius),
                         bruteEnvelope(inUnit(Unit::Celsius), 6, start, columnMs, columns)));
            // The other channel stays as it was recorded.
            compareEnvelopes(reader.envelope(1, start, columnMs, columns),
                             bruteEnvelope(samples, 1, start, columnMs, columns), "channel 1");
        }
        // A sample of the first run, drawn one by one: in Fahrenheit too.
        const auto first = reader.points(6, base, base + 1);
        // The range of one millisecond holds just the first sample. The sine is 0 there, so the
        // value is exactly 103 °C, or 217.4 °F.
        QCOMPARE(first.size(), std::size_t(1));
        QVERIFY(std::abs(first.front().value - (103 * 9.0 / 5 + 32)) < 1e-9);
        QCOMPARE(reader.points(6, base, base + 1, 1, Unit::Celsius).front().value, 103.0);
    }

    // The statistics of a range against the same worked out here from the
    // samples one by one: each sample stands for the time to the channel's
    // next row, or the interval before it where the thermometer was lost
    // or the rows end.
    void statisticsMatchBruteForce_data()
    {
        // The rows switch on one difficulty at a time, then some together. The seed of the random
        // times comes from the first two columns, so changing either gives other times.
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("hiddenEvery");       // 0: none hidden
        QTest::addColumn<int>("fahrenheitChannel"); // its second half in F; 0: none
        QTest::addColumn<int>("lostEvery");         // 0: never lost
        QTest::addColumn<bool>("cut");              // a range across buckets, else all
        QTest::addColumn<bool>("recordedLimits");
        QTest::newRow("one channel") << 1 << 3000 << 0 << 0 << 0 << false << false;
        QTest::newRow("several channels") << 4 << 8000 << 0 << 0 << 0 << false << false;
        QTest::newRow("hidden values") << 3 << 6000 << 7 << 0 << 0 << false << false;
        QTest::newRow("mixed units") << 3 << 6000 << 0 << 2 << 0 << false << false;
        QTest::newRow("range cutting summary blocks") << 3 << 6000 << 11 << 2 << 0 << true << false;
        QTest::newRow("thermometer lost") << 2 << 5000 << 0 << 0 << 1700 << true << false;
        QTest::newRow("limits recorded in the file") << 2 << 4000 << 0 << 1 << 0 << true << true;
        // Enough rows to be read in parts side by side, joined at their
        // edges; the thermometer lost after the first row of each channel
        // in the part from the middle on (with 2, 4 or 8 parts).
        QTest::newRow("read in parts") << 10 << 700'000 << 13 << 3 << 350'010 << false << false;
    }
    // Writes a recording with gaps, hidden values, two units and alarms, lets runStatistics() work
    // on it and does the same sums again with plain loops over the samples. The reference works in
    // °C throughout and converts at the comparison, so a slip in converting can't be in both.
    void statisticsMatchBruteForce()
    {
        QFETCH(int, channels);
        QFETCH(int, count);
        QFETCH(int, hiddenEvery);
        QFETCH(int, fahrenheitChannel);
        QFETCH(int, lostEvery);
        QFETCH(bool, cut);
        QFETCH(bool, recordedLimits);
        QTemporaryDir dir;
        const QString path = dir.filePath(u"stats.kelvara"_s);
        const qint64 base = 1'765'000'000'000;
        QRandomGenerator random(uint(count + channels));
        std::vector<Sample> samples;
        std::vector<qint64> lost;
        qint64 t = base;
        for (int i = 0; i < count; ++i) {
            const int channel = 1 + i % channels;
            double celsius = 20 + 10 * std::sin(i / 50.0) + (i % 7) * 0.3 + channel;
            // The second 90 comes five rounds of the channels later, so it belongs to the same
            // channel. With two equal maxima the time reported has to be that of the first.
            if (i == count / 3)
                celsius = 90; // one extreme, then the same again later
            if (i == count / 3 + channels * 5)
                celsius = 90;
            Sample s = sampleAt(t, channel, celsius);
            if (channel == fahrenheitChannel && i > count / 2) {
                s.unit = Unit::Fahrenheit;
                s.temperature = celsius * 9 / 5 + 32;
            }
            // With 7, the rows 0, 7, 14 and so on get a status, and the rows 1, 22, 43 have no
            // value at all. Both kinds show nothing, yet they still end the time of the row before
            // them.
            if (hiddenEvery > 0 && i % hiddenEvery == 0)
                s.status = 3;
            if (hiddenEvery > 0 && i % (hiddenEvery * 3) == 1)
                s.temperature.reset();
            samples.push_back(s);
            t += 2000 + qint64(random.bounded(15'000));
            // The loss is put 500 ms after the time the next sample would have had, and that
            // sample moves ten minutes on. With 1700 this happens after the rows 1699 and 3399.
            // The gap must not be counted as time at the last value seen.
            if (lostEvery > 0 && i % lostEvery == lostEvery - 1) {
                lost.push_back(t + 500);
                t += 600'000;
            }
        }
        {
            RecordingFile file;
            QCOMPARE(file.open(path), RecordingFile::OpenResult::Opened);
            QVERIFY(file.beginRun(run()));
            QVERIFY2(file.appendAll(samples), qPrintable(file.error()));
            for (const qint64 ms : lost) {
                QVERIFY(file.appendEvent(u"lost"_s, QDateTime::fromMSecsSinceEpoch(ms)));
                QVERIFY(file.appendEvent(u"found"_s, QDateTime::fromMSecsSinceEpoch(ms + 60'000)));
            }
            // Alarms raised: two in the range, one before it; a high limit
            // of channel 1 at 25 °C and a low one of channel 2 at 25 °C.
            const qint64 span = t - base;
            // Each of these goes to the active state and differs in where it came from, which
            // decides whether it counts as raised. The value and the limit are the same for all,
            // 26 and 25.
            const auto raise = [&](qint64 ms, int channel, AlarmKind kind, AlarmState previous) {
                AlarmTransition a;
                a.time = QDateTime::fromMSecsSinceEpoch(ms, QTimeZone(3600));
                a.channel = channel;
                a.kind = kind;
                a.state = AlarmState::ActiveUnacknowledged;
                a.previous = previous;
                a.value = 26;
                a.limit = 25;
                a.unit = Unit::Celsius;
                return file.appendAlarm(a);
            };
            QVERIFY(raise(base + 1, 1, AlarmKind::High, AlarmState::Normal));
            QVERIFY(raise(base + 2, 2, AlarmKind::Low, AlarmState::Normal));
            QVERIFY(raise(base + span / 2, 1, AlarmKind::High, AlarmState::Normal));
            QVERIFY(raise(base + span / 2 + 1, 1, AlarmKind::High, AlarmState::ActiveAcknowledged));
            QVERIFY(
                raise(base + span * 2 / 3, 2, AlarmKind::Low, AlarmState::ClearedUnacknowledged));
            QVERIFY(file.endRun());
        }
        // The odd milliseconds put both ends inside buckets, so the statistics need samples there
        // besides any summaries. Uncut, the end is one past `t`, which lies after the last sample,
        // since the end is not included.
        const qint64 fromMs = cut ? base + (t - base) / 5 + 37'123 : base;
        const qint64 toMs = cut ? base + (t - base) * 4 / 5 - 11'017 : t + 1;
        RunLimits limits{};
        // The places follow LimitKinds; the second is the high limit and the third the low one, as
        // the part on recorded limits below uses them. They are numbers in the channel's own unit,
        // so 75 for channel 3 is 75 °F where that channel is mixed.
        limits[0] = {30.0, 25.0, 15.0, std::nullopt};
        limits[1] = {std::nullopt, 80.0, 25.0, 22.5};
        limits[2] = {std::nullopt, 75.0, std::nullopt, std::nullopt}; // in F when mixed

        RunReader reader;
        QCOMPARE(reader.open(path), RecordingFile::OpenResult::Opened);
        StatisticsRequest request{fromMs, toMs};
        // Left unset in the last kind of row, so that runStatistics() has to take the limits from
        // the alarms in the file and say so in `limitsRecorded`.
        if (!recordedLimits)
            request.limits = limits;
        QString error;
        const auto got = runStatistics(reader, request, &error);
        QVERIFY2(got, qPrintable(error));
        QCOMPARE(got->limitsRecorded, recordedLimits);

        // The breaks: the thermometer lost, a run begun.
        std::vector<qint64> breaks = lost;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"starts"_s);
            db.setDatabaseName(path);
            QVERIFY(db.open());
            // run() gives no start time, so the one the file was given is read back. It breaks the
            // samples like a loss if it falls between two of them. The query sits in the block so
            // that it is destroyed before the connection is removed.
            QSqlQuery q(u"SELECT started_utc_ms FROM run"_s, db);
            while (q.next())
                breaks.push_back(q.value(0).toLongLong());
        }
        QSqlDatabase::removeDatabase(u"starts"_s);
        // A break counts from just after `a` up to and including `b`, so one at the very time of
        // the second row separates the two. A clock that went back is a break as well, as it would
        // give a negative time.
        const auto broken = [&breaks](qint64 a, qint64 b) {
            return b < a || std::any_of(breaks.begin(), breaks.end(),
                                        [&](qint64 ms) { return a < ms && ms <= b; });
        };
        // Goes through all channels, also those never recorded: they have to be there with no unit
        // and a count of 0.
        for (int n = 1; n <= ChannelCount; ++n) {
            const ChannelStatistics& s = got->channels[channelIndex(n)];
            QCOMPARE(s.channel, n);
            // The newest unit of the channel, and its rows of the range.
            std::optional<Unit> unit;
            std::vector<std::pair<qint64, std::optional<double>>> rows; // ms, °C shown
            for (const Sample& x : samples) {
                if (x.channel != n)
                    continue;
                // Taken before the range is looked at, so the unit is that of the channel's last
                // sample in the whole file, even if it lies after the range.
                unit = x.unit;
                const qint64 ms = x.time.toMSecsSinceEpoch();
                if (ms < fromMs || ms >= toMs)
                    continue;
                std::optional<double> c;
                if (x.temperature && x.status == 0)
                    c = x.unit == Unit::Fahrenheit ? (*x.temperature - 32) * 5 / 9 : *x.temperature;
                // A hidden row is kept without a value. Left out, the row before it would seem to
                // last until the next shown one.
                rows.emplace_back(ms, c);
            }
            QCOMPARE(s.unit, n <= channels ? unit : std::nullopt);
            const auto inUnit = [&](double c) {
                return unit == Unit::Fahrenheit ? c * 9 / 5 + 32 : c;
            };
            qint64 shown = 0;
            double weights = 0, sum = 0, plainSum = 0;
            double min = 0, max = 0;
            qint64 minMs = 0, maxMs = 0;
            std::vector<std::pair<double, double>> weighted; // °C, ms
            for (std::size_t i = 0; i < rows.size(); ++i) {
                if (!rows[i].second)
                    continue;
                const double c = *rows[i].second;
                const qint64 ms = rows[i].first;
                // A strict comparison, so of equal values the first keeps its time.
                if (shown == 0 || c < min)
                    std::tie(min, minMs) = std::pair(c, ms);
                if (shown == 0 || c > max)
                    std::tie(max, maxMs) = std::pair(c, ms);
                ++shown;
                // With rows at 0, 10 and 25 s and a loss at 12 s, the first stands for 10 s, the
                // second for the 10 s before it and the third for none, as it has no neighbour on
                // its side of the break. Hidden neighbours count here, since `rows` still holds
                // them.
                qint64 w = 0;
                if (i + 1 < rows.size() && !broken(ms, rows[i + 1].first))
                    w = rows[i + 1].first - ms;
                else if (i > 0 && !broken(rows[i - 1].first, ms))
                    w = ms - rows[i - 1].first;
                weighted.emplace_back(c, double(w));
                weights += double(w);
                sum += double(w) * c;
                plainSum += c;
            }
            QCOMPARE(s.count, shown);
            if (shown == 0)
                continue;
            QVERIFY(weights > 0);
            QCOMPARE(s.min, inUnit(min));
            QCOMPARE(s.minMs, minMs);
            QCOMPARE(s.max, inUnit(max));
            QCOMPARE(s.maxMs, maxMs);
            // The time covered is the sum of the weights, so gaps and hidden rows are not in it.
            QCOMPARE(s.coveredMs, qint64(weights));
            const double mean = sum / weights;
            double squares = 0, kinetic = 0;
            const double energyOverR = DefaultActivationEnergy / GasConstant;
            // A second pass, as the deviation needs the finished mean. The kinetic sum works in
            // kelvin, hence the 273.15.
            for (const auto& [c, w] : weighted) {
                squares += w * (c - mean) * (c - mean);
                kinetic += w * std::exp(-energyOverR / (c + 273.15));
            }
            // A deviation is a difference, so it takes the factor 9/5 but not the 32 that a
            // temperature gets.
            const double scale = unit == Unit::Fahrenheit ? 9.0 / 5 : 1.0;
            QVERIFY2(std::abs(s.mean - inUnit(mean)) < 1e-9,
                     qPrintable(u"mean %1, worked out %2"_s.arg(s.mean).arg(inUnit(mean))));
            QVERIFY(std::abs(s.standardDeviation - std::sqrt(squares / weights) * scale) < 1e-7);
            QVERIFY(s.meanKinetic);
            // The mean kinetic temperature turns the weighted mean of the exponentials back: the
            // logarithm gives -E/(R T), and dividing by it gives T in kelvin. The logarithm is
            // below zero, so its sign is changed.
            const double mkt = energyOverR / -std::log(kinetic / weights) - 273.15;
            QVERIFY2(std::abs(*s.meanKinetic - inUnit(mkt)) < 1e-7,
                     qPrintable(u"MKT %1, worked out %2"_s.arg(*s.meanKinetic).arg(inUnit(mkt))));
            QVERIFY(*s.meanKinetic > s.mean); // MKT weighs the warm more
            Q_UNUSED(plainSum);

            // The limits, in the channel's unit, and the time on each side.
            ChannelLimits expectedLimits = limits[channelIndex(n)];
            // The alarms recorded 25 °C as a high limit of channel 1 and a low one of channel 2.
            // Channel 1 is the mixed one here, so its limit has to be reported as 77 °F.
            if (recordedLimits) {
                expectedLimits = {};
                if (n == 1)
                    expectedLimits[1] = inUnit(25);
                if (n == 2)
                    expectedLimits[2] = inUnit(25);
            }
            // Limits that aren't set are left out of the result, so the index into it moves on by
            // itself and the order of LimitKinds is kept.
            std::size_t listed = 0;
            for (std::size_t k = 0; k < LimitKinds.size(); ++k) {
                if (!expectedLimits[k])
                    continue;
                QVERIFY(listed < s.limits.size());
                const LimitTime& l = s.limits[listed++];
                QCOMPARE(l.kind, LimitKinds[k]);
                QCOMPARE(l.limit, *expectedLimits[k]);
                // The limit is brought to °C, the unit of the reference rows. A sample exactly at
                // the limit counts as above, and each weight goes to one side or the other.
                const double limitC = unit == Unit::Fahrenheit ? (*expectedLimits[k] - 32) * 5 / 9
                                                               : *expectedLimits[k];
                qint64 above = 0, below = 0;
                for (const auto& [c, w] : weighted)
                    (c >= limitC ? above : below) += qint64(w);
                QCOMPARE(l.atOrAboveMs, above);
                QCOMPARE(l.belowMs, below);
                QVERIFY(above > 0 || below > 0);
            }
            // None beyond those expected.
            QCOMPARE(s.limits.size(), listed);
            // Raised in the range: channel 1 once (from normal; the one
            // from acknowledged was raised already), channel 2 once (from
            // cleared).
            const qint64 span = t - base;
            int raised = 0;
            // The time left out is base + span / 2 + 1, the transition from acknowledged. In a cut
            // range the first two alarms, 1 and 2 ms after the base, fall away too, so channels 1
            // and 2 have one each; uncut they have two.
            for (const qint64 ms : {base + 1, base + span / 2, base + 2, base + span * 2 / 3}) {
                const int channel = ms == base + 1 || ms == base + span / 2 ? 1 : 2;
                raised += channel == n && ms >= fromMs && ms < toMs;
            }
            QCOMPARE(s.activations, raised);
        }
        // The CSV names a line per channel with samples.
        const QByteArray csv = statisticsCsv(*got);
        // One line end for the header and one for each channel that was recorded, with none for
        // the empty ones.
        QCOMPARE(csv.count("\r\n"), qsizetype(1 + channels));
        QVERIFY(csv.startsWith("channel,unit,count,min,min_time,"));
    }

    // The mean kinetic temperature against the formula worked out by hand:
    // ΔH/R = 83144 / 8.314462618 = 10000.045 K; for 20 °C and 30 °C
    // e^(-ΔH/(R·293.15)) = 1.6355e-15 and e^(-ΔH/(R·303.15)) = 4.7961e-15,
    // their mean 3.2158e-15, -ln of it 33.3707, and 10000.045 / 33.3707 =
    // 299.41 K = 26.26 °C: above the plain mean, as the warmer value
    // counts more. Weighted 1 : 3, 28.31 °C.
    void meanKineticByHand_data()
    {
        QTest::addColumn<QList<double>>("celsius");
        QTest::addColumn<QList<double>>("weights");
        QTest::addColumn<double>("energy");
        QTest::addColumn<double>("expected");
        // A constant temperature must come out unchanged, whatever the weights and the energy are.
        QTest::newRow("constant 25 °C") << QList<double>{25, 25, 25} << QList<double>{1, 5, 2}
                                        << DefaultActivationEnergy << 25.0;
        QTest::newRow("20 and 30 °C")
            << QList<double>{20, 30} << QList<double>{1, 1} << DefaultActivationEnergy << 26.2599;
        QTest::newRow("20 and 30 °C, 1 : 3")
            << QList<double>{20, 30} << QList<double>{1, 3} << DefaultActivationEnergy << 28.3097;
        // A smaller activation energy weighs the warm less: nearer the mean.
        QTest::newRow("5 and 40 °C")
            << QList<double>{5, 40} << QList<double>{1, 1} << DefaultActivationEnergy << 33.5147;
        QTest::newRow("5 and 40 °C, 20 kJ/mol")
            << QList<double>{5, 40} << QList<double>{1, 1} << 20'000.0 << 25.5803;
    }
    void meanKineticByHand()
    {
        QFETCH(QList<double>, celsius);
        QFETCH(QList<double>, weights);
        QFETCH(double, energy);
        QFETCH(double, expected);
        // The function is tried first on bare pairs of value and weight, then through a recording,
        // so a failure tells whether the formula or the weighing by time is at fault.
        std::vector<std::pair<double, double>> values;
        for (qsizetype i = 0; i < celsius.size(); ++i)
            values.emplace_back(celsius[i], weights[i]);
        const auto mkt = meanKineticTemperature(values, energy);
        QVERIFY(mkt);
        // The expected numbers have four decimals, so a ten-thousandth is as close as they can be
        // held to.
        QVERIFY2(std::abs(*mkt - expected) < 1e-4, qPrintable(QString::number(*mkt, 'f', 6)));

        // The same from a recording, the weights as times between samples,
        // and in Fahrenheit when the channel's newest sample is.
        QTemporaryDir dir;
        const QString path = dir.filePath(u"mkt.kelvara"_s);
        const qint64 base = 1'765'000'000'000;
        std::vector<Sample> samples;
        qint64 t = base;
        for (qsizetype i = 0; i < celsius.size(); ++i) {
            samples.push_back(sampleAt(t, 1, celsius[i]));
            // A weight becomes as many minutes up to the next sample: 1 and 3 give 60 s and 180 s,
            // the same ratio.
            t += qint64(weights[i] * 60'000);
        }
        // Without a value it adds nothing to the mean, but the sample before it lasts until here.
        // Being the newest of its channel, it also sets the unit of the whole result.
        Sample last = sampleAt(t, 1, std::nullopt); // ends the last one's time
        last.unit = Unit::Fahrenheit;
        samples.push_back(last);
        writeRecording(path, samples);
        RunReader reader;
        QCOMPARE(reader.open(path), RecordingFile::OpenResult::Opened);
        // The end is not included, so one millisecond more takes in the closing row.
        StatisticsRequest request{base, t + 1, energy};
        const auto got = runStatistics(reader, request);
        QVERIFY(got);
        const ChannelStatistics& s = got->channels[0];
        QCOMPARE(s.unit, std::optional(Unit::Fahrenheit));
        QVERIFY(s.meanKinetic);
        // The tolerance above times 9/5 is 1.8e-4 in Fahrenheit, hence the wider one here.
        QVERIFY2(std::abs(*s.meanKinetic - (expected * 9 / 5 + 32)) < 2e-4,
                 qPrintable(QString::number(*s.meanKinetic, 'f', 6)));
    }

    // A range without samples, and one of a file still open: nothing counts,
    // nothing fails.
    void statisticsOfEmptyRange()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"empty.kelvara"_s);
        const qint64 base = 1'765'000'000'000;
        writeRecording(path, {sampleAt(base, 1, 20.0), sampleAt(base + 1000, 1, 21.0)});
        RunReader reader;
        QCOMPARE(reader.open(path), RecordingFile::OpenResult::Opened);
        // The first range lies after the last sample, the second has the same start and end. Both
        // are valid questions with an empty answer.
        for (const auto& [from, to] :
             {std::pair{base + 5000, base + 9000}, std::pair{base, base}}) {
            const auto got = runStatistics(reader, {from, to});
            QVERIFY(got);
            for (const ChannelStatistics& s : got->channels) {
                QCOMPARE(s.count, 0);
                QCOMPARE(s.coveredMs, 0);
            }
        }
        // One sample alone stands for no time: its mean is its value.
        const auto one = runStatistics(reader, {base, base + 1});
        // One sample has no neighbour within the range to take an interval from, so its weight is
        // 0. The mean can't be a sum divided by the weights then and has to fall back on the
        // value.
        QVERIFY(one);
        QCOMPARE(one->channels[0].count, 1);
        QCOMPARE(one->channels[0].mean, 20.0);
        QCOMPARE(one->channels[0].standardDeviation, 0.0);
        QCOMPARE(one->channels[0].meanKinetic, std::optional(20.0));
    }
};

// Nothing is drawn here, so an application without a GUI will do. It is still needed, as the
// recorder's signals reach the test through its event loop.
QTEST_GUILESS_MAIN(TestRunReader)
#include "tst_runreader.moc"
