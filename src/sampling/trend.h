// Per-channel sliding trend charts: 11 samples on the ALL page, 26 on the
// channel's own page.
#pragma once

#include <QList>
#include <QPointF>
#include <QWidget>

#include <array>
#include <string_view>

class QChart;
class QChartView;
class QLabel;
class QLineSeries;
class QValueAxis;

namespace kelvara {

// The points of one sliding window. Until it is full a sample gets x = the
// number of points so far; then the oldest point goes and the new one gets
// x = last x + (x1 - x0), so x keeps counting samples.
class SlidingWindow
{
public:
    explicit SlidingWindow(int capacity) : m_capacity(capacity) {}
    void add(double y);
    const QList<QPointF>& points() const { return m_points; }
    int capacity() const { return m_capacity; }

private:
    int m_capacity;
    QList<QPointF> m_points;
};

// One trend chart: the plot and, at its right, a legend with one entry per
// point showing its y value.
class TrendChart : public QWidget
{
    Q_OBJECT
public:
    TrendChart(const QString& chartName, const QString& seriesName, int channel, int capacity,
               bool compact, QWidget* parent = nullptr);

    void add(double y);
    QLineSeries* series() const { return m_series; }
    QChart* chart() const { return m_chart; }
    QLabel* legend() const { return m_legend; }

private:
    void refresh();

    SlidingWindow m_window;
    QChart* m_chart;
    QChartView* m_view;
    QLineSeries* m_series;
    QValueAxis* m_axisX;
    QValueAxis* m_axisY;
    QLabel* m_legend;
};

// The twenty charts, selected by channel through one fixed table.
class TrendWindows
{
public:
    static constexpr int Channels = 10;
    struct Pair
    {
        TrendChart* small = nullptr; // ChartC<n>, 11 points
        TrendChart* big = nullptr;   // ChartBigC<n>, 26 points
    };

    // Creates the twenty charts as children of `owner`; whoever lays them out
    // may move them to other parents.
    explicit TrendWindows(QWidget* owner);

    // Appends the value read from `readTemp` to both charts of channel n
    // (1..10); other channel numbers are ignored.
    void AddTrendPoint(unsigned n, std::string_view readTemp);

    const Pair& channel(int n) const { return m_pairs[size_t(n - 1)]; }

private:
    std::array<Pair, Channels> m_pairs;
};

} // namespace kelvara
