#include "recording/recording.h"

#include "core/channels.h"
#include "core/numbers.h"
#include "recording/eventcursor.h"
#include "recording/integritycheck.h"
#include "recording/recordinglock.h"
#include "recording/statement.h"
#include "recording/summaries.h"
#include "recording/timespan.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTimeZone>
#include <QUrl>
#include <QUuid>
#include <QVariant>

#include <QHash>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <mutex>

#include <sqlite3.h>

using namespace Qt::StringLiterals;

namespace kelvara {

namespace {

// PRAGMA application_id of a Kelvara recording: "KLVR".
constexpr qint64 ApplicationId = 0x4B4C5652;

// Never a null QString: the text columns hold '' for an empty text.
QString text(std::string_view s)
{
    return s.empty() ? u""_s : QString::fromUtf8(s.data(), qsizetype(s.size()));
}

std::string bytes(const QVariant& v)
{
    return v.toString().toStdString();
}

constexpr qint64 EarliestUtcMs = RecordingFile::EarliestUtcMs;
constexpr qint64 LatestUtcMs = RecordingFile::LatestUtcMs;
constexpr int LargestUtcOffsetS = RecordingFile::LargestUtcOffsetS;

// The recorded texts become values here, once: the columns hold the texts
// the tables showed. Each reader returns why a text is none of the values
// this program writes, or an empty text.

QString quoted(const std::string& text)
{
    return u'"' + QString::fromStdString(text) + u'"';
}

QString typeOfText(const std::string& text, ThermocoupleType& type)
{
    for (const auto t :
         {ThermocoupleType::K, ThermocoupleType::J, ThermocoupleType::T, ThermocoupleType::E}) {
        if (text == typeText(t)) {
            type = t;
            return {};
        }
    }
    return u"type %1 is not J, K, T or E"_s.arg(quoted(text));
}

QString loHiOfText(const std::string& text, LoHi& loHi)
{
    for (const auto l : {LoHi::Lo, LoHi::Hi}) {
        if (text == loHiText(l)) {
            loHi = l;
            return {};
        }
    }
    return u"Lo/Hi %1 is neither Lo nor Hi"_s.arg(quoted(text));
}

QString unitOfText(const std::string& text, std::optional<Unit>& unit)
{
    for (const auto u :
         {std::optional<Unit>(), std::optional(Unit::Celsius), std::optional(Unit::Fahrenheit)}) {
        if (text == unitLetter(u)) {
            unit = u;
            return {};
        }
    }
    return u"unit %1 is not C or F"_s.arg(quoted(text));
}

// An empty text is no value; a number must be finite.
QString numberOfText(const std::string& text, std::optional<double>& number)
{
    if (text.empty())
        return {};
    double value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ptr != end || (ec != std::errc() && ec != std::errc::result_out_of_range))
        return u"%1 is not a number"_s.arg(quoted(text));
    if (ec == std::errc::result_out_of_range || !std::isfinite(value))
        return u"%1 is not a finite number"_s.arg(quoted(text));
    number = value;
    return {};
}

QString wholeNumberOfText(const std::string& text, std::optional<int>& number)
{
    std::optional<double> value;
    if (QString why = numberOfText(text, value); !why.isEmpty())
        return why;
    if (value) {
        int whole = 0;
        const char* end = text.data() + text.size();
        const auto [ptr, ec] = std::from_chars(text.data(), end, whole);
        if (ec != std::errc() || ptr != end)
            return u"%1 is not a whole number"_s.arg(quoted(text));
        number = whole;
    }
    return {};
}

// A sample from the columns utc_ms, utc_offset_s, channel, type, lo_hi,
// set_point, measured, unit, status, the first at `first`; nothing (and
// `problem`) when the row is not a sample this program could have taken.
// Every reader of samples goes through here: a recording is input like any
// other.
std::optional<Sample> sampleOfRow(const QSqlQuery& q, int first, QString* problem)
{
    bool msOk = false, offsetOk = false, channelOk = false;
    const qint64 utcMs = q.value(first).toLongLong(&msOk);
    const int offset = q.value(first + 1).toInt(&offsetOk);
    const qint64 channel = q.value(first + 2).toLongLong(&channelOk);
    if (!channelOk || !isChannel(channel)) {
        *problem =
            u"channel %1 is not 1 to %2"_s.arg(q.value(first + 2).toString()).arg(ChannelCount);
        return std::nullopt;
    }
    if (!msOk || utcMs < EarliestUtcMs || utcMs > LatestUtcMs || !offsetOk ||
        std::abs(offset) > LargestUtcOffsetS) {
        *problem = u"time %1 ms with UTC offset %2 s is out of range"_s.arg(
            q.value(first).toString(), q.value(first + 1).toString());
        return std::nullopt;
    }
    Sample s;
    s.time = QDateTime::fromMSecsSinceEpoch(utcMs, QTimeZone(offset));
    s.channel = int(channel);
    const QString why[] = {
        typeOfText(bytes(q.value(first + 3)), s.type),
        loHiOfText(bytes(q.value(first + 4)), s.loHi),
        wholeNumberOfText(bytes(q.value(first + 5)), s.setPoint),
        numberOfText(bytes(q.value(first + 6)), s.temperature),
        unitOfText(bytes(q.value(first + 7)), s.unit),
    };
    for (int i = 0; i < int(std::size(why)); ++i) {
        if (!why[i].isEmpty()) {
            *problem = (i == 2 ? u"set point "_s : i == 3 ? u"temperature "_s : QString()) + why[i];
            return std::nullopt;
        }
    }
    // A missing status (rows written by other tools) counts as 0.
    const QVariant status = q.value(first + 8);
    bool statusOk = false;
    const int statusValue = status.isNull() ? 0 : status.toInt(&statusOk);
    if (!status.isNull() && (!statusOk || statusValue < 0 || statusValue > 255)) {
        *problem = u"status %1 is not 0 to 255"_s.arg(status.toString());
        return std::nullopt;
    }
    s.status = std::uint8_t(statusValue);
    return s;
}

// Reads the file's first bytes itself: only while no connection of this
// process has the file open. On POSIX systems closing any descriptor of a
// file drops every lock the process holds on it, and another program would
// then take the recording for unused, checkpoint it and remove its log.
bool looksLikeSqlite(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    return f.read(16) == QByteArray("SQLite format 3\0", 16);
}

// The files this process has connections to, by canonical path.
struct OpenFiles
{
    std::mutex mutex;
    QHash<QString, int> count;
};

OpenFiles& openFiles()
{
    static OpenFiles files;
    return files;
}

QString openKey(const QString& path)
{
    const QFileInfo info(path);
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    return (folder.isEmpty() ? info.absolutePath() : folder) + u'/' + info.fileName();
}

// SQLite's primary result codes that say the file is damaged.
constexpr int SqliteCorrupt = 11;
constexpr int SqliteCantOpen = 14;
constexpr int SqliteNotADatabase = 26;

int primaryCode(const QSqlError& error)
{
    bool ok = false;
    const int code = error.nativeErrorCode().toInt(&ok);
    return ok ? code & 0xff : 0;
}

// What this program's reads need beside the main tables, kept with every
// sample in its transaction: the summaries; where a channel's rows are (every
// BlockRows-th row, and every row that follows a long stretch of other
// channels' rows); how many rows each channel has and its last; the rows at
// which the times fall; and the id of the newest sample all these cover.
// Since the summaries hold only the values shown, in degrees Celsius: that
// kind, with the id of the newest sample summarized so, and each channel's
// newest unit. Older programs ignore them.
const QString SummaryKindTable =
    u"CREATE TABLE summary_kind (kind INTEGER NOT NULL, sample_id INTEGER NOT NULL)"_s;
const QString ChannelUnitTable =
    u"CREATE TABLE channel_unit (channel INTEGER PRIMARY KEY, unit TEXT NOT NULL)"_s;
const QString SummaryTables[] = {
    u"CREATE TABLE summary (channel INTEGER NOT NULL, level INTEGER NOT NULL, "
    "bucket INTEGER NOT NULL, min REAL NOT NULL, max REAL NOT NULL, count INTEGER NOT NULL, "
    "PRIMARY KEY (channel, level, bucket)) WITHOUT ROWID"_s,
    u"CREATE TABLE channel_mark (channel INTEGER NOT NULL, row INTEGER NOT NULL, "
    "id INTEGER NOT NULL, PRIMARY KEY (channel, row)) WITHOUT ROWID"_s,
    u"CREATE TABLE channel_end (channel INTEGER PRIMARY KEY, rows INTEGER NOT NULL, "
    "last_id INTEGER NOT NULL)"_s,
    u"CREATE TABLE time_step (id INTEGER PRIMARY KEY)"_s,
    u"CREATE TABLE summarized (sample_id INTEGER NOT NULL)"_s,
    u"WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < %1) "
    "INSERT INTO channel_end SELECT n, 0, 0 FROM c"_s.arg(ChannelCount),
    u"INSERT INTO summarized VALUES (0)"_s,
    SummaryKindTable,
    u"INSERT INTO summary_kind VALUES (%1, 0)"_s.arg(summaries::Kind),
    ChannelUnitTable,
};
const QString SummaryTableNames[] = {u"summary"_s, u"channel_mark"_s, u"channel_end"_s,
                                     u"time_step"_s, u"summarized"_s};
const QString KindTableNames[] = {u"summary_kind"_s, u"channel_unit"_s};
// What earlier versions of this program kept instead, dropped when the
// tables above are made: an index of the channels (11 bytes a sample), and
// every 1024th row of a channel with the rows' counts.
const QString FormerSummaryObjects[] = {u"DROP INDEX IF EXISTS sample_channel"_s,
                                        u"DROP TABLE IF EXISTS channel_block"_s,
                                        u"DROP TABLE IF EXISTS channel_rows"_s};

// Tables added since the format's first files, which older programs
// ignore. Since publishing: per broker and station, the last sample
// acknowledged. Since alarms: an alarm's transition (`state` set) or a run
// of the alarm action (`outcome` set) per row.
const QString AddedTables[] = {
    u"CREATE TABLE IF NOT EXISTS published (target TEXT PRIMARY KEY, "
    "sample_id INTEGER NOT NULL)"_s,
    u"CREATE TABLE IF NOT EXISTS alarm_event (id INTEGER PRIMARY KEY, run_id INTEGER NOT NULL, "
    "utc_ms INTEGER NOT NULL, utc_offset_s INTEGER NOT NULL, channel INTEGER NOT NULL, "
    "kind TEXT NOT NULL, state TEXT, previous TEXT, severity TEXT, value REAL, "
    "limit_value REAL, unit TEXT, outcome TEXT, exit_code INTEGER)"_s,
    // Since audit events: a run's start and end, settings changed, alarms
    // acknowledged and shelved by whom, notes.
    u"CREATE TABLE IF NOT EXISTS audit_event (id INTEGER PRIMARY KEY, run_id INTEGER NOT NULL, "
    "utc_ms INTEGER NOT NULL, utc_offset_s INTEGER NOT NULL, kind TEXT NOT NULL, "
    "channel INTEGER, alarm TEXT, setting TEXT, old_value TEXT, new_value TEXT, who TEXT, "
    "text TEXT)"_s,
};

QVariant nullableNumber(std::optional<double> value)
{
    return value && std::isfinite(*value) ? QVariant(*value)
                                          : QVariant(QMetaType::fromType<double>());
}

// The columns a row of a channel is read with, for sampleOfRow() from 1.
constexpr auto RowColumns = "id, utc_ms, utc_offset_s, channel, type, lo_hi, set_point, "
                            "measured, unit, status";

// A statement that every tick's transaction runs for each of its samples,
// prepared once on the connection's own SQLite handle: the values go in
// without a QVariant and a QString each, which through Qt's driver cost a
// tick of ten channels most of the writer's time. Stores what Qt's driver
// would.
class WriteStatement
{
public:
    WriteStatement() = default;
    ~WriteStatement() { sqlite3_finalize(m_stmt); }
    WriteStatement(const WriteStatement&) = delete;
    WriteStatement& operator=(const WriteStatement&) = delete;

