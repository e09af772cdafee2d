#include "core/sampler.h"

#include "core/numbers.h"

namespace kelvara {

std::optional<Sample> sampleOf(const CurrentReading& r, const QDateTime& time)
{
    const auto channel = parseWholeNumber(r.Channel);
    if (!channel || !isChannel(*channel))
        return std::nullopt;
    return Sample{time, *channel, r.Type, r.LoHi, r.SetTemp, r.ReadTemp, r.Unit, r.Status};
}

Sampler::Sampler(TrendWindows& trends, HistoryTables& history, Clock clock)
    : m_trends(trends), m_history(history), m_clock(std::move(clock))
{}

std::optional<Sample> Sampler::record(const CurrentReading& r)
{
    // The clock is asked only for a reading of a channel.
    const auto channel = parseWholeNumber(r.Channel);
    if (!channel || !isChannel(*channel))
        return std::nullopt;
    auto sample = sampleOf(r, m_clock());
    restore(*sample);
    return sample;
}

void Sampler::restore(const Sample& sample)
{
    m_trends.addPoint(sample.channel, sample.ReadTemp);
    m_history.addSample(sample);
}

} // namespace kelvara
