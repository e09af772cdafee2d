/*
 * Sets out one channel's page, with the trend chart at a fixed width and the history table taking
 * the rest, both fed from the LiveHistory passed in.
 */
#include "ui/channelpage.h"

#include "core/sampler.h"
#include "ui/historyview.h"
#include "ui/trendchart.h"

#include <QHBoxLayout>

using namespace Qt::StringLiterals;

namespace kelvara {

namespace {
constexpr int ChartWidth = 473;
} // namespace

ChannelPage::ChannelPage(LiveHistory& live, int channel, QWidget* parent)
    : QWidget(parent), m_channel(channel),
      m_chart(new TrendChart(live.trends().channelPage(channel), u"ChartBigC%1"_s.arg(channel),
                             u"LineBigC%1"_s.arg(channel), channel, false, this)),
      m_table(new HistoryView(this))
{
    setObjectName(u"tabC%1"_s.arg(channel));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // With the chart's width fixed, the table's stretch of 1 gives it whatever a wider window
    // adds.
    m_chart->setFixedWidth(ChartWidth);
    layout->addWidget(m_chart);
    m_table->setObjectName(u"vtC%1"_s.arg(channel));
    m_table->setModel(live.history().table(channel));
    layout->addWidget(m_table, 1);
}

} // namespace kelvara
