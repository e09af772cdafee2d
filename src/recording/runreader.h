// Reading a whole recording by channel and time, for a chart of the run:
// the true minimum and maximum of the samples under each pixel column,
// served from the summaries the recording keeps (min, max and count per
// channel for buckets of a few fixed widths), or built in memory once when
// an older recording has none. Opening reads only: the file never changes.
#pragma once

#include "core/alarms.h"
#include "core/channels.h"
#include "device/units.h"
#include "recording/integritycheck.h"
#include "recording/recording.h"

#include <QString>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

struct sqlite3;

namespace kelvara {

// The widths of the summary buckets, in milliseconds, finest first. A bucket
// of width w holds the samples with floor(utc_ms / w) equal to its number.
// Each is four times the one before: one minute to about eleven days.
inline constexpr std::array<qint64, 8> SummaryBucketMs = {
    60'000, 240'000, 960'000, 3'840'000, 15'360'000, 61'440'000, 245'760'000, 983'040'000,
};

// The samples of one channel under one column of a chart.
struct EnvelopeColumn
{
    double min = 0;
    double max = 0;
    qint64 count = 0; // 0: no sample, min and max mean nothing
};

// An alarm's transition as a chart marks it.
struct AlarmMark
{
    qint64 utcMs = 0;
    int channel = 0;
    AlarmKind kind = AlarmKind::High;
    AlarmState state = AlarmState::Normal; // the state entered
    AlarmState previous = AlarmState::Normal;
};

// One sample as a chart draws it.
struct ChartPoint
{
    qint64 utcMs = 0;
    double value = 0;
};

class ReadTransaction;

class RunReader
{
public:
    RunReader();
    ~RunReader();
    RunReader(const RunReader&) = delete;
    RunReader& operator=(const RunReader&) = delete;

    // The reads while one lives see the file as it was when it was made, in
    // one read of it (a recording being written moves on meanwhile).
    class Snapshot
    {
    public:
        explicit Snapshot(RunReader& reader);
        ~Snapshot();
        Snapshot(const Snapshot&) = delete;
        Snapshot& operator=(const Snapshot&) = delete;

    private:
        std::unique_ptr<ReadTransaction> m_transaction;
    };

    // Opens `path` to read; its own connection, used from one thread.
    RecordingFile::OpenResult open(const QString& path);
    // Reads the recording at `path` through for damage (IntegrityCheck::read())
    // on a connection of its own, opened as open() opens one: nothing is made
    // beside a file that has no log. For any thread; `stopNow` ends it early.
    static IntegrityCheck::Verdict
    checkIntegrity(const QString& path, const std::function<bool()>& stopNow, QString* why);
    QString error() const;
    // SQLite's words when a read met a damaged page (what was read before
    // is served); empty while none did.
    QString damage() const;

    // What the recording holds, as of the last open() or refresh().
    struct Extent
    {
        qint64 firstMs = 0; // of the oldest sample by time; both 0 when empty
        qint64 lastMs = 0;  // of the newest
        std::array<qint64, ChannelCount> samples{}; // by channel
        // The unit of each channel's newest sample that named one: what its
        // values are given in unless another is asked for.
        std::array<std::optional<Unit>, ChannelCount> units{};
    };
    Extent extent() const;
    // The moments recorded ("lost", "found"), oldest first, in ms since 1970 UTC.
    const std::vector<std::pair<qint64, QString>>& events() const;
    // The alarms' transitions, by time (then in the order recorded); none in
    // a file written before alarms were recorded. Rows this program cannot
    // read are left out.
    const std::vector<AlarmMark>& alarmMarks() const;
    // Takes in the samples written since (a recording that grows): true when
    // there are new ones.
    bool refresh();

    // Column i covers startMs + i * columnMs <= utc_ms < startMs + (i + 1) *
    // columnMs. Exact for any arguments; fast (summaries only) when
    // `columnMs` is a multiple of a bucket width w and `startMs` a multiple
    // of w: see alignedColumnMs(). It holds the values the samples show: a
    // status other than 0 hides a sample's value, as everywhere it is shown,
    // and one without a unit has none. Every value is in `unit`, by default
    // the channel's (see Extent::units), whatever unit it was recorded in.
    std::vector<EnvelopeColumn> envelope(int channel, qint64 startMs, qint64 columnMs, int columns,
                                         std::optional<Unit> unit = std::nullopt);
    // The column width nearest to `wantedMs` that envelope() serves from
    // summaries alone, and the bucket width it is a multiple of (align the
    // start to that); `wantedMs` itself with bucket 1 when it is below the
    // finest bucket width (then samples are read).
    struct Alignment
    {
        qint64 columnMs = 1;
        qint64 bucketMs = 1;
    };
    static Alignment alignedColumnMs(qint64 wantedMs);

    // The samples of a channel with fromMs <= utc_ms < toMs that show a
    // value, by time, at most `max` (the first ones); in `unit` as
    // envelope() has them.
    std::vector<ChartPoint> points(int channel, qint64 fromMs, qint64 toMs, int max = 1 << 20,
                                   std::optional<Unit> unit = std::nullopt);

    // For a reader of the rows themselves beside this one (the run's
    // statistics): this reader's connection, the ids between which every
    // row timed from `fromMs` up to, not including, `toMs` lies (as far as
    // the rows taken in: other connections see no more), and another
    // read-only connection to the file opened alike, for one thread.
    struct RowAccess
    {
        sqlite3* db = nullptr;
        qint64 firstId = 1;
        qint64 lastId = 0; // below firstId: no row
        std::function<bool(sqlite3**)> openAlike;
    };
    RowAccess rowAccess(qint64 fromMs, qint64 toMs);
    // The starts of the runs recorded, in ms since 1970 UTC, by time.
    std::vector<qint64> runStarts();

private:
    bool refreshFrom(bool& reopen);

    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace kelvara
