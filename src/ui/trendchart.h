// A trend chart: one channel's sliding trend window, drawn.
#pragma once

#include "core/trend.h"

#include <QWidget>

class QChart;
class QChartView;
class QLabel;
class QLineSeries;
class QValueAxis;

namespace kelvara {

// One trend chart: draws a trend window as a line and, at its right, a legend
// with one entry per point showing its y value.
class TrendChart : public QWidget
{
    Q_OBJECT
public:
    TrendChart(const TrendWindow& window, const QString& chartName, const QString& seriesName,
               int channel, bool compact, QWidget* parent = nullptr);

    // Draws the window's points as they are now.
    void refresh();
    // The line in the lab's colour; an invalid one: the chart's own.
    void setColour(const QColor& colour);

    QLineSeries* series() const { return m_series; }
    QChart* chart() const { return m_chart; }
    QLabel* legend() const { return m_legend; }

private:
    const TrendWindow& m_window;
    QChart* m_chart;
    QChartView* m_view;
    QLineSeries* m_series;
    QValueAxis* m_axisX;
    QValueAxis* m_axisY;
    QLabel* m_legend;
    QColor m_ownColour; // the theme's, as the chart was made
};

} // namespace kelvara
