#include "recording/runreader.h"

#include "recording/statement.h"
#include "recording/summaries.h"
#include "recording/timespan.h"

#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QThread>
#include <QUrl>
#include <QVariant>

#include <sqlite3.h>

#include <algorithm>
#include <limits>
#include <thread>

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

struct NumberedBucket
{
    qint64 number = 0;
    Bucket bucket;
};

// One snapshot of the file for the reads in its scope.
class ReadTransaction
{
public:
    explicit ReadTransaction(sqlite3* db) : m_db(db)
    {
        sqlite3_exec(m_db, "BEGIN", nullptr, nullptr, nullptr);
    }
    ~ReadTransaction() { sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr); }
    ReadTransaction(const ReadTransaction&) = delete;
    ReadTransaction& operator=(const ReadTransaction&) = delete;

private:
    sqlite3* m_db;
};

std::optional<Unit> unitOfText(const QString& text)
{
    if (text == u"C"_s)
        return Unit::Celsius;
    if (text == u"F"_s)
        return Unit::Fahrenheit;
    return std::nullopt;
}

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

// Rows with fromId < id <= toId into buckets of one width, by channel: a
// part of the one pass over an older recording.
struct DenseScan
{
    qint64 fromId = 0;
    qint64 toId = 0;
    qint64 widthMs = 1;
    qint64 firstBucket = 0;
    std::size_t width = 0;
    bool failed = false;
    std::array<qint64, ChannelCount> rows{};
    std::array<std::vector<Bucket>, ChannelCount> dense;

    void run(sqlite3* db)
    {
        failed = false;
        rows = {};
        for (auto& channel : dense)
            channel.assign(width, Bucket{});
        Statement all(db, "SELECT channel, utc_ms, temperature FROM sample "
                          "WHERE id > ? AND id <= ?");
        all.bind(fromId, toId);
        while (all.step()) {
            const qint64 channel = all.isInteger(0) ? all.integer(0) : 0;
            if (!isChannel(channel))
                continue;
            const std::size_t c = channelIndex(int(channel));
            ++rows[c];
            const auto value = all.temperature(2);
            if (!value || !all.isInteger(1))
                continue;
            const qint64 at = floorDiv(all.integer(1), widthMs) - firstBucket;
            if (at >= 0 && at < qint64(width))
                dense[c][std::size_t(at)].add(*value);
        }
        failed = !all.finished();
    }
};

// Whether the file keeps the summaries and what goes with them; if so, the
// id of the newest row they cover.
bool hasSummaries(sqlite3* db, qint64* coveredId)
{
    const std::optional<qint64> covered = trustedCoverage(db);
    if (covered)
        *coveredId = *covered;
    return covered.has_value();
}

} // namespace

struct RunReader::Private
{
    RecordingFile file;
    sqlite3* db = nullptr;
    QString path;
    QString error;
    bool asItIs = false; // opened without its log: sees nothing written since
    Extent extent;
    bool timed = false; // the extent has times
    // The summaries in the file cover the rows with ids up to coveredId;
    // without summaries in the file, the levels in memory do.
    bool fileSummaries = false;
    qint64 coveredId = 0;
    qint64 seenId = 0; // the newest row taken in
    // Levels in memory, by level then channel; the others are read from the
    // file's summaries, when it has them.
    std::array<bool, LevelCount> inMemory{};
    std::array<std::array<std::vector<NumberedBucket>, ChannelCount>, LevelCount> levels;
    // Rows after coveredId (written by a program that keeps no summaries),
    // by channel: time and temperature.
    struct TailPoint
    {
        qint64 id;
        qint64 utcMs;
        double value;
    };
    std::array<std::vector<TailPoint>, ChannelCount> tail;

    Statement bucketsQuery;
    Statement samplesQuery;
    // Where the rows' times are, read when first needed after a refresh.
    std::unique_ptr<TimeSteps> steps;
    const TimeSteps& timeSteps()
    {
        if (!steps)
            steps = std::make_unique<TimeSteps>(db);
        return *steps;
    }