    bool prepare(sqlite3* db, const char* sql)
    {
        m_db = db;
        return db && sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &m_stmt, nullptr) ==
                         SQLITE_OK;
    }
    void integer(int parameter, qint64 value)
    {
        sqlite3_bind_int64(m_stmt, parameter, sqlite3_int64(value));
    }
    // NULL for none, or for what is not a finite number.
    void real(int parameter, std::optional<double> value)
    {
        if (value && std::isfinite(*value))
            sqlite3_bind_double(m_stmt, parameter, *value);
        else
            sqlite3_bind_null(m_stmt, parameter);
    }
    // Never NULL: an empty text is ''.
    void text(int parameter, std::string_view value)
    {
        sqlite3_bind_text(m_stmt, parameter, value.empty() ? "" : value.data(), int(value.size()),
                          SQLITE_TRANSIENT);
    }
    // Runs it once; false with SQLite's result code in `code`.
    bool run(int* code)
    {
        const int rc = sqlite3_step(m_stmt);
        sqlite3_reset(m_stmt);
        *code = rc;
        return rc == SQLITE_DONE;
    }
    sqlite3* db() const { return m_db; }

private:
    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_stmt = nullptr;
};

} // namespace

struct RecordingFile::Statements
{
    WriteStatement insert;
};

struct RecordingFile::SummaryStatements
{
    QSqlQuery upsert;
    QSqlQuery channelMark;
    QSqlQuery timeStep;
    QSqlQuery channelEnd;
    QSqlQuery mark;
    QSqlQuery kindMark;
    QSqlQuery channelUnit;
};

// The summaries, blocks and row counts of samples added since the state it
// starts from, kept in memory until written in one go. Samples come mostly
// in order of time: each channel and level has a bucket being filled, put
// aside when a sample falls into another one (a bucket put aside twice is
// merged with itself when written).
class RecordingFile::SummaryDelta
{
public:
    explicit SummaryDelta(const SummaryState& from) : m_state(from) {}

