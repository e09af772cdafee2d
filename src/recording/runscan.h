// The run reader's pass over every row of a recording whose summaries it
// cannot use (a file of the first format, or summaries of another kind):
// each channel's rows, its newest unit, and the values shown in buckets of
// one width, read in parts side by side on connections of their own.
#pragma once

#include "core/channels.h"
#include "device/units.h"
#include "recording/summaries.h"

#include <QtGlobal>

#include <array>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

struct sqlite3;

// The columns a row's value is read with: its temperature, its unit as a
// code (unitOfCode()) and its status (a missing one 0, one that is no whole
// number -1), for summaries::shownCelsius().
#define KELVARA_VALUE_COLUMNS                                                                      \
    "temperature, CASE unit WHEN 'C' THEN 1 WHEN 'F' THEN 2 ELSE 0 END, "                          \
    "CASE WHEN status IS NULL THEN 0 WHEN typeof(status) = 'integer' THEN status ELSE -1 END"
// The rows that show a value, as a condition of a query.
#define KELVARA_SHOWN_ROWS                                                                         \
    "temperature IS NOT NULL AND (status IS NULL OR status = 0) AND unit IN ('C', 'F')"

namespace kelvara {

inline std::optional<Unit> unitOfCode(qint64 code)
{
    if (code == 1)
        return Unit::Celsius;
    if (code == 2)
        return Unit::Fahrenheit;
    return std::nullopt;
}

// Whether SQLite's result code says the file is damaged.
bool damagingCode(int code);

// What to count: the rows with ids up to `lastId`, their values in buckets
// `widthMs` wide from bucket `firstBucket` on, `width` of them (none: the
// rows and units only).
struct ScanPlan
{
    qint64 lastId = 0;
    qint64 widthMs = 1;
    qint64 firstBucket = 0;
    std::size_t width = 0;
};

struct ScanResult
{
    std::array<qint64, ChannelCount> rows{};
    // Each channel's newest unit named, and the id of its row.
    std::array<std::optional<Unit>, ChannelCount> units{};
    std::array<qint64, ChannelCount> unitIds{};
    // The values shown, in degrees Celsius, by channel then bucket.
    std::array<std::vector<summaries::Bucket>, ChannelCount> dense;
};

// Opens another connection to the file for one part of a pass.
using OpenConnection = std::function<bool(sqlite3**)>;

// The pass; false when a part could not be read, on `db` either (see
// sqlite3_errcode(db)): what was read is in `result`.
bool scanRows(sqlite3* db, const ScanPlan& plan, const OpenConnection& open, ScanResult& result);

// The first and last time of the rows with ids up to `lastId` that have one
// a reader takes (the years 1 to 9999): by the index of the times where the
// file has one, else by a pass of its own.
std::optional<std::pair<qint64, qint64>> timeExtent(sqlite3* db, qint64 lastId, bool indexed,
                                                    const OpenConnection& open);

} // namespace kelvara