    bool load();
    // Another connection to the file, opened as this one was.
    bool openAlike(sqlite3** other) const;
    void takeIn(qint64 id, qint64 channel, std::optional<qint64> utcMs,
                std::optional<double> temperature, bool intoLevels);
    bool available(int level) const { return inMemory[std::size_t(level)] || fileSummaries; }
    std::vector<NumberedBucket> buckets(int channel, int level, qint64 from, qint64 to);
    void accumulate(std::vector<EnvelopeColumn>& columns, int channel, qint64 startMs,
                    qint64 columnMs, qint64 fromMs, qint64 toMs, int level);
    void addToColumns(std::vector<EnvelopeColumn>& columns, qint64 startMs, qint64 columnMs,
                      qint64 utcMs, const Bucket& bucket) const;
};

RunReader::RunReader() : d(std::make_unique<Private>()) {}

RunReader::~RunReader() = default;

QString RunReader::error() const
{
    return d->error;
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
    // Pages read in place, not copied: a whole older run is read once.
    if (d->db)
        sqlite3_exec(d->db, "PRAGMA mmap_size=2147418112", nullptr, nullptr, nullptr);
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
    fileSummaries = hasSummaries(db, &coveredId);
    if (fileSummaries) {
        // The times of the rows the summaries cover, where they fall, and
        // of the rows after them.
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
    } else {
        // Two queries: each is then one step in an index of the times.
        Statement first(db, "SELECT min(utc_ms) FROM sample");
        Statement last(db, "SELECT max(utc_ms) FROM sample");
        timed = first.step() && last.step() && !first.isNull(0);
        if (timed) {
            extent.firstMs = first.integer(0);
            extent.lastMs = last.integer(0);
        }
    }
    const qint64 span = extent.lastMs - extent.firstMs + 1;
    for (int l = 0; l < LevelCount; ++l)
        inMemory[std::size_t(l)] = span / SummaryBucketMs[std::size_t(l)] < MemoryBuckets;

    std::array<qint64, ChannelCount> lastIds{};
    if (fileSummaries) {
        Statement rows(db, "SELECT channel, rows, last_id FROM channel_end");
        while (rows.step()) {
            if (isChannel(rows.integer(0))) {
                extent.samples[channelIndex(int(rows.integer(0)))] = rows.integer(1);
                lastIds[channelIndex(int(rows.integer(0)))] = rows.integer(2);
            }
        }
        Statement level(db, "SELECT bucket, min, max, count FROM summary "
                            "WHERE channel = ? AND level = ? ORDER BY bucket");
        for (int l = 0; l < LevelCount; ++l) {
            if (!inMemory[std::size_t(l)])
                continue;
            for (int channel = 1; channel <= ChannelCount; ++channel) {
                auto& buckets = levels[std::size_t(l)][channelIndex(channel)];
                level.bind(channel, l);
                while (level.step())
                    buckets.push_back(
                        {level.integer(0), {level.real(1), level.real(2), level.integer(3)}});
            }
        }
        // Rows a program that keeps no summaries wrote since.
        Statement after(db, "SELECT id, channel, utc_ms, temperature FROM sample WHERE id > ?");
        after.bind(coveredId);
        while (after.step()) {
            takeIn(after.integer(0), after.isInteger(1) ? after.integer(1) : 0,
                   after.isInteger(2) ? std::optional(after.integer(2)) : std::nullopt,
                   after.temperature(3), false);
        }
    } else {
        // The levels in memory, built in one pass: the finest of them from
        // the rows, each coarser one from the one below.
        coveredId = seenId;
        int finest = 0;
        while (finest < LevelCount && !inMemory[std::size_t(finest)])
            ++finest;
        if (finest < LevelCount && seenId > 0) {
            const qint64 w = SummaryBucketMs[std::size_t(finest)];
            const qint64 firstBucket = floorDiv(extent.firstMs, w);
            const auto width = std::size_t(floorDiv(extent.lastMs, w) - firstBucket + 1);
            // Parts of the rows scanned side by side, each on a connection
            // of its own, then merged.
            Statement firstId(db, "SELECT min(id) FROM sample");
            const qint64 lowId = firstId.step() ? firstId.integer(0) : 1;
            const int parts =
                seenId - lowId < 500'000 ? 1 : std::clamp(QThread::idealThreadCount(), 1, 4);
            std::vector<DenseScan> scans(static_cast<std::size_t>(parts));
            std::vector<std::thread> threads;
            for (int p = 0; p < parts; ++p) {
                DenseScan& scan = scans[std::size_t(p)];
                scan.fromId = lowId - 1 + (seenId - lowId + 1) * p / parts;
                scan.toId = lowId - 1 + (seenId - lowId + 1) * (p + 1) / parts;
                scan.widthMs = w;
                scan.firstBucket = firstBucket;
                scan.width = width;
                if (p == 0)
                    continue;
                threads.emplace_back([&scan, this] {
                    sqlite3* other = nullptr;
                    if (openAlike(&other))
                        scan.run(other);
                    else
                        scan.failed = true;
                    sqlite3_close(other);
                });
            }
            // The first part too on a connection without a mutex, when it
            // opens.
            sqlite3* first = nullptr;
            scans[0].run(openAlike(&first) ? first : db);
            sqlite3_close(first);
            for (std::thread& t : threads)
                t.join();
            // A part that could not be read on its own connection (busy, or
            // not opened) is read again on this one.
            for (DenseScan& scan : scans) {
                if (scan.failed)
                    scan.run(db);
            }
            std::array<std::vector<Bucket>, ChannelCount>& dense = scans[0].dense;
            for (const DenseScan& scan : scans) {
                for (std::size_t c = 0; c < std::size_t(ChannelCount); ++c) {
                    extent.samples[c] += scan.rows[c];
                    if (&scan == &scans[0])
                        continue;
                    for (std::size_t i = 0; i < width; ++i)
                        dense[c][i].merge(scan.dense[c][i]);
                }
            }
            for (int channel = 0; channel < ChannelCount; ++channel) {
                const auto& buckets = dense[std::size_t(channel)];
                for (std::size_t i = 0; i < buckets.size(); ++i) {
                    if (buckets[i].count == 0)
                        continue;
                    const qint64 number = firstBucket + qint64(i);
                    levels[std::size_t(finest)][std::size_t(channel)].push_back(
                        {number, buckets[i]});
                    for (int l = finest + 1; l < LevelCount; ++l) {
                        const qint64 factor =
                            SummaryBucketMs[std::size_t(l)] / SummaryBucketMs[std::size_t(finest)];
                        addTo(levels[std::size_t(l)][std::size_t(channel)],
                              floorDiv(number, factor), buckets[i]);
                    }
                }
            }
        } else if (seenId > 0) {
            Statement counts(db, "SELECT channel, count(*) FROM sample GROUP BY channel");
            while (counts.step()) {
                if (counts.isInteger(0) && isChannel(counts.integer(0)))
                    extent.samples[channelIndex(int(counts.integer(0)))] = counts.integer(1);
            }
        }
    }
    // Each channel's unit from its newest row: among the rows after the
    // summaries, else the last they cover.
    Statement unit(db, "SELECT unit FROM sample WHERE channel = ? AND id > ? "
                       "ORDER BY id DESC LIMIT 1");
    Statement unitAt(db, "SELECT unit FROM sample WHERE id = ?");
    for (int channel = 1; channel <= ChannelCount; ++channel) {
        const qint64 lastId = lastIds[channelIndex(channel)];
        if (unit.bind(channel, fileSummaries ? coveredId : 0).step())
            extent.units[channelIndex(channel)] = unitOfText(unit.text(0));
        else if (lastId > 0 && unitAt.bind(lastId).step())
            extent.units[channelIndex(channel)] = unitOfText(unitAt.text(0));
    }
    return true;
}