    // A row of the sample table: `channel` 0 and `utcMs` nothing when not
    // an integer, `celsius` the value it shows (summaries::shownCelsius()),
    // `unit` the unit it names.
    void add(qint64 id, qint64 channel, std::optional<qint64> utcMs, std::optional<double> celsius,
             std::optional<Unit> unit)
    {
        // A time below the row before, or none, starts a stretch; so does
        // the row after one without a time.
        if (m_state.upToId > 0 && (!utcMs || !m_state.lastUtcMs || *utcMs < *m_state.lastUtcMs))
            m_steps.push_back(id);
        m_state.lastUtcMs = utcMs;
        m_state.upToId = std::max(m_state.upToId, id);
        if (!isChannel(channel))
            return;
        const std::size_t c = channelIndex(int(channel));
        qint64& rows = m_state.rows[c];
        qint64& lastId = m_state.lastId[c];
        if (rows % summaries::BlockRows == 0 ||
            (lastId > 0 && id - lastId > summaries::MarkAfterIds))
            m_marks.push_back({int(channel), rows, id});
        ++rows;
        lastId = id;
        m_channels |= 1u << channel;
        if (unit && m_state.units[c] != unit) {
            m_state.units[c] = unit;
            m_unitChannels |= 1u << channel;
        }
        if (!utcMs || !celsius)
            return;
        for (std::size_t level = 0; level < SummaryBucketMs.size(); ++level) {
            const qint64 number = summaries::floorDiv(*utcMs, SummaryBucketMs[level]);
            Filling& f = m_filling[c][level];
            if (f.bucket.count > 0 && f.number != number)
                m_buckets.push_back({int(channel), int(level), f.number, f.bucket});
            if (f.number != number || f.bucket.count == 0) {
                f.number = number;
                f.bucket = {};
            }
            f.bucket.add(*celsius);
        }
    }
    const SummaryState& state() const { return m_state; }
    // Every bucket with new samples, the ones being filled last.
    void finish()
    {
        for (std::size_t c = 0; c < m_filling.size(); ++c) {
            for (std::size_t level = 0; level < SummaryBucketMs.size(); ++level) {
                Filling& f = m_filling[c][level];
                if (f.bucket.count > 0)
                    m_buckets.push_back({int(c) + 1, int(level), f.number, f.bucket});
                f.bucket = {};
            }
        }
    }

private:
    friend class RecordingFile;
    struct Mark
    {
        int channel;
        qint64 row;
        qint64 id;
    };
    struct Filling
    {
        qint64 number = 0;
        summaries::Bucket bucket;
    };
    struct NumberedBucket
    {
        int channel;
        int level;
        qint64 number;
        summaries::Bucket bucket;
    };
    SummaryState m_state;
    std::array<std::array<Filling, SummaryBucketMs.size()>, ChannelCount> m_filling{};
    std::vector<NumberedBucket> m_buckets;
    std::vector<Mark> m_marks;
    std::vector<qint64> m_steps;
    unsigned m_channels = 0;     // bit n: channel n has new rows
    unsigned m_unitChannels = 0; // bit n: channel n names another unit
};

RecordingFile::RecordingFile() : m_connection(u"recording-"_s + QUuid::createUuid().toString()) {}

RecordingFile::~RecordingFile()
{
    close();
}

bool RecordingFile::isOpen() const
{
    return QSqlDatabase::contains(m_connection) &&
           QSqlDatabase::database(m_connection, false).isOpen();
}

bool RecordingFile::fail(const QString& what)
{
    const QSqlError error = QSqlDatabase::contains(m_connection)
                                ? QSqlDatabase::database(m_connection, false).lastError()
                                : QSqlError();
    m_errorCode = primaryCode(error);
    const QString why = error.text();
    m_error = why.isEmpty() ? what : what + u": "_s + why;
    return false;
}

bool RecordingFile::failWith(const QSqlError& error)
{
    // SQLite's own words ("database disk image is malformed"), without the
    // driver's ("Unable to fetch row") when there are any.
    m_error = error.databaseText().isEmpty() ? error.text() : error.databaseText();
    m_errorCode = primaryCode(error);
    return false;
}

bool RecordingFile::damaged() const
{
    return m_errorCode == SqliteCorrupt || m_errorCode == SqliteNotADatabase;
}

bool RecordingFile::exec(const QString& sql)
{
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    return q.exec(sql) || failWith(q.lastError());
}

bool RecordingFile::connect(bool readOnly, bool asItIs)
{
    bool opened = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, m_connection);
        if (asItIs) {
            // Nothing beside the file is read, created or locked; the path
            // is encoded, so nothing in it is taken for a parameter.
            db.setDatabaseName(QString::fromUtf8(
                QUrl::fromLocalFile(QFileInfo(m_path).absoluteFilePath()).toEncoded() +
                "?immutable=1"));
            db.setConnectOptions(u"QSQLITE_OPEN_READONLY;QSQLITE_OPEN_URI"_s);
        } else {
            db.setDatabaseName(m_path);
            if (readOnly)
                db.setConnectOptions(u"QSQLITE_OPEN_READONLY"_s);
        }
        opened = db.open() || failWith(db.lastError());
    }
    if (!opened)
        QSqlDatabase::removeDatabase(m_connection);
    return opened;
}

RecordingFile::OpenResult RecordingFile::open(const QString& path, bool readOnly, Check check)
{
    close();
    m_path = path;
    m_error.clear();
    m_errorCode = 0;
    m_notice.clear();
    m_skipped = {};
    m_readOnly = readOnly;
    const QFileInfo info(path);
    const bool fresh = !info.exists() || (info.isFile() && info.size() == 0);
    m_integrityChecked = fresh;
    if (info.exists() && !info.isFile())
        return m_error = u"not a file"_s, OpenResult::NotARecording;
    if (fresh && readOnly)
        return m_error = info.exists() ? u"the file is empty"_s : u"no such file"_s,
               OpenResult::Failed;

    bool openHere = false; // by another connection of this process
    {
        OpenFiles& files = openFiles();
        const std::lock_guard lock(files.mutex);
        const QString key = openKey(path);
        openHere = files.count.value(key) > 0;
        if (!fresh && !openHere && !looksLikeSqlite(path))
            return OpenResult::NotARecording;
        ++files.count[key];
        m_openKey = key;
    }

    // Read only: a file without a log is complete, and is read as it is so
    // that nothing is left beside it (a service's recording read by a user).
    // With a log, the samples committed to it are read through it, which
    // needs its shared-memory index beside it.
    const bool withoutLog = readOnly && !openHere && !QFileInfo::exists(path + u"-wal"_s);
    if (!connect(readOnly, withoutLog)) {
        close();
        return OpenResult::Failed;
    }
    if (!fresh) {
        OpenResult kind = recordingKind();
        if (kind == OpenResult::Failed && readOnly && !withoutLog &&
            m_errorCode == SqliteCantOpen) {
            // The log's index cannot be made here (a folder this user may not
            // write in): the file as it is, without what only the log holds.
            const QString why = m_error;
            QSqlDatabase::database(m_connection, false).close();
            QSqlDatabase::removeDatabase(m_connection);
            if (!connect(true, true)) {
                close();
                return OpenResult::Failed;
            }
            kind = recordingKind();
            m_notice =
                u"the newest samples, in %1, cannot be read here (%2)"_s.arg(path + u"-wal"_s, why);
        }
        m_integrityChecked = openHere;
        if (kind == OpenResult::Opened && !openHere && check != Check::Header) {
            kind = checkIntegrity(check == Check::Bounded
                                      ? std::optional<std::chrono::milliseconds>(m_checkBudget)
                                      : std::nullopt);
        }
        if (kind != OpenResult::Opened) {
            close();
            return kind;
        }
    }
    // Every commit reaches the disk before it returns: a sample recorded is
    // a sample kept, even across a power cut.
    const bool ready =
        readOnly || (exec(u"PRAGMA journal_mode=WAL"_s) && exec(u"PRAGMA synchronous=FULL"_s));
    if (!ready) {
        close();
        return OpenResult::Failed;
    }
    // Older recordings get the tables added since when next written; older
    // programs ignore them. A new one has them from its first transaction:
    // each transaction more writes its pages to the log again.
    const auto addedTables = [this] {
        return std::all_of(std::begin(AddedTables), std::end(AddedTables),
                           [this](const QString& sql) { return exec(sql); });
    };
    if (fresh) {
        const QString schema[] = {
            u"PRAGMA application_id=%1"_s.arg(ApplicationId),
            u"PRAGMA user_version=%1"_s.arg(FormatVersion),
            u"CREATE TABLE run (id INTEGER PRIMARY KEY, program_version TEXT NOT NULL, "
            "port TEXT NOT NULL, baud_rate INTEGER NOT NULL, data_bits INTEGER NOT NULL, "
            "stop_bits INTEGER NOT NULL, parity INTEGER NOT NULL, flow_control INTEGER NOT NULL, "
            "started_utc_ms INTEGER NOT NULL, ended_utc_ms INTEGER)"_s,
            u"CREATE TABLE sample (id INTEGER PRIMARY KEY, run_id INTEGER NOT NULL, "
            "utc_ms INTEGER NOT NULL, utc_offset_s INTEGER NOT NULL, channel INTEGER NOT NULL, "
            "type TEXT NOT NULL, lo_hi TEXT NOT NULL, set_point TEXT NOT NULL, "
            "measured TEXT NOT NULL, unit TEXT NOT NULL, temperature REAL, status INTEGER, "
            "raw_temperature REAL)"_s,
            u"CREATE TABLE event (id INTEGER PRIMARY KEY, run_id INTEGER NOT NULL, "
            "utc_ms INTEGER NOT NULL, kind TEXT NOT NULL)"_s,
        };
        const bool created = transaction([&] {
            for (const QString& sql : schema) {
                if (!exec(sql))
                    return false;
            }
            for (const QString& sql : SummaryTables) {
                if (!exec(sql))
                    return false;
            }
            return addedTables();
        });
        if (!created) {
            close();
            return OpenResult::Failed;
        }
    }
    // Since calibrations: the value the thermometer sent where a calibration
    // changed it, NULL elsewhere (and in every row written before).
    const auto addedColumns = [this] {
        QSqlQuery q(QSqlDatabase::database(m_connection, false));
        if (!q.exec(u"SELECT 1 FROM pragma_table_info('sample') WHERE name = 'raw_temperature'"_s))
            return failWith(q.lastError());
        return q.next() || exec(u"ALTER TABLE sample ADD COLUMN raw_temperature REAL"_s);
    };
    if (!readOnly && !fresh && (!addedTables() || !addedColumns())) {
        const bool isDamaged = damaged();
        close();
        return isDamaged ? OpenResult::Damaged : OpenResult::Failed;
    }
    return OpenResult::Opened;
}

