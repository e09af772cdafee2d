// Turns a reading into a sample for its channel, and keeps samples in the
// live trend windows and history tables.
#pragma once

#include "core/history.h"
#include "core/stationsink.h"
#include "core/trend.h"
#include "device/reading.h"

#include <QDateTime>

#include <optional>

namespace kelvara {

// The sample a reading gives at `time`: its channel must be a channel number
// (1 to 10), else there is none. The measured value is taken whatever the
// status says.
std::optional<Sample> sampleOf(const CurrentReading& reading, const QDateTime& time);

// The sink that keeps a station's samples in memory for the window: a point
// in both trend windows and a row in the history table of the channel.
class Sampler : public StationSink
{
public:
    Sampler(TrendWindows& trends, HistoryTables& history);

    void takeSample(const Sample& sample) override;

private:
    TrendWindows& m_trends;
    HistoryTables& m_history;
};

// The trend windows and history tables of a window, with the sink that
// fills them.
class LiveHistory
{
public:
    LiveHistory() = default;
    LiveHistory(const LiveHistory&) = delete;
    LiveHistory& operator=(const LiveHistory&) = delete;

    TrendWindows& trends() { return m_trends; }
    HistoryTables& history() { return m_history; }
    Sampler& sampler() { return m_sampler; }
    // What a station feeds.
    StationSink* sink() { return &m_sampler; }

private:
    TrendWindows m_trends;
    HistoryTables m_history{&m_trends}; // its models are the windows' children
    Sampler m_sampler{m_trends, m_history};
};

} // namespace kelvara