bool RunReader::Private::openAlike(sqlite3** other) const
{
    const char* file = sqlite3_db_filename(db, "main");
    if (!file || !*file)
        return false;
    // A file read as it is stays so: nothing made beside it.
    const QByteArray name =
        asItIs ? QUrl::fromLocalFile(QString::fromUtf8(file)).toEncoded() + "?immutable=1"
               : QByteArray(file);
    // Used by one thread only: without the connection's mutex, which every
    // call for a column would take.
    if (sqlite3_open_v2(name.constData(), other,
                        SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK)
        return false;
    // As long as Qt's driver waits on its connection.
    sqlite3_busy_timeout(*other, 5000);
    sqlite3_exec(*other, "PRAGMA mmap_size=2147418112", nullptr, nullptr, nullptr);
    return true;
}

void RunReader::Private::takeIn(qint64 id, qint64 channel, std::optional<qint64> utcMs,
                                std::optional<double> temperature, bool intoLevels)
{
    seenId = std::max(seenId, id);
    if (!isChannel(channel))
        return;
    const std::size_t c = channelIndex(int(channel));
    ++extent.samples[c];
    if (!utcMs)
        return;
    if (!timed) {
        extent.firstMs = extent.lastMs = *utcMs;
        timed = true;
    }
    extent.firstMs = std::min(extent.firstMs, *utcMs);
    extent.lastMs = std::max(extent.lastMs, *utcMs);
    if (!temperature)
        return;
    if (!intoLevels) {
        tail[c].push_back({id, *utcMs, *temperature});
        return;
    }
    const Bucket one{*temperature, *temperature, 1};
    for (int l = 0; l < LevelCount; ++l) {
        if (inMemory[std::size_t(l)])
            addTo(levels[std::size_t(l)][c], floorDiv(*utcMs, SummaryBucketMs[std::size_t(l)]),
                  one);
    }
}

RunReader::Extent RunReader::extent() const
{
    return d->extent;
}

std::vector<std::pair<qint64, QString>> RunReader::events()
{
    std::vector<std::pair<qint64, QString>> out;
    if (!d->db)
        return out;
    Statement q(d->db, "SELECT utc_ms, kind FROM event ORDER BY id");
    while (q.step())
        out.emplace_back(q.integer(0), q.text(1));
    return out;
}

std::vector<AlarmMark> RunReader::alarmMarks()
{
    std::vector<AlarmMark> out;
    if (!d->db)
        return out;
    // No table (an older file): the statement is not made and steps nowhere.
    Statement q(d->db, "SELECT utc_ms, channel, kind, state, previous FROM alarm_event "
                       "WHERE state IS NOT NULL ORDER BY utc_ms, id");
    while (q.step()) {
        const auto kind = alarmKindFromName(q.text(2));
        const auto state = alarmStateFromName(q.text(3));
        const auto previous = alarmStateFromName(q.text(4));
        if (!q.isInteger(0) || !q.isInteger(1) || !isChannel(q.integer(1)) || !kind || !state ||
            !previous)
            continue;
        out.push_back({q.integer(0), int(q.integer(1)), *kind, *state, *previous});
    }
    return out;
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
    Statement maxId(db, "SELECT max(id) FROM sample");
    if (!maxId.step() || maxId.integer(0) == d->seenId)
        return false;
    d->steps.reset();
    qint64 covered = 0;
    const bool fileSummaries = hasSummaries(db, &covered);
    if (fileSummaries != d->fileSummaries) {
        reopen = true;
        return true;
    }
    if (!fileSummaries)
        covered = maxId.integer(0);
    // Rows kept aside that the summaries cover now go into the levels.
    for (auto& points : d->tail) {
        const auto kept = std::stable_partition(points.begin(), points.end(),
                                                [&](const auto& p) { return p.id > covered; });
        for (auto it = kept; it != points.end(); ++it) {
            const Bucket one{it->value, it->value, 1};
            const std::size_t c = std::size_t(&points - d->tail.data());
            for (int l = 0; l < LevelCount; ++l) {
                if (d->inMemory[std::size_t(l)])
                    addTo(d->levels[std::size_t(l)][c],
                          floorDiv(it->utcMs, SummaryBucketMs[std::size_t(l)]), one);
            }
        }
        points.erase(kept, points.end());
    }
    Statement after(db, "SELECT id, channel, utc_ms, temperature, unit FROM sample WHERE id > ?");
    after.bind(d->seenId);
    while (after.step()) {
        const qint64 id = after.integer(0);
        const qint64 channel = after.isInteger(1) ? after.integer(1) : 0;
        d->takeIn(id, channel, after.isInteger(2) ? std::optional(after.integer(2)) : std::nullopt,
                  after.temperature(3), id <= covered);
        if (isChannel(channel))
            d->extent.units[channelIndex(int(channel))] = unitOfText(after.text(4));
    }
    d->coveredId = covered;
    return true;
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
        out.push_back({bucketsQuery.integer(0),
                       {bucketsQuery.real(1), bucketsQuery.real(2), bucketsQuery.integer(3)}});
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
    if (level < 0 || !available(level)) {
        // Between the ids that hold the times; a file without summaries
        // has an index of the times instead, from the earliest versions.
        const IdSpan ids = fileSummaries ? timeSteps().span(fromMs, toMs) : IdSpan::all();
        if (!samplesQuery && !fileSummaries) {
            samplesQuery = Statement(db, "SELECT utc_ms, temperature FROM sample INDEXED BY "
                                         "sample_time WHERE utc_ms >= ?3 AND utc_ms < ?4 AND "
                                         "channel = ?5 AND id >= ?1 AND id <= ?2");
        }
        if (!samplesQuery) {
            samplesQuery = Statement(db, "SELECT utc_ms, temperature FROM sample WHERE "
                                         "id >= ?1 AND id <= ?2 AND utc_ms >= ?3 AND "
                                         "utc_ms < ?4 AND channel = ?5");
        }
        samplesQuery.bind(ids.first, std::min(ids.last, coveredId), fromMs, toMs, channel);
        while (samplesQuery.step()) {
            if (const auto value = samplesQuery.temperature(1))
                addToColumns(columns, startMs, columnMs, samplesQuery.integer(0),
                             {*value, *value, 1});
        }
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
        // columns is read finer.
        if (floorDiv(from - startMs, columnMs) == floorDiv(from + w - 1 - startMs, columnMs))
            addToColumns(columns, startMs, columnMs, from, b.bucket);
        else
            accumulate(columns, channel, startMs, columnMs, from, from + w, level - 1);
    }
    accumulate(columns, channel, startMs, columnMs, end * w, toMs, level - 1);
}

std::vector<EnvelopeColumn> RunReader::envelope(int channel, qint64 startMs, qint64 columnMs,
                                                int columns)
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
            d->addToColumns(out, startMs, columnMs, p.utcMs, {p.value, p.value, 1});
    }
    return out;
}