RecordingFile::OpenResult RecordingFile::recordingKind()
{
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    if (!q.exec(u"PRAGMA application_id"_s) || !q.next()) {
        // The file begins as a SQLite database does: one that cannot be
        // read as one is damaged (cut short, overwritten).
        failWith(q.lastError());
        return damaged() ? OpenResult::Damaged : OpenResult::Failed;
    }
    if (q.value(0).toLongLong() != ApplicationId)
        return OpenResult::NotARecording;
    if (!q.exec(u"PRAGMA user_version"_s) || !q.next() || q.value(0).toInt() > FormatVersion)
        return OpenResult::NewerFormat;
    return OpenResult::Opened;
}

RecordingFile::OpenResult
RecordingFile::checkIntegrity(std::optional<std::chrono::milliseconds> budget)
{
    sqlite3* const db = sqliteHandle(m_connection);
    if (!db) {
        m_error = u"cannot read the recording"_s;
        return OpenResult::Failed;
    }
    QElapsedTimer clock;
    clock.start();
    std::function<bool()> outOfTime;
    if (budget)
        outOfTime = [&] { return clock.elapsed() >= budget->count(); };
    QString why;
    int code = 0;
    switch (IntegrityCheck::read(db, outOfTime, &why, &code)) {
    case IntegrityCheck::Verdict::Sound:
        m_integrityChecked = true;
        return OpenResult::Opened;
    case IntegrityCheck::Verdict::Stopped:
        return OpenResult::Opened; // too long to wait for: left to an IntegrityCheck
    case IntegrityCheck::Verdict::Damaged:
        m_error = why;
        m_errorCode = code ? code : SqliteCorrupt;
        return OpenResult::Damaged;
    case IntegrityCheck::Verdict::Unknown:
        break;
    }
    m_error = why;
    m_errorCode = code;
    return OpenResult::Failed;
}

void RecordingFile::close()
{
    m_afterQuery.reset();
    m_statements.reset();
    m_summaryState.reset();
    m_summaryStatements.reset();
    m_inTransaction = false;
    m_runId = 0;
    if (QSqlDatabase::contains(m_connection)) {
        QSqlDatabase::database(m_connection, false).close();
        QSqlDatabase::removeDatabase(m_connection);
    }
    if (!m_openKey.isEmpty()) {
        OpenFiles& files = openFiles();
        const std::lock_guard lock(files.mutex);
        if (--files.count[m_openKey] <= 0)
            files.count.remove(m_openKey);
        m_openKey.clear();
    }
}

RecordingSummary RecordingFile::summary()
{
    RecordingSummary s;
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    if (q.exec(u"SELECT started_utc_ms, ended_utc_ms FROM run ORDER BY id DESC LIMIT 1"_s) &&
        q.next()) {
        s.started = QDateTime::fromMSecsSinceEpoch(q.value(0).toLongLong());
        s.closed = !q.value(1).isNull();
    }
    s.samples = sampleCount();
    if (const auto last = lastUtcMs())
        s.lastSample = QDateTime::fromMSecsSinceEpoch(*last);
    return s;
}

bool RecordingFile::beginRun(const RunInfo& info)
{
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    QSqlQuery q(db);
    q.prepare(u"INSERT INTO run (program_version, port, baud_rate, data_bits, stop_bits, parity, "
              "flow_control, started_utc_ms) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"_s);
    q.addBindValue(QStringLiteral(KELVARA_VERSION));
    q.addBindValue(info.port.portName);
    q.addBindValue(info.port.baudRate);
    q.addBindValue(int(info.port.dataBits));
    q.addBindValue(int(info.port.stopBits));
    q.addBindValue(int(info.port.parity));
    q.addBindValue(int(info.port.flowControl));
    q.addBindValue(QDateTime::currentMSecsSinceEpoch());
    if (!q.exec())
        return failWith(q.lastError());
    m_runId = q.lastInsertId().toLongLong();
    m_statements = std::make_unique<Statements>();
    if (m_statements->insert.prepare(
            sqliteHandle(m_connection),
            "INSERT INTO sample (run_id, utc_ms, utc_offset_s, channel, "
            "type, lo_hi, set_point, measured, unit, temperature, status, "
            "raw_temperature) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"))
        return true;
    m_statements.reset();
    return fail(u"cannot prepare the samples' statement"_s);
}

bool RecordingFile::failWithSqlite(sqlite3* db, int code)
{
    // SQLite's own words, as failWith() gives them from Qt's driver.
    m_error = db ? QString::fromUtf8(sqlite3_errmsg(db)) : u"no connection"_s;
    m_errorCode = code & 0xff;
    return false;
}

qint64 RecordingFile::insertSample(const Sample& s)
{
    if (!m_statements)
        return m_error = u"no run started"_s, 0;
    WriteStatement& q = m_statements->insert;
    q.integer(1, m_runId);
    q.integer(2, s.time.toMSecsSinceEpoch());
    q.integer(3, s.time.offsetFromUtc());
    q.integer(4, s.channel);
    q.text(5, typeText(s.type));
    q.text(6, loHiText(s.loHi));
    q.text(7, wholeNumberText(s.setPoint));
    q.text(8, temperatureText(s.temperature, s.unit));
    q.text(9, unitLetter(s.unit));
    q.real(10, s.temperature);
    q.integer(11, s.status);
    q.real(12, s.rawTemperature);
    int code = 0;
    if (!q.run(&code))
        return failWithSqlite(q.db(), code), 0;
    return sqlite3_last_insert_rowid(q.db());
}

bool RecordingFile::append(const Sample& s)
{
    return appendAll({s});
}

bool RecordingFile::appendEvent(const QString& kind, const QDateTime& time)
{
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.prepare(u"INSERT INTO event (run_id, utc_ms, kind) VALUES (?, ?, ?)"_s);
    q.addBindValue(m_runId);
    q.addBindValue(time.toMSecsSinceEpoch());
    q.addBindValue(kind);
    if (!q.exec())
        return failWith(q.lastError());
    return true;
}

QList<std::pair<QDateTime, QString>> RecordingFile::events()
{
    QList<std::pair<QDateTime, QString>> out;
    EventCursor cursor(*this);
    if (!cursor.select(0, {}, {}, EventCursor::Tables::Thermometer))
        return out;
    while (cursor.next() == EventCursor::Step::Row) {
        const auto& e = std::get<ThermometerEvent>(cursor.event());
        const std::string_view kind = thermometerEventName(e.kind);
        out.append({QDateTime::fromMSecsSinceEpoch(e.utcMs),
                    QString::fromLatin1(kind.data(), qsizetype(kind.size()))});
    }
    return out;
}

