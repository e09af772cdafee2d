// Records one sample of the current reading for its channel: a point in both
// trend windows and a row in the history table.
#pragma once

#include "core/history.h"
#include "core/trend.h"
#include "device/reading.h"

#include <QDateTime>

#include <functional>
#include <optional>

namespace kelvara {

class Sampler
{
public:
    using Clock = std::function<QDateTime()>;

    Sampler(TrendWindows& trends, HistoryTables& history,
            Clock clock = &QDateTime::currentDateTime);

    // The reading's channel text must be a channel number; any other reading
    // is not recorded. The measured value is recorded whatever Status says.
    // Returns the sample recorded, if any.
    std::optional<Sample> record(const CurrentReading& reading);
    // A sample taken earlier (from a recording): into the windows and tables.
    void restore(const Sample& sample);

    void setClock(Clock clock) { m_clock = std::move(clock); }

private:
    TrendWindows& m_trends;
    HistoryTables& m_history;
    Clock m_clock;
};

} // namespace kelvara
