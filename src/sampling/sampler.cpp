#include "sampler.h"

#include "numbers.h"

namespace kelvara {

Sampler::Sampler(TCurrentReading& reading, Readout& readout, TrendWindows& trends,
                 HistoryTables& history, Clock clock)
    : m_reading(reading), m_readout(readout), m_trends(trends), m_history(history),
      m_clock(std::move(clock))
{}

void Sampler::Timer1Timer()
{
    m_readout.ShowReading(m_reading);
    const auto n = ParseWholeNumber(m_reading.Channel);
    if (!n)
        return;
    // A negative number becomes a large unsigned one, which both ignore.
    const auto channel = static_cast<unsigned>(*n);
    // The measured value is charted and recorded whatever the status says.
    m_trends.AddTrendPoint(channel, m_reading.ReadTemp);
    m_history.AddHistoryRow(channel, m_reading, m_clock());
}

} // namespace kelvara
