// A channel's own page: its large trend chart beside its history table.
#pragma once

#include <QWidget>

namespace kelvara {

class LiveHistory;
class HistoryView;
class TrendChart;

class ChannelPage : public QWidget
{
    Q_OBJECT
public:
    ChannelPage(LiveHistory& live, int channel, QWidget* parent = nullptr);

    int channel() const { return m_channel; }
    TrendChart* chart() const { return m_chart; }
    HistoryView* table() const { return m_table; }

private:
    int m_channel;
    TrendChart* m_chart;  // ChartBigC<n>
    HistoryView* m_table; // vtC<n>
};

} // namespace kelvara
