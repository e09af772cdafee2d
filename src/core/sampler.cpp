#include "core/sampler.h"

#include "core/numbers.h"

namespace kelvara {

Sampler::Sampler(TrendWindows& trends, HistoryTables& history, Clock clock)
    : m_trends(trends), m_history(history), m_clock(std::move(clock))
{}

std::optional<Sample> Sampler::record(const CurrentReading& r)
{
    const auto channel = parseWholeNumber(r.Channel);
    if (!channel || !isChannel(*channel))
        return std::nullopt;
    Sample sample{m_clock(), *channel, r.Type, r.LoHi, r.SetTemp, r.ReadTemp, r.Unit, r.Status};
    restore(sample);
    return sample;
}

void Sampler::restore(const Sample& sample)
{
    m_trends.addPoint(sample.channel, sample.ReadTemp);
    m_history.addSample(sample);
}

} // namespace kelvara