QDateTime recordedAlarmTime(const RecordedAlarm& alarm)
{
    return std::visit([](const auto& a) { return a.time; }, alarm);
}

bool RecordingFile::appendAlarm(const AlarmTransition& t)
{
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.prepare(u"INSERT INTO alarm_event (run_id, utc_ms, utc_offset_s, channel, kind, state, "
              "previous, severity, value, limit_value, unit) "
              "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"_s);
    q.addBindValue(m_runId);
    q.addBindValue(t.time.toMSecsSinceEpoch());
    q.addBindValue(t.time.offsetFromUtc());
    q.addBindValue(t.channel);
    q.addBindValue(alarmKindName(t.kind));
    q.addBindValue(alarmStateName(t.state));
    q.addBindValue(alarmStateName(t.previous));
    q.addBindValue(alarmSeverityName(t.severity));
    q.addBindValue(nullableNumber(t.value));
    q.addBindValue(nullableNumber(t.limit));
    q.addBindValue(text(unitLetter(t.unit)));
    return q.exec() || failWith(q.lastError());
}

bool RecordingFile::appendActionResult(const AlarmActionResult& r)
{
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.prepare(u"INSERT INTO alarm_event (run_id, utc_ms, utc_offset_s, channel, kind, outcome, "
              "exit_code) VALUES (?, ?, ?, ?, ?, ?, ?)"_s);
    q.addBindValue(m_runId);
    q.addBindValue(r.time.toMSecsSinceEpoch());
    q.addBindValue(r.time.offsetFromUtc());
    q.addBindValue(r.channel);
    q.addBindValue(alarmKindName(r.kind));
    q.addBindValue(alarmActionOutcomeName(r.outcome));
    // A status only for a program that exited.
    q.addBindValue(r.outcome == AlarmActionResult::Outcome::Exited
                       ? QVariant(r.exitCode)
                       : QVariant(QMetaType::fromType<int>()));
    return q.exec() || failWith(q.lastError());
}

bool RecordingFile::appendAudit(const AuditEvent& e)
{
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    qint64 runId = m_runId;
    if (runId == 0) {
        QSqlQuery last(db);
        if (!last.exec(u"SELECT max(id) FROM run"_s) || !last.next())
            return failWith(last.lastError());
        if (last.value(0).isNull())
            return fail(u"the recording has no run"_s);
        runId = last.value(0).toLongLong();
    }
    const auto orNull = [](const QString& text) {
        return text.isEmpty() ? QVariant(QMetaType::fromType<QString>()) : QVariant(text);
    };
    QSqlQuery q(db);
    q.prepare(
        u"INSERT INTO audit_event (run_id, utc_ms, utc_offset_s, kind, channel, alarm, "
        "setting, old_value, new_value, who, text) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"_s);
    q.addBindValue(runId);
    q.addBindValue(e.time.toMSecsSinceEpoch());
    q.addBindValue(e.time.offsetFromUtc());
    q.addBindValue(auditEventKindName(e.kind));
    q.addBindValue(isChannel(e.channel) ? QVariant(e.channel)
                                        : QVariant(QMetaType::fromType<int>()));
    q.addBindValue(e.alarm ? QVariant(alarmKindName(*e.alarm))
                           : QVariant(QMetaType::fromType<QString>()));
    q.addBindValue(orNull(e.setting));
    q.addBindValue(orNull(e.oldValue));
    q.addBindValue(orNull(e.newValue));
    q.addBindValue(orNull(e.by));
    q.addBindValue(orNull(e.text));
    return q.exec() || failWith(q.lastError());
}

std::optional<std::vector<RecordingFile::RecordedNote>> RecordingFile::notesAfter(qint64 afterId)
{
    std::vector<RecordedNote> out;
    EventCursor cursor(*this);
    if (!cursor.selectAudit(afterId, {AuditEvent::Kind::Note})) {
        m_error = cursor.error();
        return std::nullopt;
    }
    for (;;) {
        switch (cursor.next()) {
        case EventCursor::Step::Row:
            if (const auto* note = std::get_if<AuditEvent>(&cursor.event()))
                out.push_back({cursor.rowId(), *note});
            break;
        case EventCursor::Step::Done:
            return out;
        case EventCursor::Step::Failed:
            m_error = cursor.error();
            return std::nullopt;
        }
    }
}

std::optional<std::vector<RecordedAlarm>>
RecordingFile::alarmEvents(const QDateTime& from, const QDateTime& to, qint64* skipped)
{
    std::vector<RecordedAlarm> out;
    EventCursor cursor(*this);
    if (!cursor.select(0, from, to, EventCursor::Tables::Alarms)) {
        m_error = cursor.error();
        return std::nullopt;
    }
    for (;;) {
        switch (cursor.next()) {
        case EventCursor::Step::Row:
            if (const auto* t = std::get_if<AlarmTransition>(&cursor.event()))
                out.emplace_back(*t);
            else if (const auto* r = std::get_if<AlarmActionResult>(&cursor.event()))
                out.emplace_back(*r);
            break;
        case EventCursor::Step::Done:
            if (skipped)
                *skipped += cursor.skippedRows().count;
            return out;
        case EventCursor::Step::Failed:
            m_error = cursor.error();
            return std::nullopt;
        }
    }
}

bool RecordingFile::appendAll(const std::vector<Sample>& samples)
{
    if (!m_statements)
        return m_error = u"no run started"_s, false;
    return transaction([&] {
        // The summaries go with the samples when they covered every sample
        // before; else upgrade() catches up with all of them later.
        // A new row's id is one more than the newest before it: the first
        // one tells whether the summaries end where the rows did.
        const SummaryState& state = summaryState();
        bool summarize = state.present && state.valuesKept;
        SummaryDelta delta(state);
        for (const Sample& s : samples) {
            const qint64 id = insertSample(s);
            if (id == 0)
                return false;
            if (&s == &samples.front())
                summarize = summarize && id == state.upToId + 1;
            if (summarize)
                delta.add(id, s.channel, s.time.toMSecsSinceEpoch(),
                          summaries::shownCelsius(s.temperature, s.unit, s.status), s.unit);
        }
        return !summarize || writeDelta(delta);
    });
}

bool RecordingFile::transaction(const std::function<bool()>& work)
{
    // Within a transaction already: part of it.
    if (m_inTransaction)
        return work();
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    if (!db.transaction())
        return fail(u"cannot start a transaction"_s);
    m_inTransaction = true;
    const bool worked = work();
    m_inTransaction = false;
    if (worked && db.commit())
        return true;
    if (worked)
        fail(u"cannot commit"_s);
    db.rollback();
    // What was kept of the summaries in memory may be undone in the file.
    m_summaryState.reset();
    return false;
}

