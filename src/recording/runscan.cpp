/*
 * Reads the sample table by ranges of ids, either to count rows, units and bucketed values by
 * channel or to find the first and last time. inParts() cuts the ids into parts, runs the given
 * work on threads with a connection for each part, and repeats failed parts one after another on
 * the caller's connection once the threads are joined. A part is written by one thread alone, so
 * results need no lock. scanRows() relies on the parts being in id order to tell which unit is
 * newest.
 */
#include "recording/runscan.h"

#include "recording/statement.h"

#include <QThread>

#include <sqlite3.h>

#include <algorithm>
#include <thread>

namespace kelvara {

namespace {

// The times a reader takes, as recording.cpp checks every row: local times
// within the years 1 to 9999, whatever the offset.
constexpr qint64 EarliestUtcMs = -62135596800000 + 86400000;
// Both bounds stay a day inside those years, so that an offset of less than a day cannot carry a
// local time out of them.
constexpr qint64 LatestUtcMs = 253402214400000 - 1;

// Rows with fromId < id <= toId.
struct Part
{
    // Itself left out, so that one part's toId can be the next one's fromId without a row being
    // read twice.
    qint64 fromId = 0;
    qint64 toId = 0;
    bool failed = false;
    ScanResult result;
    std::optional<std::pair<qint64, qint64>> times;
};

// A row counts for its channel whatever its other columns hold, sets the channel's unit only if it
// names C or F, and reaches a bucket only if its time, temperature and status are usable too.
void countRows(sqlite3* db, const ScanPlan& plan, Part& part)
{
    part.failed = false;
    ScanResult& r = part.result;
    // A part may be read a second time after a failure: rows counted before it must not be added
    // twice.
    r = {};
    // SQLite's own calls, a few per row: ten million rows pass here.
    sqlite3_stmt* q = nullptr;
    if (sqlite3_prepare_v2(db,
                           "SELECT channel, utc_ms, temperature, unit, status FROM sample "
                           "WHERE id > ? AND id <= ?",
                           -1, &q, nullptr) != SQLITE_OK) {
        sqlite3_finalize(q);
        part.failed = true;
        return;
    }
    sqlite3_bind_int64(q, 1, part.fromId);
    sqlite3_bind_int64(q, 2, part.toId);
    int rc = SQLITE_ROW;
    // Each column's value taken once: the calls on a value do no more than
    // read it.
    while ((rc = sqlite3_step(q)) == SQLITE_ROW) {
        sqlite3_value* const channelValue = sqlite3_column_value(q, 0);
        if (sqlite3_value_type(channelValue) != SQLITE_INTEGER)
            continue;
        const qint64 channel = sqlite3_value_int64(channelValue);
        if (!isChannel(channel))
            continue;
        const std::size_t c = channelIndex(int(channel));
        ++r.rows[c];
        sqlite3_value* const unitValue = sqlite3_column_value(q, 3);
        std::optional<Unit> unit;
        if (sqlite3_value_type(unitValue) == SQLITE_TEXT && sqlite3_value_bytes(unitValue) == 1) {
            const unsigned char letter = *sqlite3_value_text(unitValue);
            unit = letter == 'C'   ? std::optional(Unit::Celsius)
                   : letter == 'F' ? std::optional(Unit::Fahrenheit)
                                   : std::nullopt;
        }
        if (!unit)
            continue;
        // Rows in the order of their ids: the last one is the newest.
        r.units[c] = unit;
        // The part's last id serves instead of the row's own: scanRows() only compares parts,
        // whose ids rise and do not overlap.
        r.unitIds[c] = part.toId;
        if (plan.width == 0)
            continue;
        sqlite3_value* const timeValue = sqlite3_column_value(q, 1);
        sqlite3_value* const temperatureValue = sqlite3_column_value(q, 2);
        sqlite3_value* const statusValue = sqlite3_column_value(q, 4);
        const int valueType = sqlite3_value_type(temperatureValue);
        const int statusType = sqlite3_value_type(statusValue);
        if (sqlite3_value_type(timeValue) != SQLITE_INTEGER ||
            (valueType != SQLITE_FLOAT && valueType != SQLITE_INTEGER) ||
            (statusType != SQLITE_NULL &&
             (statusType != SQLITE_INTEGER || sqlite3_value_int64(statusValue) != 0)))
            continue;
        const auto value = summaries::shownCelsius(sqlite3_value_double(temperatureValue), unit, 0);
        if (!value)
            continue;
        // With buckets of 60000 ms from number 10 on, a row at 690000 ms has number 11 and goes to
        // index 1; one at 590000 ms gives -1 and is passed over.
        const qint64 at =
            summaries::floorDiv(sqlite3_value_int64(timeValue), plan.widthMs) - plan.firstBucket;
        if (at < 0 || at >= qint64(plan.width))
            continue;
        // Only the channels that have values take memory.
        auto& dense = r.dense[c];
        if (dense.empty())
            dense.assign(plan.width, summaries::Bucket{});
        dense[std::size_t(at)].add(*value);
    }
    part.failed = rc != SQLITE_DONE;
    sqlite3_finalize(q);
}

void timesOf(sqlite3* db, Part& part)
{
    Statement q(db, "SELECT min(utc_ms), max(utc_ms) FROM sample WHERE id > ? AND id <= ? AND "
                    "typeof(utc_ms) = 'integer' AND utc_ms >= ? AND utc_ms <= ?");
    // An aggregate gives one row even over no rows, with NULL in it: no row at all is thus a
    // failure, and NULL a part without usable times.
    part.failed = !q.bind(part.fromId, part.toId, EarliestUtcMs, LatestUtcMs).step();
    part.times.reset();
    if (!part.failed && !q.isNull(0))
        part.times = std::pair{q.integer(0), q.integer(1)};
}

// Runs `work` over the rows up to `lastId` in parts side by side, each on a
// connection of its own (the first on this thread); a part that could not
// be read so (busy, or not opened) is read again on `db`.
std::vector<Part> inParts(sqlite3* db, qint64 lastId, const OpenConnection& open,
                          const std::function<void(sqlite3*, Part&)>& work)
{
    Statement firstId(db, "SELECT min(id) FROM sample");
    const qint64 lowId = firstId.step() ? firstId.integer(0) : 1;
    const int count = lastId - lowId < 500'000 ? 1 : std::clamp(QThread::idealThreadCount(), 1, 8);
    // Sized before the threads start: they hold references to the elements, which a growing vector
    // would move.
    std::vector<Part> parts(static_cast<std::size_t>(count));
    std::vector<std::thread> threads;
    const auto runAlone = [&open, &work](Part& part) {
        sqlite3* other = nullptr;
        if (open(&other))
            work(other, part);
        else
            part.failed = true;
        sqlite3_close(other);
    };
    for (int p = 0; p < count; ++p) {
        Part& part = parts[std::size_t(p)];
        // For ids 1 to 1000000 in four parts, the first is 0 to 250000 and the second 250000 to
        // 500000; multiplying before dividing leaves no ids over at the end.
        part.fromId = lowId - 1 + (lastId - lowId + 1) * p / count;
        part.toId = lowId - 1 + (lastId - lowId + 1) * (p + 1) / count;
        if (p > 0)
            threads.emplace_back([&runAlone, &part] { runAlone(part); });
    }
    runAlone(parts[0]);
    for (std::thread& t : threads)
        t.join();
    for (Part& part : parts) {
        if (part.failed)
            work(db, part);
    }
    return parts;
}

} // namespace

bool damagingCode(int code)
{
    // An extended code keeps its primary code in the low byte: 267 is 11 + 256, so it counts as
    // SQLITE_CORRUPT, which is 11.
    const int primary = code & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

bool scanRows(sqlite3* db, const ScanPlan& plan, const OpenConnection& open, ScanResult& result)
{
    std::vector<Part> parts = inParts(
        db, plan.lastId, open, [&plan](sqlite3* c, Part& part) { countRows(c, plan, part); });
    result = std::move(parts.front().result);
    bool complete = !parts.front().failed;
    for (std::size_t p = 1; p < parts.size(); ++p) {
        ScanResult& r = parts[p].result;
        complete = complete && !parts[p].failed;
        for (std::size_t c = 0; c < std::size_t(ChannelCount); ++c) {
            result.rows[c] += r.rows[c];
            // A later part that names a unit replaces the one held; one that names none has id 0
            // here and changes nothing.
            if (r.unitIds[c] > result.unitIds[c]) {
                result.units[c] = r.units[c];
                result.unitIds[c] = r.unitIds[c];
            }
            if (r.dense[c].empty())
                continue;
            // A channel's buckets are either empty or plan.width long, so the first ones can be
            // moved in whole and later ones merged index by index.
            if (result.dense[c].empty()) {
                result.dense[c] = std::move(r.dense[c]);
                continue;
            }
            for (std::size_t i = 0; i < plan.width; ++i)
                result.dense[c][i].merge(r.dense[c][i]);
        }
    }
    return complete;
}

std::optional<std::pair<qint64, qint64>> timeExtent(sqlite3* db, qint64 lastId, bool indexed,
                                                    const OpenConnection& open)
{
    if (indexed) {
        // Two queries: each is then one step in the index.
        Statement first(db, "SELECT min(utc_ms) FROM sample WHERE utc_ms >= ? AND utc_ms <= ?");
        Statement last(db, "SELECT max(utc_ms) FROM sample WHERE utc_ms >= ? AND utc_ms <= ?");
        if (!first.bind(EarliestUtcMs, LatestUtcMs).step() ||
            !last.bind(EarliestUtcMs, LatestUtcMs).step() || first.isNull(0))
            return std::nullopt;
        return std::pair{first.integer(0), last.integer(0)};
    }
    std::optional<std::pair<qint64, qint64>> out;
    if (lastId <= 0)
        return out;
    for (const Part& part : inParts(db, lastId, open, timesOf)) {
        // A part without a usable time adds nothing; if no part has one, the result stays empty.
        if (!part.times)
            continue;
        out = out ? std::pair{std::min(out->first, part.times->first),
                              std::max(out->second, part.times->second)}
                  : *part.times;
    }
    return out;
}

} // namespace kelvara
