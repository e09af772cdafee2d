#include "recording/runreader.h"

#include "recording/runscan.h"
#include "recording/statement.h"
#include "recording/summaries.h"
#include "recording/timespan.h"

#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QUrl>
#include <QVariant>

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace kelvara {

namespace {

using summaries::Bucket;
using summaries::ceilDiv;
using summaries::floorDiv;
using summaries::LevelCount;

// Levels with at most this many buckets per channel over the whole run are
// kept in memory: a view of the whole run needs no query of the summaries.
constexpr qint64 MemoryBuckets = 1 << 15;
// Widths finer than the summaries' that a file without them is summarized
// in, in memory, when its whole run fits: a short run of many samples is
// then drawn without reading them all. Each divides the finest summary
// width.
constexpr std::array<qint64, 6> FineMs = {1000, 2000, 5000, 10'000, 15'000, 30'000};
// The level accumulate() reads the samples themselves at.
constexpr int SamplesLevel = -2;

struct NumberedBucket
{
    qint64 number = 0;
    Bucket bucket;
};

} // namespace

// One snapshot of the file for the reads in its scope; within another one,
// part of it.
class ReadTransaction
{
public:
    explicit ReadTransaction(sqlite3* db) : m_db(db && sqlite3_get_autocommit(db) ? db : nullptr)
    {
        if (m_db)
            sqlite3_exec(m_db, "BEGIN", nullptr, nullptr, nullptr);
    }
    ~ReadTransaction()
    {
        if (m_db)
            sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr);
    }
    ReadTransaction(const ReadTransaction&) = delete;
    ReadTransaction& operator=(const ReadTransaction&) = delete;

private:
    sqlite3* m_db;
};

namespace {

// Adds a bucket to a level kept in memory, in the order of the numbers.
void addTo(std::vector<NumberedBucket>& level, qint64 number, const Bucket& bucket)
{
    if (level.empty() || level.back().number < number) {
        level.push_back({number, bucket});
        return;
    }
    auto it = std::lower_bound(level.begin(), level.end(), number,
                               [](const NumberedBucket& b, qint64 n) { return b.number < n; });
    if (it != level.end() && it->number == number)
        it->bucket.merge(bucket);
    else
        level.insert(it, {number, bucket});
}

// A bucket as this program writes one: at least one value, none of them
// beyond what a double holds. Anything else (a file changed by hand) is
// read finer, down to the samples.
bool sound(const Bucket& b)
{
    return b.count > 0 && std::isfinite(b.min) && std::isfinite(b.max) && b.min <= b.max;
}

// What the file keeps beside its samples.
struct Kept
{
    // The marks of the rows' places and times (channel_mark, time_step,
    // channel_end), as far as `coveredId`.
    bool marks = false;
    // The summaries of the values shown, in degrees Celsius, as far too.
    bool values = false;
    qint64 coveredId = 0;
};

Kept keptTables(sqlite3* db)
{
    Kept kept;
    // The same trust the writer and the reads by time give them.
    const std::optional<qint64> covered = trustedCoverage(db);
    if (!covered)
        return kept;
    kept.marks = true;
    kept.coveredId = *covered;
    // Summaries of this kind as far as the mark: a program before it that
    // continued the file moved the mark alone.
    Statement kind(db, "SELECT kind, sample_id FROM summary_kind");
    kept.values = kind.step() && kind.integer(0) == summaries::Kind &&
                  kind.integer(1) == kept.coveredId && !kind.step();
    return kept;
}

// A row of `summary` read as `bucket, min, max, count`: what is no number
// makes it unsound (see sound()).
Bucket bucketOf(const Statement& q)
{
    constexpr double None = std::numeric_limits<double>::quiet_NaN();
    return {q.temperature(1).value_or(None), q.temperature(2).value_or(None),
            q.isInteger(3) ? q.integer(3) : 0};
}

// Whether the sample table has an index that starts with its times: a file
// of the first format (or one a user indexed).
bool indexedByTime(sqlite3* db)
{
    Statement q(db, "SELECT count(*) FROM sqlite_master AS m, pragma_index_info(m.name) AS i "
                    "WHERE m.type = 'index' AND m.tbl_name = 'sample' AND i.seqno = 0 AND "
                    "i.name = 'utc_ms'");
    return q.step() && q.integer(0) > 0;
}

// The value shown in a row read as `temperature, unit code, status` from
// `first` (see runscan.h), in degrees Celsius.
std::optional<double> shownOf(const Statement& q, int first)
{
    return summaries::shownCelsius(q.temperature(first), unitOfCode(q.integer(first + 1)),
                                   q.integer(first + 2));
}

} // namespace

struct RunReader::Private
{
    RecordingFile file;
    sqlite3* db = nullptr;
    QString path;
    QString error;
    QString damage;
    bool asItIs = false; // opened without its log: sees nothing written since
    Extent extent;
    bool timed = false; // the extent has times
    // The summaries in the file cover the rows with ids up to coveredId;
    // without summaries of this kind in the file, the levels in memory do.
    Kept kept;
    qint64 coveredId = 0;
    qint64 seenId = 0; // the newest row taken in
    // Of each channel's newest row that named a unit.
    std::array<qint64, ChannelCount> unitIds{};
    // Levels in memory, by level then channel; the others are read from the
    // file's summaries, when it has them. In degrees Celsius. A level of the
    // file's is read into memory when first needed (`loaded`).
    std::array<bool, LevelCount> inMemory{};
    std::array<std::array<std::vector<NumberedBucket>, ChannelCount>, LevelCount> levels;
    std::array<std::array<bool, ChannelCount>, LevelCount> loaded{};
    // The values by buckets of fineMs (one of FineMs; 0: none), by channel.
    qint64 fineMs = 0;
    std::array<std::vector<NumberedBucket>, ChannelCount> fine;
    // The newest row a level read from the file holds: the file may have
    // moved on since the rows taken in, which a refresh then adds.
    std::array<std::array<qint64, ChannelCount>, LevelCount> loadedUpTo{};
    Statement levelQuery;
    Statement markQuery;
    void loadLevel(int level, int channel);
    // Rows after coveredId (written by a program that keeps no summaries),
    // by channel: time and the value shown, in degrees Celsius.
    struct TailPoint
    {
        qint64 id;
        qint64 utcMs;
        double celsius;
    };
    std::array<std::vector<TailPoint>, ChannelCount> tail;

    Statement bucketsQuery;
    Statement samplesQuery;
    // Prepared once: a recording that grows is read again every second.
    Statement maxIdQuery;
    Statement afterQuery;
    std::array<Statement, 3> pointsQueries; // in id order, in time order, by the index
    Statement eventsQuery;
    Statement alarmsQuery;
    // The moments and the alarms' transitions read so far, and the id of
    // the newest row of each.
    std::vector<std::pair<qint64, QString>> events;
    qint64 eventsId = 0;
    std::vector<AlarmMark> alarms;
    qint64 alarmsId = 0;
    void readEvents();
    // Where the rows' times are, read when first needed after a refresh.
    std::unique_ptr<TimeSteps> steps;
    const TimeSteps& timeSteps()
    {
        if (!steps)
            steps = std::make_unique<TimeSteps>(db);
        return *steps;
    }
    // The ids between which the rows of a time range lie: found by the time
    // steps where the file keeps them, else among all (the query then goes
    // by the index of the times that files of the first format have).
    IdSpan idsOf(qint64 fromMs, qint64 toMs)
    {
        return kept.marks ? timeSteps().span(fromMs, toMs) : IdSpan::all();
    }

    bool load();
    bool loadSummaries();
    bool scan();
    // Another connection to the file, opened as this one was.
    bool openAlike(sqlite3** other) const;
    void takeIn(qint64 id, qint64 channel, std::optional<qint64> utcMs,
                std::optional<double> celsius, std::optional<Unit> unit, bool intoLevels);
    void addToLevels(std::size_t channel, qint64 id, qint64 utcMs, double celsius);
    // Notes a read that ended before its last row: a damaged page.
    void readEnded(const Statement& q);
    bool available(int level) const { return inMemory[std::size_t(level)] || kept.values; }
    std::vector<NumberedBucket> buckets(int channel, int level, qint64 from, qint64 to);
    void accumulate(std::vector<EnvelopeColumn>& columns, int channel, qint64 startMs,
                    qint64 columnMs, qint64 fromMs, qint64 toMs, int level);
    void accumulateFine(std::vector<EnvelopeColumn>& columns, int channel, qint64 startMs,
                        qint64 columnMs, qint64 fromMs, qint64 toMs);
    void addToColumns(std::vector<EnvelopeColumn>& columns, qint64 startMs, qint64 columnMs,
                      qint64 utcMs, const Bucket& bucket) const;
};

RunReader::RunReader() : d(std::make_unique<Private>()) {}

RunReader::Snapshot::Snapshot(RunReader& reader)
    : m_transaction(std::make_unique<ReadTransaction>(reader.d->db))
{}

RunReader::Snapshot::~Snapshot() = default;

RunReader::~RunReader() = default;

QString RunReader::error() const
{
    return d->error;
}

QString RunReader::damage() const
{
    return d->damage;
}

RecordingFile::OpenResult RunReader::open(const QString& path)
{
    // `path` may be the path of the reader being replaced: taken first.
    auto opened = std::make_unique<Private>();
    opened->path = path;
    d = std::move(opened);
    d->asItIs = !QFileInfo::exists(d->path + u"-wal"_s);
    // The kind of file only: every page read once would take seconds for a
    // long run; a damaged page shows as a failed read.
    const auto result = d->file.open(d->path, true, RecordingFile::Check::Header);
    if (result != RecordingFile::OpenResult::Opened) {
        d->error = d->file.error();
        return result;
    }
    const QVariant handle = QSqlDatabase::database(d->file.m_connection, false).driver()->handle();
    if (qstrcmp(handle.typeName(), "sqlite3*") == 0)
        d->db = *static_cast<sqlite3* const*>(handle.constData());
    // This connection reads through SQLite's small cache of pages: a file
    // mapped by it would stay in the program's memory for as long as it is
    // shown. The scan of a whole older run maps its pages on connections of
    // its own, closed when it is done.
    if (!d->db || !d->load()) {
        if (d->error.isEmpty())
            d->error = u"cannot read the recording"_s;
        d->file.close();
        return RecordingFile::OpenResult::Failed;
    }
    return result;
}

bool RunReader::Private::load()
{
    // One snapshot for everything read here, while another program writes.
    const ReadTransaction snapshot(db);

    Statement maxId(db, "SELECT max(id) FROM sample");
    if (!maxId.step()) {
        error = QString::fromUtf8(sqlite3_errmsg(db));
        return false;
    }
    seenId = maxId.integer(0);
    kept = keptTables(db);
    coveredId = kept.coveredId;
    const bool indexed = indexedByTime(db);
    if (kept.marks && !indexed) {
        // The times of the rows the marks cover, where they fall, and of
        // the rows after them.
        if (const auto times = TimeSteps(db).extent()) {
            extent.firstMs = times->first;
            extent.lastMs = times->second;
            timed = true;
        }
        Statement after(db, "SELECT min(utc_ms), max(utc_ms) FROM sample WHERE id > ? AND "
                            "typeof(utc_ms) = 'integer'");
        if (after.bind(coveredId).step() && !after.isNull(0)) {
            extent.firstMs = timed ? std::min(extent.firstMs, after.integer(0)) : after.integer(0);
            extent.lastMs = timed ? std::max(extent.lastMs, after.integer(1)) : after.integer(1);
            timed = true;
        }
    } else if (const auto times = timeExtent(
                   db, seenId, indexed, [this](sqlite3** other) { return openAlike(other); })) {
        extent.firstMs = times->first;
        extent.lastMs = times->second;
        timed = true;
    }
    // A span beyond what the levels can hold in memory holds none of them.
    const qint64 span = extent.lastMs - extent.firstMs < std::numeric_limits<qint64>::max() - 1
                            ? extent.lastMs - extent.firstMs + 1
                            : std::numeric_limits<qint64>::max();
    for (int l = 0; l < LevelCount; ++l)
        inMemory[std::size_t(l)] = span / SummaryBucketMs[std::size_t(l)] < MemoryBuckets;
    if (!(kept.values ? loadSummaries() : scan()))
        return false;
    readEvents();
    return true;
}

bool RunReader::Private::loadSummaries()
{
    Statement rows(db, "SELECT channel, rows, last_id FROM channel_end");
    while (rows.step()) {
        if (isChannel(rows.integer(0)))
            extent.samples[channelIndex(int(rows.integer(0)))] = rows.integer(1);
    }
    Statement units(db, "SELECT channel, CASE unit WHEN 'C' THEN 1 WHEN 'F' THEN 2 END "
                        "FROM channel_unit");
    while (units.step()) {
        if (isChannel(units.integer(0)))
            extent.units[channelIndex(int(units.integer(0)))] = unitOfCode(units.integer(1));
    }
    // The levels kept in memory are read when first needed: the whole view
    // needs one of them.
    // Rows a program that keeps no summaries wrote since.
    Statement after(db, "SELECT id, channel, utc_ms, " KELVARA_VALUE_COLUMNS " FROM sample "
                        "WHERE id > ?");
    after.bind(coveredId);
    while (after.step()) {
        takeIn(after.integer(0), after.isInteger(1) ? after.integer(1) : 0,
               after.isInteger(2) ? std::optional(after.integer(2)) : std::nullopt,
               shownOf(after, 3), unitOfCode(after.integer(4)), false);
    }
    readEnded(after);
    return true;
}

bool RunReader::Private::scan()
{
    // The levels in memory, built in one pass: the finest of them from the
    // rows, each coarser one from the one below.
    coveredId = seenId;
    int finest = 0;
    while (finest < LevelCount && !inMemory[std::size_t(finest)])
        ++finest;
    ScanPlan plan;
    plan.lastId = seenId;
    if (finest < LevelCount && timed) {
        plan.widthMs = SummaryBucketMs[std::size_t(finest)];
        // Finer still where the whole run fits.
        const qint64 span = extent.lastMs - extent.firstMs + 1;
        for (const qint64 w : FineMs) {
            if (finest == 0 && span / w < MemoryBuckets) {
                plan.widthMs = fineMs = w;
                break;
            }
        }
        plan.firstBucket = floorDiv(extent.firstMs, plan.widthMs);
        plan.width = std::size_t(floorDiv(extent.lastMs, plan.widthMs) - plan.firstBucket + 1);
    }
    ScanResult result;
    if (seenId > 0 && !scanRows(
                          db, plan, [this](sqlite3** other) { return openAlike(other); }, result)) {
        error = QString::fromUtf8(sqlite3_errmsg(db));
        // What was read is shown; the file is said to be damaged.
        if (damagingCode(sqlite3_errcode(db)))
            damage = error;
        else
            return false;
    }
    extent.samples = result.rows;
    extent.units = result.units;
    unitIds = result.unitIds;
    for (auto& level : loaded)
        level.fill(true);
    for (auto& level : loadedUpTo)
        level.fill(seenId);
    for (std::size_t channel = 0; channel < std::size_t(ChannelCount); ++channel) {
        const auto& dense = result.dense[channel];
        for (std::size_t i = 0; i < dense.size(); ++i) {
            if (dense[i].count == 0)
                continue;
            const qint64 number = plan.firstBucket + qint64(i);
            if (fineMs > 0)
                fine[channel].push_back({number, dense[i]});
            for (int l = finest; l < LevelCount; ++l) {
                const qint64 factor = SummaryBucketMs[std::size_t(l)] / plan.widthMs;
                addTo(levels[std::size_t(l)][channel], floorDiv(number, factor), dense[i]);
            }
        }
    }
    return true;
}

namespace {

// A read-only connection to the file at the absolute path `file`, as it is
// when it has no log (`asItIs`): nothing is then made beside it. The path is
// a URI only when it was encoded as one.
bool openReading(const QString& file, bool asItIs, sqlite3** db)
{
    const QByteArray name =
        asItIs ? QUrl::fromLocalFile(file).toEncoded() + "?immutable=1" : QFile::encodeName(file);
    // Used by one thread only: without the connection's mutex, which every
    // call for a column would take.
    return sqlite3_open_v2(name.constData(), db,
                           SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX |
                               (asItIs ? SQLITE_OPEN_URI : 0),
                           nullptr) == SQLITE_OK;
}

} // namespace

IntegrityCheck::Verdict
RunReader::checkIntegrity(const QString& path, const std::function<bool()>& stopNow, QString* why)
{
    const QString file = QFileInfo(path).absoluteFilePath();
    sqlite3* db = nullptr;
    IntegrityCheck::Verdict verdict = IntegrityCheck::Verdict::Unknown;
    if (openReading(file, !QFileInfo::exists(file + u"-wal"_s), &db)) {
        // Pages copied into a small cache, not mapped: a mapped file would
        // count whole in the program's memory.
        sqlite3_busy_timeout(db, 1000);
        verdict = IntegrityCheck::read(db, stopNow, why);
    }
    sqlite3_close(db);
    return verdict;
}

bool RunReader::Private::openAlike(sqlite3** other) const
{
    const char* file = sqlite3_db_filename(db, "main");
    if (!file || !*file || !openReading(QString::fromUtf8(file), asItIs, other))
        return false;
    // As long as Qt's driver waits on its connection.
    sqlite3_busy_timeout(*other, 5000);
    // Pages read in place, not copied: a whole older run is read once, and
    // the mapping goes with the connection.
    sqlite3_exec(*other, "PRAGMA mmap_size=2147418112", nullptr, nullptr, nullptr);
    return true;
}

void RunReader::Private::readEnded(const Statement& q)
{
    if (q.finished() || !damage.isEmpty())
        return;
    if (damagingCode(sqlite3_errcode(db)))
        damage = QString::fromUtf8(sqlite3_errmsg(db));
}

void RunReader::Private::loadLevel(int level, int channel)
{
    auto& buckets = levels[std::size_t(level)][channelIndex(channel)];
    if (!levelQuery)
        levelQuery = Statement(db, "SELECT bucket, min, max, count FROM summary "
                                   "WHERE channel = ? AND level = ? ORDER BY bucket");
    const qint64 most = (extent.lastMs - extent.firstMs) / SummaryBucketMs[std::size_t(level)] + 2;
    buckets.reserve(std::size_t(std::clamp<qint64>(most, 0, MemoryBuckets + 2)));
    if (!markQuery)
        markQuery = Statement(db, "SELECT sample_id FROM summarized");
    // In the caller's snapshot: the mark and the buckets of one moment.
    const ReadTransaction snapshot(db);
    loadedUpTo[std::size_t(level)][channelIndex(channel)] =
        markQuery.bind().step() ? markQuery.integer(0) : coveredId;
    markQuery.bind();
    levelQuery.bind(channel, level);
    while (levelQuery.step())
        buckets.push_back({levelQuery.integer(0), bucketOf(levelQuery)});
    readEnded(levelQuery);
    levelQuery.bind(); // reset: holds no read of its own
    loaded[std::size_t(level)][channelIndex(channel)] = true;
}

void RunReader::Private::addToLevels(std::size_t channel, qint64 id, qint64 utcMs, double celsius)
{
    const Bucket one{celsius, celsius, 1};
    if (fineMs > 0)
        addTo(fine[channel], floorDiv(utcMs, fineMs), one);
    for (int l = 0; l < LevelCount; ++l) {
        // A level not read yet is read from the file, which has the row;
        // so has one read after it was summarized.
        if (inMemory[std::size_t(l)] && loaded[std::size_t(l)][channel] &&
            id > loadedUpTo[std::size_t(l)][channel])
            addTo(levels[std::size_t(l)][channel], floorDiv(utcMs, SummaryBucketMs[std::size_t(l)]),
                  one);
    }
}

void RunReader::Private::takeIn(qint64 id, qint64 channel, std::optional<qint64> utcMs,
                                std::optional<double> celsius, std::optional<Unit> unit,
                                bool intoLevels)
{
    seenId = std::max(seenId, id);
    if (!isChannel(channel))
        return;
    const std::size_t c = channelIndex(int(channel));
    ++extent.samples[c];
    if (unit && id > unitIds[c]) {
        extent.units[c] = unit;
        unitIds[c] = id;
    }
    if (!utcMs)
        return;
    if (!timed) {
        extent.firstMs = extent.lastMs = *utcMs;
        timed = true;
    }
    extent.firstMs = std::min(extent.firstMs, *utcMs);
    extent.lastMs = std::max(extent.lastMs, *utcMs);
    if (!celsius)
        return;
    if (intoLevels)
        addToLevels(c, id, *utcMs, *celsius);
    else
        tail[c].push_back({id, *utcMs, *celsius});
}

RunReader::Extent RunReader::extent() const
{
    return d->extent;
}

void RunReader::Private::readEvents()
{
    // The rows added since the last read only.
    if (!eventsQuery)
        eventsQuery = Statement(db, "SELECT id, utc_ms, kind FROM event WHERE id > ? ORDER BY id");
    eventsQuery.bind(eventsId);
    while (eventsQuery.step()) {
        eventsId = eventsQuery.integer(0);
        events.emplace_back(eventsQuery.integer(1), eventsQuery.text(2));
    }
    eventsQuery.bind(); // reset: holds no read of its own
    // No table (an older file): the statement is not made and steps nowhere.
    if (!alarmsQuery)
        alarmsQuery = Statement(db, "SELECT id, utc_ms, channel, kind, state, previous FROM "
                                    "alarm_event WHERE state IS NOT NULL AND id > ? ORDER BY id");
    alarmsQuery.bind(alarmsId);
    while (alarmsQuery.step()) {
        const Statement& q = alarmsQuery;
        alarmsId = q.integer(0);
        const auto kind = alarmKindFromName(q.text(3));
        const auto state = alarmStateFromName(q.text(4));
        const auto previous = alarmStateFromName(q.text(5));
        if (!q.isInteger(1) || !q.isInteger(2) || !isChannel(q.integer(2)) || !kind || !state ||
            !previous)
            continue;
        // By time, then in the order recorded: after those of its time.
        const AlarmMark mark{q.integer(1), int(q.integer(2)), *kind, *state, *previous};
        alarms.insert(std::upper_bound(alarms.begin(), alarms.end(), mark.utcMs,
                                       [](qint64 ms, const AlarmMark& m) { return ms < m.utcMs; }),
                      mark);
    }
    alarmsQuery.bind();
}

const std::vector<std::pair<qint64, QString>>& RunReader::events() const
{
    return d->events;
}

const std::vector<AlarmMark>& RunReader::alarmMarks() const
{
    return d->alarms;
}

bool RunReader::refresh()
{
    if (!d->db)
        return false;
    if (d->asItIs) {
        // Read as it was: a program that writes it now makes a log beside it.
        if (!QFileInfo::exists(d->path + u"-wal"_s))
            return false;
        const qint64 before = d->seenId;
        return open(d->path) == RecordingFile::OpenResult::Opened && d->seenId != before;
    }
    bool reopen = false;
    {
        const ReadTransaction snapshot(d->db);
        if (!refreshFrom(reopen))
            return false;
    }
    // Summaries made meanwhile (the file was upgraded): read anew.
    return !reopen || open(d->path) == RecordingFile::OpenResult::Opened;
}

bool RunReader::refreshFrom(bool& reopen)
{
    sqlite3* db = d->db;
    if (!d->maxIdQuery)
        d->maxIdQuery = Statement(db, "SELECT max(id) FROM sample");
    Statement& maxId = d->maxIdQuery;
    const bool stepped = maxId.bind().step();
    const qint64 newest = maxId.integer(0);
    maxId.bind(); // reset: holds no read of its own
    if (!stepped || newest == d->seenId)
        return false;
    d->steps.reset();
    const Kept kept = keptTables(db);
    if (kept.values != d->kept.values || kept.marks != d->kept.marks) {
        reopen = true;
        return true;
    }
    const qint64 covered = kept.values ? kept.coveredId : newest;
    d->kept = kept;
    // Rows kept aside that the summaries cover now go into the levels.
    for (auto& points : d->tail) {
        const auto kept = std::stable_partition(points.begin(), points.end(),
                                                [&](const auto& p) { return p.id > covered; });
        const std::size_t c = std::size_t(&points - d->tail.data());
        for (auto it = kept; it != points.end(); ++it)
            d->addToLevels(c, it->id, it->utcMs, it->celsius);
        points.erase(kept, points.end());
    }
    if (!d->afterQuery)
        d->afterQuery = Statement(db, "SELECT id, channel, utc_ms, " KELVARA_VALUE_COLUMNS
                                      " FROM sample WHERE id > ?");
    Statement& after = d->afterQuery;
    after.bind(d->seenId);
    while (after.step()) {
        const qint64 id = after.integer(0);
        d->takeIn(id, after.isInteger(1) ? after.integer(1) : 0,
                  after.isInteger(2) ? std::optional(after.integer(2)) : std::nullopt,
                  shownOf(after, 3), unitOfCode(after.integer(4)), id <= covered);
    }
    d->readEnded(after);
    after.bind();
    d->coveredId = covered;
    d->readEvents();
    return true;
}

RunReader::RowAccess RunReader::rowAccess(qint64 fromMs, qint64 toMs)
{
    RowAccess access;
    if (!d->db)
        return access;
    access.db = d->db;
    const ReadTransaction snapshot(d->db);
    const IdSpan ids = d->idsOf(fromMs, toMs);
    access.firstId = std::max<qint64>(ids.first, 1);
    access.lastId = std::min(ids.last, d->seenId);
    access.openAlike = [this](sqlite3** other) { return d->openAlike(other); };
    return access;
}

std::vector<qint64> RunReader::runStarts()
{
    std::vector<qint64> starts;
    if (!d->db)
        return starts;
    Statement q(d->db, "SELECT started_utc_ms FROM run WHERE typeof(started_utc_ms) = 'integer' "
                       "ORDER BY started_utc_ms");
    while (q.step())
        starts.push_back(q.integer(0));
    return starts;
}

RunReader::Alignment RunReader::alignedColumnMs(qint64 wantedMs)
{
    if (wantedMs < SummaryBucketMs[0])
        return {std::max<qint64>(wantedMs, 1), 1};
    // The level with wantedMs / w in [4, 16): a column is 4 to 16 buckets,
    // so the next width is at most a quarter more or less.
    std::size_t level = 0;
    while (level + 1 < SummaryBucketMs.size() && SummaryBucketMs[level + 1] * 4 <= wantedMs)
        ++level;
    const qint64 w = SummaryBucketMs[level];
    return {std::max<qint64>(1, (wantedMs + w / 2) / w) * w, w};
}

std::vector<NumberedBucket> RunReader::Private::buckets(int channel, int level, qint64 from,
                                                        qint64 to)
{
    std::vector<NumberedBucket> out;
    if (inMemory[std::size_t(level)]) {
        if (!loaded[std::size_t(level)][channelIndex(channel)])
            loadLevel(level, channel);
        const auto& all = levels[std::size_t(level)][channelIndex(channel)];
        auto it = std::lower_bound(all.begin(), all.end(), from,
                                   [](const NumberedBucket& b, qint64 n) { return b.number < n; });
        for (; it != all.end() && it->number < to; ++it)
            out.push_back(*it);
        return out;
    }
    if (!bucketsQuery)
        bucketsQuery = Statement(db, "SELECT bucket, min, max, count FROM summary WHERE "
                                     "channel = ? AND level = ? AND bucket >= ? AND bucket < ?");
    bucketsQuery.bind(channel, level, from, to);
    while (bucketsQuery.step())
        out.push_back({bucketsQuery.integer(0), bucketOf(bucketsQuery)});
    readEnded(bucketsQuery);
    return out;
}

void RunReader::Private::addToColumns(std::vector<EnvelopeColumn>& columns, qint64 startMs,
                                      qint64 columnMs, qint64 utcMs, const Bucket& bucket) const
{
    const qint64 i = floorDiv(utcMs - startMs, columnMs);
    if (i < 0 || i >= qint64(columns.size()) || bucket.count == 0)
        return;
    EnvelopeColumn& c = columns[std::size_t(i)];
    if (c.count == 0) {
        c.min = bucket.min;
        c.max = bucket.max;
    } else {
        c.min = std::min(c.min, bucket.min);
        c.max = std::max(c.max, bucket.max);
    }
    c.count += bucket.count;
}

void RunReader::Private::accumulate(std::vector<EnvelopeColumn>& columns, int channel,
                                    qint64 startMs, qint64 columnMs, qint64 fromMs, qint64 toMs,
                                    int level)
{
    if (fromMs >= toMs)
        return;
    // Columns at least as wide as the buckets finer than the summaries.
    if (level != SamplesLevel && fineMs > 0 && columnMs >= fineMs &&
        (level < 0 || !available(level)))
        return accumulateFine(columns, channel, startMs, columnMs, fromMs, toMs);
    if (level < 0 || !available(level)) {
        // The rows themselves, up to those the summaries cover.
        const IdSpan ids = idsOf(fromMs, toMs);
        if (!samplesQuery) {
            samplesQuery = Statement(
                db, kept.marks ? "SELECT utc_ms, " KELVARA_VALUE_COLUMNS " FROM sample WHERE "
                                 "id >= ?1 AND id <= ?2 AND +utc_ms >= ?3 AND +utc_ms < ?4 AND "
                                 "+channel = ?5"
                               // By the index of the times, not one of the channels.
                               : "SELECT utc_ms, " KELVARA_VALUE_COLUMNS " FROM sample WHERE "
                                 "utc_ms >= ?3 AND utc_ms < ?4 AND +channel = ?5 AND "
                                 "+id >= ?1 AND +id <= ?2");
        }
        samplesQuery.bind(ids.first, std::min(ids.last, coveredId), fromMs, toMs, channel);
        while (samplesQuery.step()) {
            if (const auto celsius = shownOf(samplesQuery, 1))
                addToColumns(columns, startMs, columnMs, samplesQuery.integer(0),
                             {*celsius, *celsius, 1});
        }
        readEnded(samplesQuery);
        return;
    }
    const qint64 w = SummaryBucketMs[std::size_t(level)];
    const qint64 first = ceilDiv(fromMs, w);
    const qint64 end = floorDiv(toMs, w);
    if (first >= end)
        return accumulate(columns, channel, startMs, columnMs, fromMs, toMs, level - 1);
    accumulate(columns, channel, startMs, columnMs, fromMs, first * w, level - 1);
    for (const NumberedBucket& b : buckets(channel, level, first, end)) {
        const qint64 from = b.number * w;
        // A bucket wholly inside a column counts as it is; one across two
        // columns, or one that holds what this program does not write, is
        // read finer.
        if (sound(b.bucket) &&
            floorDiv(from - startMs, columnMs) == floorDiv(from + w - 1 - startMs, columnMs))
            addToColumns(columns, startMs, columnMs, from, b.bucket);
        else
            accumulate(columns, channel, startMs, columnMs, from, from + w, level - 1);
    }
    accumulate(columns, channel, startMs, columnMs, end * w, toMs, level - 1);
}

void RunReader::Private::accumulateFine(std::vector<EnvelopeColumn>& columns, int channel,
                                        qint64 startMs, qint64 columnMs, qint64 fromMs, qint64 toMs)
{
    // As a level of the summaries: whole buckets within a column as they
    // are, the rest from the samples.
    const qint64 w = fineMs;
    const qint64 first = ceilDiv(fromMs, w);
    const qint64 end = floorDiv(toMs, w);
    if (first >= end)
        return accumulate(columns, channel, startMs, columnMs, fromMs, toMs, SamplesLevel);
    accumulate(columns, channel, startMs, columnMs, fromMs, first * w, SamplesLevel);
    const auto& all = fine[channelIndex(channel)];
    auto it = std::lower_bound(all.begin(), all.end(), first,
                               [](const NumberedBucket& b, qint64 n) { return b.number < n; });
    for (; it != all.end() && it->number < end; ++it) {
        const qint64 from = it->number * w;
        if (floorDiv(from - startMs, columnMs) == floorDiv(from + w - 1 - startMs, columnMs))
            addToColumns(columns, startMs, columnMs, from, it->bucket);
        else
            accumulate(columns, channel, startMs, columnMs, from, from + w, SamplesLevel);
    }
    accumulate(columns, channel, startMs, columnMs, end * w, toMs, SamplesLevel);
}

std::vector<EnvelopeColumn> RunReader::envelope(int channel, qint64 startMs, qint64 columnMs,
                                                int columns, std::optional<Unit> unit)
{
    std::vector<EnvelopeColumn> out;
    if (!d->db || !isChannel(channel) || columnMs <= 0 || columns <= 0)
        return out;
    out.resize(std::size_t(columns));
    const qint64 endMs = startMs + columnMs * columns;
    // The coarsest width that columns and start are multiples of, so that no
    // bucket lies across two columns; else the coarsest within a column.
    int level = LevelCount - 1;
    while (level >= 0 && SummaryBucketMs[std::size_t(level)] > columnMs)
        --level;
    for (int l = level; l >= 0; --l) {
        const qint64 w = SummaryBucketMs[std::size_t(l)];
        if (columnMs % w == 0 && floorDiv(startMs, w) * w == startMs) {
            level = l;
            break;
        }
    }
    {
        const ReadTransaction snapshot(d->db);
        d->accumulate(out, channel, startMs, columnMs, startMs, endMs, level);
    }
    for (const auto& p : d->tail[channelIndex(channel)]) {
        if (p.utcMs >= startMs && p.utcMs < endMs)
            d->addToColumns(out, startMs, columnMs, p.utcMs, {p.celsius, p.celsius, 1});
    }
    // Everything was in degrees Celsius: now in the channel's unit.
    const Unit shown =
        unit.value_or(d->extent.units[channelIndex(channel)].value_or(Unit::Celsius));
    if (shown != Unit::Celsius) {
        for (EnvelopeColumn& c : out) {
            c.min = summaries::fromCelsius(c.min, shown);
            c.max = summaries::fromCelsius(c.max, shown);
        }
    }
    return out;
}

std::vector<ChartPoint> RunReader::points(int channel, qint64 fromMs, qint64 toMs, int max,
                                          std::optional<Unit> unit)
{
    std::vector<ChartPoint> out;
    if (!d->db || !isChannel(channel) || max <= 0)
        return out;
    const Unit shown =
        unit.value_or(d->extent.units[channelIndex(channel)].value_or(Unit::Celsius));
    // A file summarized in memory whole tells where there is nothing: a
    // range without a value is then not read (through the index of the
    // times, which would take every row of the range to find it so).
    if (!d->kept.values && d->fineMs > 0) {
        const auto& all = d->fine[channelIndex(channel)];
        const auto it =
            std::lower_bound(all.begin(), all.end(), floorDiv(fromMs, d->fineMs),
                             [](const NumberedBucket& b, qint64 n) { return b.number < n; });
        if (it == all.end() || it->number * d->fineMs >= toMs)
            return out;
    }
    // Only rows that show a value: a status of 0 (or none) and a unit.
    const ReadTransaction snapshot(d->db);
    const IdSpan ids = d->idsOf(fromMs, toMs);
    // Between the ids that hold the times: read in id order where that is
    // the order of the times, so that the first `max` end the read. Without
    // the time steps, by the index of the times, not one of the channels.
    static const char* const Sql[] = {
        "SELECT utc_ms, " KELVARA_VALUE_COLUMNS " FROM sample WHERE id >= ?1 AND id <= ?2 AND "
        "+utc_ms >= ?3 AND +utc_ms < ?4 AND +channel = ?5 AND " KELVARA_SHOWN_ROWS
        " ORDER BY id LIMIT ?6",
        "SELECT utc_ms, " KELVARA_VALUE_COLUMNS " FROM sample WHERE id >= ?1 AND id <= ?2 AND "
        "+utc_ms >= ?3 AND +utc_ms < ?4 AND +channel = ?5 AND " KELVARA_SHOWN_ROWS
        " ORDER BY utc_ms, id LIMIT ?6",
        "SELECT utc_ms, " KELVARA_VALUE_COLUMNS " FROM sample WHERE utc_ms >= ?3 AND "
        "utc_ms < ?4 AND +channel = ?5 AND +id >= ?1 AND +id <= ?2 AND " KELVARA_SHOWN_ROWS
        " ORDER BY utc_ms, id LIMIT ?6",
    };
    const std::size_t kind = d->kept.marks ? (ids.ordered ? 0 : 1) : 2;
    Statement& q = d->pointsQueries[kind];
    if (!q)
        q = Statement(d->db, Sql[kind]);
    q.bind(ids.first, ids.last, fromMs, toMs, channel, max);
    while (q.step()) {
        const auto unitRead = unitOfCode(q.integer(2));
        const auto value = q.temperature(1);
        if (!value || !unitRead)
            continue;
        // In the unit asked for; a value recorded in it as it is.
        out.push_back({q.integer(0), *unitRead == shown
                                         ? *value
                                         : summaries::fromCelsius(
                                               summaries::toCelsius(*value, *unitRead), shown)});
    }
    d->readEnded(q);
    q.bind(); // reset: holds no read of its own
    return out;
}

} // namespace kelvara