const RecordingFile::SummaryState& RecordingFile::summaryState()
{
    if (m_summaryState)
        return *m_summaryState;
    SummaryState state;
    // Tables the previous version left behind are made again from nothing
    // (createSummaryTables()).
    sqlite3* const db = sqliteHandle(m_connection);
    const std::optional<qint64> covered = db ? trustedCoverage(db) : std::nullopt;
    state.present = covered.has_value();
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    if (state.present) {
        state.upToId = *covered;
        if (q.exec(u"SELECT channel, rows, last_id FROM channel_end"_s)) {
            while (q.next()) {
                const qint64 channel = q.value(0).toLongLong();
                if (isChannel(channel)) {
                    state.rows[channelIndex(int(channel))] = q.value(1).toLongLong();
                    state.lastId[channelIndex(int(channel))] = q.value(2).toLongLong();
                }
            }
        }
        // The values summarized as this program summarizes them, as far as
        // the mark: a program before it that continued the file moved the
        // mark alone (or made the tables again without this one).
        if (state.present && q.exec(u"SELECT kind, sample_id FROM summary_kind"_s) && q.next())
            state.valuesKept = q.value(0).toLongLong() == summaries::Kind &&
                               q.value(1).toLongLong() == state.upToId && !q.next();
        if (state.valuesKept && q.exec(u"SELECT channel, unit FROM channel_unit"_s)) {
            while (q.next()) {
                const qint64 channel = q.value(0).toLongLong();
                if (isChannel(channel))
                    state.units[channelIndex(int(channel))] =
                        summaries::unitOfLetter(bytes(q.value(1)));
            }
        }
        q.prepare(u"SELECT utc_ms FROM sample WHERE id = ? AND typeof(utc_ms) = 'integer'"_s);
        q.addBindValue(state.upToId);
        if (q.exec() && q.next())
            state.lastUtcMs = q.value(0).toLongLong();
    }
    m_summaryState = state;
    return *m_summaryState;
}

bool RecordingFile::writeDelta(SummaryDelta& delta)
{
    delta.finish();
    if (!m_summaryStatements) {
        // Prepared once: a recorder writes a delta with every sample.
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        auto st = std::make_unique<SummaryStatements>(
            SummaryStatements{QSqlQuery(db), QSqlQuery(db), QSqlQuery(db), QSqlQuery(db),
                              QSqlQuery(db), QSqlQuery(db), QSqlQuery(db)});
        const bool prepared =
            st->upsert.prepare(
                u"INSERT INTO summary (channel, level, bucket, min, max, count) "
                "VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT (channel, level, bucket) DO UPDATE SET "
                "min = min(summary.min, excluded.min), max = max(summary.max, excluded.max), "
                "count = summary.count + excluded.count"_s) &&
            st->channelMark.prepare(u"INSERT OR REPLACE INTO channel_mark (channel, row, id) "
                                    "VALUES (?, ?, ?)"_s) &&
            st->timeStep.prepare(u"INSERT OR REPLACE INTO time_step (id) VALUES (?)"_s) &&
            st->channelEnd.prepare(
                u"UPDATE channel_end SET rows = ?, last_id = ? WHERE channel = ?"_s) &&
            st->mark.prepare(u"UPDATE summarized SET sample_id = ?"_s) &&
            st->kindMark.prepare(u"UPDATE summary_kind SET sample_id = ?"_s) &&
            st->channelUnit.prepare(
                u"INSERT OR REPLACE INTO channel_unit (channel, unit) VALUES (?, ?)"_s);
        if (!prepared)
            return fail(u"cannot prepare the summaries' statements"_s);
        m_summaryStatements = std::move(st);
    }
    SummaryStatements& st = *m_summaryStatements;
    for (const auto& b : delta.m_buckets) {
        st.upsert.bindValue(0, b.channel);
        st.upsert.bindValue(1, b.level);
        st.upsert.bindValue(2, b.number);
        st.upsert.bindValue(3, b.bucket.min);
        st.upsert.bindValue(4, b.bucket.max);
        st.upsert.bindValue(5, b.bucket.count);
        if (!st.upsert.exec())
            return failWith(st.upsert.lastError());
    }
    for (const auto& mark : delta.m_marks) {
        st.channelMark.bindValue(0, mark.channel);
        st.channelMark.bindValue(1, mark.row);
        st.channelMark.bindValue(2, mark.id);
        if (!st.channelMark.exec())
            return failWith(st.channelMark.lastError());
    }
    for (const qint64 id : delta.m_steps) {
        st.timeStep.bindValue(0, id);
        if (!st.timeStep.exec())
            return failWith(st.timeStep.lastError());
    }
    const SummaryState& state = delta.state();
    for (int channel = 1; channel <= ChannelCount; ++channel) {
        if (!(delta.m_channels & (1u << channel)))
            continue;
        st.channelEnd.bindValue(0, state.rows[channelIndex(channel)]);
        st.channelEnd.bindValue(1, state.lastId[channelIndex(channel)]);
        st.channelEnd.bindValue(2, channel);
        if (!st.channelEnd.exec())
            return failWith(st.channelEnd.lastError());
    }
    for (int channel = 1; channel <= ChannelCount; ++channel) {
        if (!(delta.m_unitChannels & (1u << channel)))
            continue;
        st.channelUnit.bindValue(0, channel);
        st.channelUnit.bindValue(1, text(unitLetter(state.units[channelIndex(channel)])));
        if (!st.channelUnit.exec())
            return failWith(st.channelUnit.lastError());
    }
    st.mark.bindValue(0, state.upToId);
    if (!st.mark.exec())
        return failWith(st.mark.lastError());
    st.kindMark.bindValue(0, state.upToId);
    if (!st.kindMark.exec())
        return failWith(st.kindMark.lastError());
    m_summaryState = state;
    return true;
}

bool RecordingFile::createSummaryTables()
{
    return transaction([&] {
        // Tables some of which are missing are made again, from nothing; so
        // are summaries of values of another kind, unless they hold what
        // this kind would.
        const SummaryState& state = summaryState();
        if (state.present && state.valuesKept)
            return true;
        m_summaryStatements.reset();
        if (state.present) {
            bool adopted = false;
            if (!adoptSummaries(adopted))
                return false;
            if (adopted)
                return true;
        }
        for (const QString& name : SummaryTableNames) {
            if (!exec(u"DROP TABLE IF EXISTS "_s + name))
                return false;
        }
        for (const QString& name : KindTableNames) {
            if (!exec(u"DROP TABLE IF EXISTS "_s + name))
                return false;
        }
        for (const QString& sql : FormerSummaryObjects) {
            if (!exec(sql))
                return false;
        }
        for (const QString& sql : SummaryTables) {
            if (!exec(sql))
                return false;
        }
        m_summaryState.reset();
        return true;
    });
}

bool RecordingFile::adoptSummaries(bool& adopted)
{
    // Summaries of every finite temperature, in the unit recorded, are those
    // of the values shown in degrees Celsius when every row with a value is
    // in Celsius and hides nothing, and no row names another unit: one pass
    // over the rows, without a call per row. Each channel's newest unit is
    // then Celsius, as its last row says (else they are made again).
    const SummaryState& state = summaryState();
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.prepare(u"SELECT EXISTS (SELECT 1 FROM sample WHERE id <= ? AND (unit = 'F' OR "
              "(typeof(temperature) IN ('real', 'integer') AND "
              "((status IS NOT NULL AND status != 0) OR unit IS NOT 'C'))))"_s);
    q.addBindValue(state.upToId);
    if (!q.exec() || !q.next())
        return failWith(q.lastError());
    adopted = !q.value(0).toBool();
    if (adopted) {
        q.prepare(u"SELECT count(*) FROM channel_end AS e JOIN sample AS s ON s.id = e.last_id "
                  "WHERE e.rows > 0 AND s.unit IS NOT 'C'"_s);
        if (!q.exec() || !q.next())
            return failWith(q.lastError());
        adopted = q.value(0).toLongLong() == 0;
    }
    if (!adopted)
        return true;
    const qint64 upToId = state.upToId;
    const QString tables[] = {
        u"DROP TABLE IF EXISTS summary_kind"_s,
        u"DROP TABLE IF EXISTS channel_unit"_s,
        SummaryKindTable,
        ChannelUnitTable,
        u"INSERT INTO channel_unit SELECT channel, 'C' FROM channel_end WHERE rows > 0"_s,
    };
    for (const QString& sql : tables) {
        if (!exec(sql))
            return false;
    }
    q.prepare(u"INSERT INTO summary_kind VALUES (?, ?)"_s);
    q.addBindValue(summaries::Kind);
    q.addBindValue(upToId);
    if (!q.exec())
        return failWith(q.lastError());
    m_summaryState.reset();
    return true;
}

