/*
 * Narrows a span of time to a span of row ids, so that a query by time need not read the whole
 * table. The constructor cuts the covered ids into stretches within which the times never fall;
 * span() bisects them for both ends of the time span and joins what it finds into one hull of ids.
 * The statements are shared by the const methods, which rebind them for each search and reset them
 * afterwards, so one object serves one caller at a time.
 */
#include "recording/timespan.h"

#include <algorithm>
#include <numeric>

namespace kelvara {

std::optional<qint64> trustedCoverage(sqlite3* db)
{
    // All five names must be there as tables: a count of 4 already means that the file's coverage
    // is not used.
    Statement tables(db, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN "
                         "('summary', 'channel_mark', 'channel_end', 'time_step', 'summarized')");
    // Without a test of the type, an index or view with one of these names counts too.
    Statement former(db, "SELECT count(*) FROM sqlite_master WHERE name IN "
                         "('sample_channel', 'channel_block', 'channel_rows')");
    Statement covered(db, "SELECT sample_id FROM summarized");
    if (!tables.step() || tables.integer(0) != 5 || !former.step() || former.integer(0) != 0 ||
        !covered.step())
        return std::nullopt;
    return covered.integer(0);
}

TimeSteps::TimeSteps(sqlite3* db)
    : m_firstTime(db, "SELECT utc_ms FROM sample WHERE id >= ? AND id <= ? ORDER BY id LIMIT 1"),
      m_lastTime(db,
                 "SELECT utc_ms FROM sample WHERE id >= ? AND id <= ? ORDER BY id DESC LIMIT 1"),
      m_probe(db, "SELECT id, utc_ms FROM sample WHERE id >= ? AND id <= ? ORDER BY id LIMIT 1")
{
    const std::optional<qint64> covered = trustedCoverage(db);
    Statement last(db, "SELECT max(id) FROM sample");
    // max(id) gives a row even for an empty table; its NULL is read as 0 below.
    m_kept = covered && last.step();
    if (!m_kept)
        return;
    m_coveredId = *covered;
    m_lastId = last.integer(0);
    // Each listed id begins a new stretch. With steps at 5 and 9 and coverage up to 12 the
    // stretches are 0 to 4, 5 to 8 and 9 to 12.
    Statement steps(db, "SELECT id FROM time_step WHERE id <= ? ORDER BY id");
    steps.bind(m_coveredId);
    qint64 first = 0;
    while (steps.step()) {
        const qint64 id = steps.integer(0);
        if (id > first)
            m_stretches.push_back({first, id - 1});
        first = std::max(first, id);
    }
    if (first <= m_coveredId && m_coveredId > 0)
        m_stretches.push_back({first, m_coveredId});
}

std::optional<qint64> TimeSteps::timeOf(qint64 id, bool last, const Stretch& stretch) const
{
    Statement& q = last ? m_lastTime : m_firstTime;
    q.bind(last ? stretch.first : id, last ? id : stretch.last);
    const std::optional<qint64> time =
        q.step() && q.isInteger(0) ? std::optional(q.integer(0)) : std::nullopt;
    // The time is copied by now, so the read can end and release its snapshot.
    q.reset();
    return time;
}

// Rows before `low` are known to be too early, and `best` is the lowest hit so far. With ids 1 to
// 8 timed 10 to 80 and `ms` 45, the probes hit row 4 (too early), 6 and then 5, the answer.
std::optional<qint64> TimeSteps::firstAtOrAfter(const Stretch& stretch, qint64 ms) const
{
    Statement& probe = m_probe;
    std::optional<qint64> best;
    // Ids from `low` to `high`, both included: a stretch may end at the
    // largest id there is.
    qint64 low = stretch.first;
    qint64 high = stretch.last;
    // The times never fall within a stretch: the first row at or after the
    // middle tells on which side the answer lies.
    while (low <= high) {
        const qint64 middle = std::midpoint(low, high);
        if (!probe.bind(middle, high).step()) {
            if (middle == low)
                break;
            high = middle - 1;
        } else if (!probe.isInteger(1) || probe.integer(1) >= ms) {
            best = probe.integer(0);
            if (middle == low)
                break;
            high = middle - 1;
        } else {
            const qint64 id = probe.integer(0);
            // Leaving here also keeps id + 1 from overflowing at the largest id.
            if (id >= high)
                break;
            low = id + 1;
        }
    }
    probe.reset();
    return best;
}

IdSpan TimeSteps::span(qint64 fromMs, qint64 toMs) const
{
    if (!m_kept)
        return IdSpan::all();
    // The hull starts inside out, so it is empty until something is taken. It stays ordered with
    // one piece; a second may run back in time.
    IdSpan hull{std::numeric_limits<qint64>::max(), std::numeric_limits<qint64>::min(), true};
    int taken = 0;
    const auto take = [&](qint64 first, qint64 last) {
        hull.first = std::min(hull.first, first);
        hull.last = std::max(hull.last, last);
        hull.ordered = ++taken == 1;
    };
    if (fromMs < toMs) {
        for (const Stretch& s : m_stretches) {
            // A row without a whole number of milliseconds is a stretch of
            // its own; the query decides on it.
            if (!timeOf(s.first, false, s)) {
                take(s.first, s.last);
                continue;
            }
            const std::optional<qint64> first = firstAtOrAfter(s, fromMs);
            if (!first)
                continue;
            // The rows up to the first at or after `toMs`, if any is.
            const std::optional<qint64> end = firstAtOrAfter({*first, s.last}, toMs);
            if (!end)
                take(*first, s.last);
            else if (*end > *first)
                take(*first, *end - 1);
        }
    }
    // Rows the writer has not gone through: all of them, in no known order.
    if (m_lastId > m_coveredId) {
        // The end is left open rather than set to m_lastId.
        take(m_coveredId + 1, std::numeric_limits<qint64>::max());
        hull.ordered = false;
    }
    return hull;
}

IdSpan TimeSteps::span(const QDateTime& from, const QDateTime& to) const
{
    constexpr qint64 Least = std::numeric_limits<qint64>::min();
    constexpr qint64 Most = std::numeric_limits<qint64>::max();
    const qint64 toMs = to.isValid() ? to.toMSecsSinceEpoch() : Most;
    // The inner span() excludes its end, so an included end of 1000 becomes 1001; the largest
    // value stays, as adding 1 would overflow.
    return span(from.isValid() ? from.toMSecsSinceEpoch() : Least, toMs == Most ? Most : toMs + 1);
}

std::optional<std::pair<qint64, qint64>> TimeSteps::extent() const
{
    std::optional<std::pair<qint64, qint64>> out;
    // After the clock was set back a later stretch may hold the earliest time, so all of them are
    // compared. One whose end rows have no whole number of milliseconds is left out.
    for (const Stretch& s : m_stretches) {
        const auto first = timeOf(s.first, false, s);
        const auto last = timeOf(s.last, true, s);
        if (!first || !last)
            continue;
        if (!out)
            out = std::pair{*first, *last};
        out->first = std::min(out->first, *first);
        out->second = std::max(out->second, *last);
    }
    return out;
}

} // namespace kelvara
