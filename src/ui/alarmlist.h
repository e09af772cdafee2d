// The alarm list: the active alarms, the most severe and newest first, then
// the latest transitions; acknowledging and shelving from it. Also how the
// window marks an alarm's state elsewhere (tab titles, the readout): always
// in text as well as in colour.
#pragma once

#include "core/alarms.h"

#include <QColor>
#include <QWidget>

#include <deque>
#include <functional>

class QLabel;
class QPushButton;
class QTableWidget;
class QToolButton;

namespace kelvara {

// A short mark of the alarm for a tab title: "\u25b2" above the high limit,
// "\u25bc\u25bc" below the low-low one, "\u26a0" a sensor fault..., followed by
// "!" while it waits for an acknowledgement ("\u2713!" once it has cleared);
// nothing while it is shelved.
QString alarmMark(AlarmKind kind, AlarmState state);
// "High-high: Active, unacknowledged".
QString alarmDescription(AlarmKind kind, AlarmState state);
// The background that marks the state; invalid for Normal and Disabled.
QColor alarmStateColor(AlarmState state);

class AlarmList : public QWidget
{
    Q_OBJECT
public:
    // Columns of the table, left to right.
    enum Column
    {
        TimeColumn,
        ChannelColumn,
        KindColumn,
        StateColumn,
        ValueColumn,
        LimitColumn,
        ColumnCount
    };
    // Transitions kept below the active alarms, the newest first.
    static constexpr int RecentLimit = 200;

    explicit AlarmList(AlarmMonitor& monitor, QWidget* parent = nullptr);

    // The moment acknowledgements and shelving are given; the clock's by
    // default.
    void setClock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }
    // Who gives them, recorded with them: the system's name of the user by
    // default.
    void setUserName(const QString& name) { m_userName = name; }
    QString userName() const { return m_userName; }

    QTableWidget* table() const { return m_table; }
    // The number of active alarms shown first.
    int activeRows() const { return m_activeRows; }

    // What the buttons do, for the selected row's alarm (or every alarm).
    void acknowledgeSelected();
    void acknowledgeAll();
    void shelveSelected(std::chrono::seconds duration);

    // Shows the monitor's alarms as they are now.
    void refresh();

Q_SIGNALS:
    // "Settings..." was clicked.
    void settingsRequested();

private:
    void addTransition(const AlarmTransition& transition);
    // The alarm of the selected row: false without one.
    bool selectedAlarm(int* channel, AlarmKind* kind) const;
    void showButtons();

    AlarmMonitor& m_monitor;
    std::function<QDateTime()> m_clock;
    QString m_userName;
    std::deque<AlarmTransition> m_recent; // newest first
    int m_activeRows = 0;
    QLabel* m_summary;
    QTableWidget* m_table;
    QPushButton* m_acknowledge;
    QPushButton* m_acknowledgeAll;
    QToolButton* m_shelve;
};

} // namespace kelvara
