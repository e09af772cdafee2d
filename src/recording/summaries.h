// What the recording's summaries and blocks are made of, shared by the
// writer (RecordingFile) and the reader (RunReader): the bucket of a time at
// each width, and the minimum, maximum and count of a bucket.
#pragma once

#include "recording/runreader.h"

#include <QtGlobal>

#include <algorithm>
#include <cmath>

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

} // namespace kelvara::summaries