std::vector<ChartPoint> RunReader::points(int channel, qint64 fromMs, qint64 toMs, int max)
{
    std::vector<ChartPoint> out;
    if (!d->db || !isChannel(channel) || max <= 0)
        return out;
    Statement q;
    IdSpan ids = IdSpan::all();
    if (d->fileSummaries) {
        // Between the ids that hold the times: read in id order where that
        // is the order of the times, so that the first `max` end the read.
        ids = d->timeSteps().span(fromMs, toMs);
        q = Statement(d->db, ids.ordered
                                 ? "SELECT utc_ms, temperature FROM sample WHERE id >= ?1 AND "
                                   "id <= ?2 AND utc_ms >= ?3 AND utc_ms < ?4 AND channel = ?5 "
                                   "AND temperature IS NOT NULL ORDER BY id LIMIT ?6"
                                 : "SELECT utc_ms, temperature FROM sample WHERE id >= ?1 AND "
                                   "id <= ?2 AND utc_ms >= ?3 AND utc_ms < ?4 AND channel = ?5 "
                                   "AND temperature IS NOT NULL ORDER BY utc_ms, id LIMIT ?6");
    } else {
        q = Statement(d->db, "SELECT utc_ms, temperature FROM sample INDEXED BY sample_time "
                             "WHERE id >= ?1 AND id <= ?2 AND utc_ms >= ?3 AND utc_ms < ?4 AND "
                             "channel = ?5 AND temperature IS NOT NULL ORDER BY utc_ms, id "
                             "LIMIT ?6");
    }
    if (!q)
        q = Statement(d->db, "SELECT utc_ms, temperature FROM sample WHERE id >= ?1 AND "
                             "id <= ?2 AND utc_ms >= ?3 AND utc_ms < ?4 AND channel = ?5 AND "
                             "temperature IS NOT NULL ORDER BY utc_ms, id LIMIT ?6");
    q.bind(ids.first, ids.last, fromMs, toMs, channel, max);
    while (q.step()) {
        if (const auto value = q.temperature(1))
            out.push_back({q.integer(0), *value});
    }
    return out;
}

} // namespace kelvara
