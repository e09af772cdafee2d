// Per-channel sliding trend windows: the last 11 samples for the overview and
// the last 26 for the channel's own page.
#pragma once

#include "core/channels.h"

#include <QList>
#include <QObject>
#include <QPointF>

#include <array>
#include <optional>
#include <vector>

namespace kelvara {

// The points of one sliding window. Until it is full a sample gets x = the
// number of points so far; then the oldest point goes and the new one gets
// x = last x + (x1 - x0), so x keeps counting samples.
class TrendWindow
{
public:
    explicit TrendWindow(int capacity) : m_capacity(capacity) {}
    void add(double y);
    // The window as it is after `taken` samples, the newest of them
    // `newest` (oldest first; those beyond the capacity are left out).
    void restore(const std::vector<double>& newest, qint64 taken);
    const QList<QPointF>& points() const { return m_points; }
    int capacity() const { return m_capacity; }

private:
    int m_capacity;
    QList<QPointF> m_points;
};

// The two windows of every channel.
class TrendWindows : public QObject
{
    Q_OBJECT
public:
    static constexpr int OverviewCapacity = 11;
    static constexpr int ChannelPageCapacity = 26;

    explicit TrendWindows(QObject* parent = nullptr);

    // Appends the temperature (0 when there is none) to both windows of a
    // channel; other numbers are ignored.
    void addPoint(int channel, std::optional<double> temperature);

    // Both windows of a channel as they are after `taken` samples, the
    // newest of them `newest` (oldest first), as when they were taken;
    // pointAdded() tells of it.
    void restore(int channel, const std::vector<double>& newest, qint64 taken);

    const TrendWindow& overview(int channel) const { return m_overview[channelIndex(channel)]; }
    const TrendWindow& channelPage(int channel) const
    {
        return m_channelPage[channelIndex(channel)];
    }

Q_SIGNALS:
    void pointAdded(int channel);

private:
    template <int Capacity> static std::array<TrendWindow, ChannelCount> windows();

    std::array<TrendWindow, ChannelCount> m_overview;
    std::array<TrendWindow, ChannelCount> m_channelPage;
};

} // namespace kelvara
