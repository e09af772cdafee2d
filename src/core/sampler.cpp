/*
 * Makes samples only from readings that carry a valid channel, and passes each sample on to the
 * trend windows and then the history tables.
 */
#include "core/sampler.h"

namespace kelvara {

std::optional<Sample> sampleOf(const CurrentReading& r, const QDateTime& time)
{
    if (!r.channel || !isChannel(*r.channel))
        return std::nullopt;
    // rawTemperature is left to its default, empty.
    return Sample{time, *r.channel, r.type, r.loHi, r.setPoint, r.temperature, r.unit, r.status};
}

Sampler::Sampler(TrendWindows& trends, HistoryTables& history)
    : m_trends(trends), m_history(history)
{}

void Sampler::takeSample(const Sample& sample)
{
    m_trends.addPoint(sample.channel, sample.temperature);
    m_history.addSample(sample);
}

} // namespace kelvara