bool RecordingFile::needsUpgrade()
{
    const SummaryState& state = summaryState();
    return !state.present || !state.valuesKept || state.upToId != lastSampleId();
}

bool RecordingFile::upgrade(const std::function<bool(qint64 done, qint64 total)>& progress)
{
    if (m_readOnly)
        return m_error = u"the recording is open to read only"_s, false;
    if (!createSummaryTables())
        return false;
    m_summaryState.reset();
    const qint64 from = summaryState().upToId;
    const qint64 total = countSamplesAfter(from).count;
    if (progress && !progress(0, total))
        return m_error = u"stopped"_s, false;
    // In transactions of a bounded size: a crash keeps what was committed.
    // Twenty or more of them, for a progress in steps of 5 %.
    const int chunkRows = int(std::clamp<qint64>(total / 20, 10'000, 200'000));
    qint64 done = 0;
    while (true) {
        bool more = false;
        const bool ok = transaction([&] {
            SummaryDelta delta(summaryState());
            QSqlQuery q(QSqlDatabase::database(m_connection, false));
            q.setForwardOnly(true);
            // A status that is no whole number hides the value, as any but 0.
            q.prepare(u"SELECT id, CASE WHEN typeof(channel) = 'integer' THEN channel END, "
                      "CASE WHEN typeof(utc_ms) = 'integer' THEN utc_ms END, "
                      "CASE WHEN typeof(temperature) IN ('real', 'integer') THEN temperature END, "
                      "unit, CASE WHEN status IS NULL THEN 0 WHEN typeof(status) = 'integer' "
                      "THEN status ELSE -1 END FROM sample WHERE id > ? ORDER BY id LIMIT ?"_s);
            q.addBindValue(delta.state().upToId);
            q.addBindValue(chunkRows);
            if (!q.exec())
                return failWith(q.lastError());
            int rows = 0;
            while (q.next()) {
                ++rows;
                const QVariant t = q.value(3);
                const auto unit = summaries::unitOfLetter(bytes(q.value(4)));
                delta.add(
                    q.value(0).toLongLong(), q.value(1).isNull() ? 0 : q.value(1).toLongLong(),
                    q.value(2).isNull() ? std::nullopt : std::optional(q.value(2).toLongLong()),
                    summaries::shownCelsius(t.isNull() ? std::nullopt : std::optional(t.toDouble()),
                                            unit, q.value(5).toLongLong()),
                    unit);
            }
            if (q.lastError().isValid())
                return failWith(q.lastError());
            q.finish();
            done += rows;
            more = rows == chunkRows;
            return rows == 0 || writeDelta(delta);
        });
        if (!ok)
            return false;
        if (progress && !progress(std::min(done, total), total))
            return more ? (m_error = u"stopped"_s, false) : true;
        if (!more)
            return true;
    }
}

qint64 RecordingFile::channelRowCount(int channel)
{
    if (!isChannel(channel))
        return 0;
    // A file read while another program writes it: its summaries move on.
    if (m_readOnly)
        m_summaryState.reset();
    const SummaryState& state = summaryState();
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.prepare(u"SELECT count(*) FROM sample WHERE channel = ? AND id > ?"_s);
    q.addBindValue(channel);
    q.addBindValue(state.present ? state.upToId : 0);
    const qint64 after = q.exec() && q.next() ? q.value(0).toLongLong() : 0;
    return (state.present ? state.rows[channelIndex(channel)] : 0) + after;
}

std::vector<RecordingFile::Row> RecordingFile::channelRows(int channel, qint64 first, int count)
{
    std::vector<Row> out;
    if (!isChannel(channel) || first < 0 || count <= 0)
        return out;
    const SummaryState& state = summaryState();
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.setForwardOnly(true);
    // From the last mark at or before row `first`, or from the rows the
    // marks do not cover yet, or (a file without marks) from the oldest.
    qint64 fromId = 0;
    qint64 skip = first;
    if (state.present && first < state.rows[channelIndex(channel)]) {
        q.prepare(u"SELECT row, id FROM channel_mark WHERE channel = ? AND row <= ? "
                  "ORDER BY row DESC LIMIT 1"_s);
        q.addBindValue(channel);
        q.addBindValue(first);
        if (q.exec() && q.next()) {
            skip = first - q.value(0).toLongLong();
            fromId = q.value(1).toLongLong();
        }
    } else if (state.present) {
        fromId = state.upToId + 1;
        skip = first - state.rows[channelIndex(channel)];
    }
    q.prepare(
        u"SELECT %1 FROM sample WHERE channel = ? AND id >= ? ORDER BY id LIMIT ? OFFSET ?"_s.arg(
            QLatin1StringView(RowColumns)));
    q.addBindValue(channel);
    q.addBindValue(fromId);
    q.addBindValue(count);
    q.addBindValue(skip);
    if (!q.exec()) {
        failWith(q.lastError());
        return out;
    }
    while (q.next()) {
        Row row;
        row.id = q.value(0).toLongLong();
        row.sample = sampleOfRow(q, 1, &row.problem);
        out.push_back(std::move(row));
    }
    return out;
}

std::vector<Sample> RecordingFile::lastSamples(int channel, int count)
{
    std::vector<Sample> out;
    if (!isChannel(channel) || count <= 0)
        return out;
    if (!summaryState().present) {
        // A file without marks: read back from the newest row.
        QSqlQuery q(QSqlDatabase::database(m_connection, false));
        q.setForwardOnly(true);
        q.prepare(u"SELECT %1 FROM sample WHERE channel = ? ORDER BY id DESC"_s.arg(
            QLatin1StringView(RowColumns)));
        q.addBindValue(channel);
        if (!q.exec()) {
            failWith(q.lastError());
            return out;
        }
        QString problem;
        while (int(out.size()) < count && q.next()) {
            if (auto s = sampleOfRow(q, 1, &problem))
                out.push_back(std::move(*s));
        }
        std::reverse(out.begin(), out.end());
        return out;
    }
    // The channel's last rows by position, further back while some of them
    // are no samples.
    qint64 end = channelRowCount(channel);
    qint64 wanted = count;
    std::vector<Sample> earlier;
    while (int(out.size()) < count && end > 0) {
        const qint64 first = std::max<qint64>(0, end - wanted);
        // Short where rows were removed by hand since they were counted.
        const std::vector<Row> rows = channelRows(channel, first, int(end - first));
        earlier.clear();
        for (const Row& row : rows) {
            if (row.sample)
                earlier.push_back(*row.sample);
        }
        out.insert(out.begin(), earlier.begin(), earlier.end());
        end = first;
        wanted = std::min<qint64>(wanted * 2, 1 << 16);
    }
    if (int(out.size()) > count)
        out.erase(out.begin(), out.end() - count);
    return out;
}

bool RecordingFile::endRun()
{
    if (m_runId == 0)
        return true;
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.prepare(u"UPDATE run SET ended_utc_ms = ? WHERE id = ?"_s);
    q.addBindValue(QDateTime::currentMSecsSinceEpoch());
    q.addBindValue(m_runId);
    if (!q.exec())
        return failWith(q.lastError());
    m_statements.reset();
    m_runId = 0;
    return true;
}

