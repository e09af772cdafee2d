// Finding a recording's rows by time without an index on the times.
//
// Samples are recorded in the order taken, so their times rise with their
// ids, except where the clock was set back (or a row holds no whole number
// of milliseconds). The writer lists those ids in `time_step`; between two of
// them the times never fall, and a time is found by bisecting the ids.
#pragma once

#include "recording/statement.h"

#include <QDateTime>

#include <limits>
#include <optional>
#include <vector>

namespace kelvara {

// Whether a file's tables that find its rows by time and by channel (the
// summaries, channel_mark, channel_end, time_step and summarized) can be
// trusted, and if so the id of the newest row they cover. Not when one of
// them is missing, nor beside the tables of the previous version, which
// continuing the file moved the mark over rows it never entered in them.
// Every reader and writer of those tables asks here.
std::optional<qint64> trustedCoverage(sqlite3* db);

// Ids from `first` to `last`, both included.
struct IdSpan
{
    qint64 first = 1;
    qint64 last = 0;
    // Whether the rows timed as asked are in time order by id (ties aside).
    bool ordered = false;
    bool isEmpty() const { return first > last; }
    static IdSpan all() { return {0, std::numeric_limits<qint64>::max(), false}; }
};

class TimeSteps
{
public:
    // Reads what `db` knows of its rows' times, in the caller's snapshot.
    // Without the tables (a file no program of this kind wrote), every row
    // is a candidate for every time. Its statements are prepared once, for
    // as long as it lives: it must not outlive `db`.
    explicit TimeSteps(sqlite3* db);

    // The ids between which every row timed from `fromMs` up to, not
    // including, `toMs` lies; other rows may lie there too, so a query
    // still tests the times. Rows the writer has not gone through yet are
    // always inside.
    IdSpan span(qint64 fromMs, qint64 toMs) const;
    // The same from `from` to `to`, both included; an invalid one is open.
    IdSpan span(const QDateTime& from, const QDateTime& to) const;
    // The first and last time of the rows the writer went through.
    std::optional<std::pair<qint64, qint64>> extent() const;
    // Whether the file keeps its time steps.
    bool isKept() const { return m_kept; }

private:
    struct Stretch
    {
        qint64 first;
        qint64 last;
    };
    // The smallest id in `stretch` whose time is at least `ms`, if any.
    std::optional<qint64> firstAtOrAfter(const Stretch& stretch, qint64 ms) const;
    std::optional<qint64> timeOf(qint64 id, bool last, const Stretch& stretch) const;

    // The time of the first or last row of a stretch from an id on (or up
    // to it), and the first row at or after an id with its time.
    mutable Statement m_firstTime;
    mutable Statement m_lastTime;
    mutable Statement m_probe;
    bool m_kept = false;
    qint64 m_coveredId = 0;
    qint64 m_lastId = 0;
    std::vector<Stretch> m_stretches; // in id order
};

} // namespace kelvara
