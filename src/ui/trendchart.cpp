/*
 * Keeps a line plot and a text column of y values in step with a trend window held by reference,
 * which must outlive the widget. The constructor builds the chart once and ends with refresh().
 * After that a caller must run refresh() when the window changes, since nothing here watches it.
 * Each run copies the points into the series, fits both axes to them and rewrites the legend.
 */
#include "ui/trendchart.h"

#include "device/reading.h"

#include <QChart>
#include <QChartView>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineSeries>
#include <QValueAxis>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace kelvara {

TrendChart::TrendChart(const TrendWindow& window, const QString& chartName,
                       const QString& seriesName, int channel, bool compact, QWidget* parent)
    : QWidget(parent), m_window(window), m_chart(new QChart), m_series(new QLineSeries),
      m_axisX(new QValueAxis), m_axisY(new QValueAxis), m_legend(new QLabel(this))
{
    setObjectName(chartName);
    m_series->setObjectName(seriesName);
    m_series->setPointsVisible(false);
    m_series->setPointLabelsVisible(false);

    m_chart->setObjectName(chartName + u"Plot"_s);
    m_chart->setTitle(tr("Channel %1").arg(channel));
    m_chart->legend()->hide(); // the point legend beside the plot replaces it
    m_chart->setMargins(QMargins(0, 0, 0, 0));
    m_chart->setBackgroundRoundness(0);
    m_chart->setAnimationOptions(QChart::NoAnimation);
    m_chart->setPlotAreaBackgroundVisible(false);
    m_chart->addSeries(m_series);
    // Read after addSeries(), because the chart's theme colours the series when it is added;
    // setColour() falls back to this.
    m_ownColour = m_series->color();
    QFont small = font();
    small.setPixelSize(compact ? 9 : 11);
    QFont title = small;
    title.setBold(true);
    m_chart->setTitleFont(title);
    for (QValueAxis* axis : {m_axisX, m_axisY}) {
        axis->setLabelsFont(small);
        axis->setLabelFormat(u"%.5g"_s);
        axis->setTickCount(compact ? 3 : 6);
    }
    m_axisX->setTickType(QValueAxis::TicksDynamic);
    m_axisX->setLabelFormat(u"%d"_s);
    m_chart->addAxis(m_axisX, Qt::AlignBottom);
    m_chart->addAxis(m_axisY, Qt::AlignLeft);
    m_series->attachAxis(m_axisX);
    m_series->attachAxis(m_axisY);

    // The view takes ownership of the chart, which owns the series and axes, so they all go with
    // this widget.
    m_view = new QChartView(m_chart, this);
    m_view->setRenderHint(QPainter::Antialiasing, !compact);
    m_view->setFrameShape(QFrame::NoFrame);
    m_view->setContentsMargins(0, 0, 0, 0);

    m_legend->setObjectName(seriesName + u"Legend"_s);
    m_legend->setFont(small);
    m_legend->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_legend->setFixedWidth(compact ? 40 : 64);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_view, 1);
    layout->addWidget(m_legend);
    refresh();
}

void TrendChart::setColour(const QColor& colour)
{
    m_series->setColor(colour.isValid() ? colour : m_ownColour);
}

void TrendChart::refresh()
{
    const QList<QPointF>& points = m_window.points();
    // Runs before the empty check so that an emptied window clears the old line too.
    m_series->replace(points); // one update of the chart per sample
    if (points.isEmpty()) {
        m_axisX->setRange(0, m_window.capacity() - 1);
        m_axisY->setRange(0, 1);
        m_legend->clear();
        return;
    }
    // Relies on the points being in ascending x. The floor of first + 1 gives a single point a
    // range of width 1, not 0.
    const double first = points.first().x(), last = std::max(points.last().x(), first + 1);
    m_axisX->setRange(first, last);
    // Ticks on whole sample numbers.
    m_axisX->setTickAnchor(first);
    // Rounded up to whole samples: x from 0 to 59 with 6 ticks gives 59 / 5 = 11.8, so a tick
    // every 12.
    m_axisX->setTickInterval(std::max(1.0, std::ceil((last - first) / (m_axisY->tickCount() - 1))));
    auto [lo, hi] =
        std::minmax_element(points.begin(), points.end(),
                            [](const QPointF& a, const QPointF& b) { return a.y() < b.y(); });
    double bottom = lo->y(), top = hi->y();
    if (!std::isfinite(bottom) || !std::isfinite(top)) {
        bottom = -1;
        top = 1;
    }
    // The values take 5 % to 95 % of the plot height; a flat window still
    // gets a visible line in the middle.
    const double span = top - bottom;
    // Values 20 to 29 give span 9 and pad 0.5, so the axis runs 19.5 to 29.5. Flat at 250, the pad
    // is 2.5.
    const double pad = span > 0 ? span * 0.05 / 0.9 : std::max(1.0, std::abs(top) * 0.01);
    m_axisY->setRange(bottom - pad, top + pad);

    QString text;
    for (const QPointF& p : points) {
        if (!text.isEmpty())
            text += u'\n';
        text += QString::fromStdString(generalFormat(p.y()));
    }
    m_legend->setText(text);
}

} // namespace kelvara