bool RecordingFile::selectSamples(QSqlQuery& q, const QString& columns, int channel,
                                  const QDateTime& from, const QDateTime& to, const QString& order)
{
    QString sql = u"SELECT "_s + columns + u" FROM sample WHERE 1"_s;
    if (channel > 0)
        sql += u" AND channel = :channel"_s;
    if (from.isValid())
        sql += u" AND utc_ms >= :from"_s;
    if (to.isValid())
        sql += u" AND utc_ms <= :to"_s;
    // The times' rows lie between two ids: only those are read.
    IdSpan ids = IdSpan::all();
    if (from.isValid() || to.isValid()) {
        if (sqlite3* db = sqliteHandle(m_connection))
            ids = TimeSteps(db).span(from, to);
        sql += u" AND id >= :first AND id <= :last"_s;
    }
    sql += order;
    q.setForwardOnly(true);
    q.prepare(sql);
    if (channel > 0)
        q.bindValue(u":channel"_s, channel);
    if (from.isValid())
        q.bindValue(u":from"_s, from.toMSecsSinceEpoch());
    if (to.isValid())
        q.bindValue(u":to"_s, to.toMSecsSinceEpoch());
    if (from.isValid() || to.isValid()) {
        q.bindValue(u":first"_s, ids.first);
        q.bindValue(u":last"_s, ids.last);
    }
    if (!q.exec())
        return failWith(q.lastError());
    return true;
}

void RecordingFile::skip(const Row& row)
{
    if (m_skipped.count++ == 0)
        m_skipped.first = u"row %1: %2"_s.arg(row.id).arg(row.problem);
}

bool RecordingFile::forEachSample(const std::function<void(const Sample&)>& visit, int channel,
                                  const QDateTime& from, const QDateTime& to)
{
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    if (!selectSamples(q,
                       u"id, utc_ms, utc_offset_s, channel, type, lo_hi, set_point, measured, "
                       "unit, status"_s,
                       channel, from, to, u" ORDER BY id"_s))
        return false;
    Row row;
    while (q.next()) {
        row.id = q.value(0).toLongLong();
        if (const auto s = sampleOfRow(q, 1, &row.problem))
            visit(*s);
        else
            skip(row);
    }
    // A read that failed half-way (a damaged page) is no end of the samples.
    return !q.lastError().isValid() || failWith(q.lastError());
}

std::vector<RecordingFile::Row> RecordingFile::rowsAfterId(qint64 id, int max)
{
    std::vector<Row> out;
    // Prepared once: a publisher asks after every sample.
    if (!m_afterQuery) {
        m_afterQuery = std::make_unique<QSqlQuery>(QSqlDatabase::database(m_connection, false));
        m_afterQuery->setForwardOnly(true);
        if (!m_afterQuery->prepare(
                u"SELECT id, utc_ms, utc_offset_s, channel, type, lo_hi, set_point, measured, "
                "unit, status FROM sample WHERE id > ? ORDER BY id LIMIT ?"_s)) {
            failWith(m_afterQuery->lastError());
            m_afterQuery.reset();
            return out;
        }
    }
    QSqlQuery& q = *m_afterQuery;
    q.bindValue(0, id);
    q.bindValue(1, max);
    if (!q.exec()) {
        failWith(q.lastError());
        return out;
    }
    while (q.next()) {
        Row row;
        row.id = q.value(0).toLongLong();
        row.sample = sampleOfRow(q, 1, &row.problem);
        out.push_back(std::move(row));
    }
    q.finish();
    return out;
}

qint64 RecordingFile::lastSampleId()
{
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    return q.exec(u"SELECT max(id) FROM sample"_s) && q.next() ? q.value(0).toLongLong() : 0;
}

RecordingFile::SamplesAfter RecordingFile::countSamplesAfter(qint64 id)
{
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.prepare(u"SELECT count(*), coalesce(max(id), ?) FROM sample WHERE id > ?"_s);
    q.addBindValue(id);
    q.addBindValue(id);
    if (!q.exec() || !q.next())
        return {0, id};
    return {q.value(0).toLongLong(), q.value(1).toLongLong()};
}

std::optional<qint64> RecordingFile::publishedUpTo(const QString& target)
{
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    // A recording never written since publishing began has no such table.
    q.prepare(u"SELECT sample_id FROM published WHERE target = ?"_s);
    q.addBindValue(target);
    if (q.exec() && q.next())
        return q.value(0).toLongLong();
    return std::nullopt;
}

bool RecordingFile::setPublishedUpTo(const QString& target, qint64 id)
{
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.prepare(u"INSERT INTO published (target, sample_id) VALUES (?, ?) "
              "ON CONFLICT (target) DO UPDATE SET sample_id = excluded.sample_id"_s);
    q.addBindValue(target);
    q.addBindValue(id);
    if (!q.exec())
        return failWith(q.lastError());
    return true;
}

qint64 RecordingFile::sampleCount(int channel, const QDateTime& from, const QDateTime& to)
{
    if (!from.isValid() && !to.isValid() && channel >= 0 && summaryState().present) {
        // As counted while written: the rows of a channel, or of all.
        if (channel > 0)
            return channelRowCount(channel);
        qint64 rows = 0;
        for (int c = 1; c <= ChannelCount; ++c)
            rows += channelRowCount(c);
        return rows;
    }
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    return selectSamples(q, u"count(*)"_s, channel, from, to, {}) && q.next()
               ? q.value(0).toLongLong()
               : 0;
}

std::optional<qint64> RecordingFile::lastUtcMs()
{
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    if (!summaryState().present) {
        if (q.exec(u"SELECT max(utc_ms) FROM sample"_s) && q.next() && !q.value(0).isNull())
            return q.value(0).toLongLong();
        return std::nullopt;
    }
    std::optional<qint64> last;
    if (sqlite3* db = sqliteHandle(m_connection)) {
        if (const auto times = TimeSteps(db).extent())
            last = times->second;
    }
    q.prepare(u"SELECT max(utc_ms) FROM sample WHERE id > ? AND typeof(utc_ms) = 'integer'"_s);
    q.addBindValue(summaryState().upToId);
    if (q.exec() && q.next() && !q.value(0).isNull())
        last = std::max(last.value_or(std::numeric_limits<qint64>::min()), q.value(0).toLongLong());
    return last;
}

QString defaultRecordingFolder()
{
    // Not the program's own data folder: that one is named after the
    // organisation and the program, and the window and the logger share this.
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           u"/Kelvara/recordings"_s;
}

QString newRecordingPath(const QString& folder, const QDateTime& start)
{
    const QString stem = QDir(folder).filePath(start.toString(u"yyyy-MM-dd HH-mm-ss"_s));
    QString path = stem + u".kelvara"_s;
    for (int n = 2; QFileInfo::exists(path); ++n)
        path = stem + u" (%1).kelvara"_s.arg(n);
    return path;
}

std::optional<UnclosedRecording> unclosedRecording(const QString& folder)
{
    const QFileInfoList files =
        QDir(folder).entryInfoList({u"*.kelvara"_s}, QDir::Files, QDir::Time);
    if (files.isEmpty())
        return std::nullopt;
    const QString path = files.first().filePath();
    if (!lockRecording(path, nullptr))
        return std::nullopt; // being written by a program that runs
    // Its summary only: a damaged file is refused, with the reason, when it
    // is to be continued.
    RecordingFile file;
    if (file.open(path, true, RecordingFile::Check::Header) != RecordingFile::OpenResult::Opened)
        return std::nullopt;
    const RecordingSummary summary = file.summary();
    if (summary.closed)
        return std::nullopt;
    return UnclosedRecording{path, summary};
}

QString describeOpenResult(RecordingFile::OpenResult result, const QString& path,
                           const QString& error)
{
    switch (result) {
    case RecordingFile::OpenResult::Opened:
        return {};
    case RecordingFile::OpenResult::NotARecording:
        return u"%1 is not a Kelvara recording; it was left as it is."_s.arg(path);
    case RecordingFile::OpenResult::NewerFormat:
        return u"%1 was written by a newer Kelvara; it was left as it is."_s.arg(path);
    case RecordingFile::OpenResult::Damaged:
        return u"%1 is damaged: %2; it was left as it is."_s.arg(path, error);
    case RecordingFile::OpenResult::Failed:
        break;
    }
    return u"Cannot open the recording %1: %2"_s.arg(path, error);
}

} // namespace kelvara
