// The sampling tick: shows the current reading and records one sample of it
// for its channel.
#pragma once

#include "history.h"
#include "readout.h"
#include "trend.h"

#include <QTime>

#include <functional>

namespace kelvara {

class Sampler
{
public:
    using Clock = std::function<QTime()>;

    Sampler(TCurrentReading& reading, Readout& readout, TrendWindows& trends,
            HistoryTables& history, Clock clock = &QTime::currentTime);

    // One tick of the sampling timer.
    void Timer1Timer();

private:
    TCurrentReading& m_reading;
    Readout& m_readout;
    TrendWindows& m_trends;
    HistoryTables& m_history;
    Clock m_clock;
};

} // namespace kelvara
