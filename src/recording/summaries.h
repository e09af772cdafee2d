// What the recording's summaries and blocks are made of, shared by the
// writer (RecordingFile) and the reader (RunReader): the bucket of a time at
// each width, the minimum, maximum and count of a bucket, and which values
// go into them, in which unit.
#pragma once

#include "device/units.h"
#include "recording/runreader.h"

#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string_view>

namespace kelvara::summaries {

constexpr int LevelCount = int(SummaryBucketMs.size());
// A channel's row is located in channel_mark when it is every BlockRows-th
// row of the channel, or when more than MarkAfterIds ids lie between it and
// the row before: finding any row then reads at most BlockRows times
// MarkAfterIds rows, whichever channels were recorded when.
constexpr qint64 BlockRows = 1024;
constexpr qint64 MarkAfterIds = 32;

// Division rounding towards minus infinity (times before 1970 too).
constexpr qint64 floorDiv(qint64 a, qint64 b)
{
    const qint64 q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

constexpr qint64 ceilDiv(qint64 a, qint64 b)
{
    return -floorDiv(-a, b);
}

struct Bucket
{
    double min = 0;
    double max = 0;
    qint64 count = 0;

    void add(double value)
    {
        if (count++ == 0) {
            min = max = value;
        } else {
            min = std::min(min, value);
            max = std::max(max, value);
        }
    }
    void merge(const Bucket& other)
    {
        if (other.count == 0)
            return;
        if (count == 0) {
            *this = other;
            return;
        }
        min = std::min(min, other.min);
        max = std::max(max, other.max);
        count += other.count;
    }
};

// Whether a stored temperature counts in the summaries: a finite number.
inline bool counts(double value)
{
    return std::isfinite(value);
}

// What the summaries hold, as `summary_kind` names it: the values the rows
// show (see shownCelsius()), in degrees Celsius. Summaries without that row,
// or with another kind, or behind the `summarized` mark (a program before
// this kind continued the file), hold every finite temperature in the unit
// it was recorded in: readers read such a file from its samples, and the
// next program of this kind to write it makes the summaries again.
constexpr qint64 Kind = 2;

// Degrees Celsius of a temperature in `unit`, and back; a value beyond what
// a double holds in the other unit is the largest one.
inline double toCelsius(double value, Unit unit)
{
    return unit == Unit::Fahrenheit ? (value - 32.0) / 9.0 * 5.0 : value;
}
inline double fromCelsius(double celsius, Unit unit)
{
    if (unit == Unit::Celsius)
        return celsius;
    constexpr double Most = std::numeric_limits<double>::max();
    return std::clamp(celsius * 9.0 / 5.0 + 32.0, -Most, Most);
}

// The value a row adds to the summaries and to a chart, in degrees Celsius:
// its temperature when it shows one. A status other than 0 hides the value
// (the readout, the tables, the samples and the live page over HTTP and the
// metrics show none), and a value without a unit has no place beside the
// others. `status` is what the row holds (a missing one counts as 0;
// anything but a whole number hides the value too).
inline std::optional<double> shownCelsius(std::optional<double> temperature,
                                          std::optional<Unit> unit, qint64 status)
{
    if (!temperature || !unit || status != 0 || !counts(*temperature))
        return std::nullopt;
    return toCelsius(*temperature, *unit);
}

// The unit letter a row holds, as the recording writes it.
inline std::optional<Unit> unitOfLetter(std::string_view letter)
{
    if (letter == "C")
        return Unit::Celsius;
    if (letter == "F")
        return Unit::Fahrenheit;
    return std::nullopt;
}

} // namespace kelvara::summaries
