/*
 * Keeps two lists of points of different lengths per channel and feeds both the same values.
 * addPoint() extends them sample by sample and restore() rebuilds them at once; either way
 * pointAdded() follows when both are up to date.
 */
#include "core/trend.h"

#include <algorithm>
#include <utility>

namespace kelvara {

void TrendWindow::add(double y)
{
    const auto count = m_points.size();
    if (count < m_capacity) {
        m_points.append(QPointF(double(count), y));
        return;
    }
    // Read before the oldest point goes, and only from two points on, so a capacity must be at
    // least 2. With x at 0 to 10 the new point gets 11.
    const double step = m_points.at(1).x() - m_points.at(0).x();
    m_points.removeFirst();
    m_points.append(QPointF(m_points.last().x() + step, y));
}

void TrendWindow::restore(const std::vector<double>& newest, qint64 taken)
{
    // After `taken` samples x runs up to taken - 1, one apart.
    const auto kept = qsizetype(std::min<qint64>({m_capacity, qint64(newest.size()), taken}));
    m_points.clear();
    // The surplus lies at the front: capacity 11, 26 values and 100 taken keep newest[15] to
    // newest[25], at x 89 to 99.
    const auto skipped = qsizetype(newest.size()) - kept;
    for (qsizetype i = 0; i < kept; ++i)
        m_points.append(QPointF(double(taken - kept + i), newest[size_t(skipped + i)]));
}

template <int Capacity> std::array<TrendWindow, ChannelCount> TrendWindows::windows()
{
    // TrendWindow has no default constructor, so the array is built with one initialiser per
    // channel.
    return []<std::size_t... I>(std::index_sequence<I...>)
    {
        return std::array<TrendWindow, ChannelCount>{(void(I), TrendWindow(Capacity))...};
    }
    (std::make_index_sequence<ChannelCount>());
}

TrendWindows::TrendWindows(QObject* parent)
    : QObject(parent), m_overview(windows<OverviewCapacity>()),
      m_channelPage(windows<ChannelPageCapacity>())
{}

void TrendWindows::addPoint(int channel, std::optional<double> temperature)
{
    if (!isChannel(channel))
        return;
    const double y = temperature.value_or(0.0);
    m_overview[channelIndex(channel)].add(y);
    m_channelPage[channelIndex(channel)].add(y);
    Q_EMIT pointAdded(channel);
}

void TrendWindows::restore(int channel, const std::vector<double>& newest, qint64 taken)
{
    if (!isChannel(channel))
        return;
    m_overview[channelIndex(channel)].restore(newest, taken);
    m_channelPage[channelIndex(channel)].restore(newest, taken);
    Q_EMIT pointAdded(channel);
}

} // namespace kelvara
