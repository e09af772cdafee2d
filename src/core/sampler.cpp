#include "core/sampler.h"

namespace kelvara {

std::optional<Sample> sampleOf(const CurrentReading& r, const QDateTime& time)
{
    if (!r.channel || !isChannel(*r.channel))
        return std::nullopt;
    return Sample{time, *r.channel, r.type, r.loHi, r.setPoint, r.temperature, r.unit, r.status};
}

Sampler::Sampler(TrendWindows& trends, HistoryTables& history, Clock clock)
    : m_trends(trends), m_history(history), m_clock(std::move(clock))
{}

std::optional<Sample> Sampler::record(const CurrentReading& r)
{
    // The clock is asked only for a reading of a channel.
    if (!r.channel || !isChannel(*r.channel))
        return std::nullopt;
    auto sample = sampleOf(r, m_clock());
    restore(*sample);
    return sample;
}

void Sampler::restore(const Sample& sample)
{
    m_trends.addPoint(sample.channel, sample.temperature);
    m_history.addSample(sample);
}

} // namespace kelvara
