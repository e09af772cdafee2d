#include "core/sampler.h"

#include "core/numbers.h"

namespace kelvara {

Sampler::Sampler(TrendWindows& trends, HistoryTables& history, Clock clock)
    : m_trends(trends), m_history(history), m_clock(std::move(clock))
{}

void Sampler::record(const CurrentReading& r)
{
    const auto channel = parseWholeNumber(r.Channel);
    if (!channel || !isChannel(*channel))
        return;
    m_trends.addPoint(*channel, r.ReadTemp);
    m_history.addSample({m_clock(), *channel, r.Type, r.LoHi, r.SetTemp, r.ReadTemp, r.Unit});
}

} // namespace kelvara
