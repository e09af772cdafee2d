/*
 * Shows alarms in one table, the monitor's active ones on top and the latest transitions below,
 * with buttons to acknowledge or shelve the selected one. The monitor holds the alarm states; the
 * list keeps only the recent transitions. The buttons hand the monitor the channel and kind stored
 * in the selected row, then refresh() rebuilds the rows from what the monitor reports. A
 * transition signalled by the monitor ends in the same refresh() by way of addTransition(). The
 * free functions supply the texts, marks and colours for a kind, a state or a quantity.
 */
#include "ui/alarmlist.h"

#include "core/username.h"
#include "device/units.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace kelvara {

namespace {

// Writes as few digits as still give the same double back, with a decimal point whatever the
// user's locale: 21.5 becomes "21.5" and 80.0 becomes "80".
QString number(double value)
{
    return QLocale::c().toString(value, 'f', QLocale::FloatingPointShortest);
}

bool isRate(AlarmKind kind)
{
    return kind == AlarmKind::RateUp || kind == AlarmKind::RateDown;
}

// An alarm's value or limit, in what it is counted in.
QString quantityText(AlarmKind kind, const std::optional<double>& quantity,
                     const std::optional<Unit>& unit)
{
    // A missing value or limit leaves its cell empty instead of showing a zero.
    if (!quantity)
        return {};
    if (isRate(kind))
        return number(*quantity) + AlarmList::tr(" \u00b0/min");
    if (kind == AlarmKind::Stale)
        return number(*quantity) + AlarmList::tr(" s");
    return number(*quantity) + u' ' + unitSymbol(unit);
}

// Both the "Acknowledge" button and the count in the summary go by this, so a cleared alarm nobody
// has acknowledged still counts.
bool waitsForAcknowledgement(AlarmState state)
{
    return state == AlarmState::ActiveUnacknowledged || state == AlarmState::ClearedUnacknowledged;
}

} // namespace

// The kind gives the symbol and the state what follows it. HighHigh gives "▲▲!" while active and
// unacknowledged, "▲▲✓!" once cleared but unacknowledged, and plain "▲▲" when active and
// acknowledged. The other states give an empty string, whatever the kind.
QString alarmMark(AlarmKind kind, AlarmState state)
{
    // Short, so that ten channel tabs with their marks still fit the window.
    QString mark;
    switch (kind) {
    case AlarmKind::HighHigh:
        mark = u"\u25b2\u25b2"_s;
        break;
    case AlarmKind::High:
        mark = u"\u25b2"_s;
        break;
    case AlarmKind::Low:
        mark = u"\u25bc"_s;
        break;
    case AlarmKind::LowLow:
        mark = u"\u25bc\u25bc"_s;
        break;
    case AlarmKind::RateUp:
        mark = u"\u2197"_s;
        break;
    case AlarmKind::RateDown:
        mark = u"\u2198"_s;
        break;
    case AlarmKind::SensorFault:
        mark = u"\u26a0"_s;
        break;
    case AlarmKind::Stale:
        mark = u"\u2026"_s;
        break;
    }
    switch (state) {
    case AlarmState::ActiveUnacknowledged:
        return mark + u'!';
    case AlarmState::ClearedUnacknowledged:
        return mark + u"\u2713!"_s;
    case AlarmState::ActiveAcknowledged:
        return mark;
    case AlarmState::Shelved: // hidden for now: no mark
    case AlarmState::Normal:
    case AlarmState::Disabled:
        return {};
    }
    return {};
}

QString alarmDescription(AlarmKind kind, AlarmState state)
{
    return alarmKindText(kind) + u": "_s + alarmStateText(state);
}

// An invalid QColor means the state has no colour of its own; callers test isValid() before
// painting with it, as refresh() does.
QColor alarmStateColor(AlarmState state)
{
    switch (state) {
    case AlarmState::ActiveUnacknowledged:
        return QColor(0xff, 0x5c, 0x5c); // red
    case AlarmState::ActiveAcknowledged:
        return QColor(0xff, 0xb0, 0x40); // amber
    case AlarmState::ClearedUnacknowledged:
        return QColor(0x8c, 0xc8, 0xff); // blue: over, still to be seen
    case AlarmState::Shelved:
        return QColor(0xc8, 0xc8, 0xc8); // grey
    case AlarmState::Normal:
    case AlarmState::Disabled:
        return {};
    }
    return {};
}

// The list starts with the present time as its clock and the system's user name; both go to the
// monitor with each acknowledgement or shelving.
AlarmList::AlarmList(AlarmMonitor& monitor, QWidget* parent)
    : QWidget(parent), m_monitor(monitor), m_clock([] { return QDateTime::currentDateTime(); }),
      m_userName(systemUserName()), m_summary(new QLabel),
      m_table(new QTableWidget(0, ColumnCount)), m_acknowledge(new QPushButton(tr("&Acknowledge"))),
      m_acknowledgeAll(new QPushButton(tr("Acknowledge a&ll"))), m_shelve(new QToolButton)
{
    setObjectName(u"alarmList"_s);
    m_summary->setObjectName(u"alarmSummary"_s);
    m_table->setObjectName(u"alarmRows"_s);
    m_table->setHorizontalHeaderLabels(
        {tr("Time"), tr("Channel"), tr("Kind"), tr("State"), tr("Value"), tr("Limit")});
    m_table->verticalHeader()->hide();
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Whole rows, one at a time: selectedAlarm() can then take the first selected cell as speaking
    // for the one alarm chosen.
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->setColumnWidth(TimeColumn, 140);
    m_table->setColumnWidth(ChannelColumn, 60);
    m_table->setColumnWidth(KindColumn, 100);
    m_table->setColumnWidth(StateColumn, 170);
    m_table->setColumnWidth(ValueColumn, 80);

    m_acknowledge->setObjectName(u"acknowledge"_s);
    m_acknowledgeAll->setObjectName(u"acknowledgeAll"_s);
    m_shelve->setObjectName(u"shelve"_s);
    m_shelve->setText(tr("&Shelve"));
    m_shelve->setToolTip(tr("Hide the selected alarm for a while"));
    m_shelve->setPopupMode(QToolButton::InstantPopup);
    auto* shelveMenu = new QMenu(m_shelve);
    using namespace std::chrono_literals;
    // The durations are all converted to seconds so that the three pairs have one type, which the
    // braced list needs. Each action's lambda keeps its own copy of the duration, since it runs
    // long after the loop has ended.
    for (const auto& [text, duration] : {std::pair{tr("15 minutes"), std::chrono::seconds(15min)},
                                         std::pair{tr("1 hour"), std::chrono::seconds(1h)},
                                         std::pair{tr("8 hours"), std::chrono::seconds(8h)}}) {
        connect(shelveMenu->addAction(text), &QAction::triggered, this,
                [this, chosen = duration] { shelveSelected(chosen); });
    }
    m_shelve->setMenu(shelveMenu);
    auto* settings = new QPushButton(tr("S&ettings\u2026"));
    settings->setObjectName(u"alarmSettings"_s);
    connect(m_acknowledge, &QPushButton::clicked, this, &AlarmList::acknowledgeSelected);
    connect(m_acknowledgeAll, &QPushButton::clicked, this, &AlarmList::acknowledgeAll);
    connect(settings, &QPushButton::clicked, this, &AlarmList::settingsRequested);
    connect(m_table, &QTableWidget::itemSelectionChanged, this, &AlarmList::showButtons);

    // The widgets were created without a parent; adding the layouts to this widget makes it their
    // parent, and so the one that deletes them.
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_acknowledge);
    buttons->addWidget(m_acknowledgeAll);
    buttons->addWidget(m_shelve);
    buttons->addStretch(1);
    buttons->addWidget(settings);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_summary);
    layout->addWidget(m_table, 1);
    layout->addLayout(buttons);

    // The first refresh() fills the table with alarms that were active before the list existed,
    // for which no transition will arrive here.
    connect(&m_monitor, &AlarmMonitor::transitioned, this, &AlarmList::addTransition);
    refresh();
}

// The newest transition goes to the front, so the table shows the history newest first, and the
// oldest drops out once RecentLimit is exceeded.
void AlarmList::addTransition(const AlarmTransition& transition)
{
    m_recent.push_front(transition);
    if (m_recent.size() > RecentLimit)
        m_recent.pop_back();
    refresh();
}

void AlarmList::refresh()
{
    // The alarm shown selected stays selected.
    int selectedChannel = 0;
    AlarmKind selectedKind = AlarmKind::High;
    // Read before the rows are refilled, because setItem() deletes the items that carry the
    // selected channel and kind.
    const bool hadSelection = selectedAlarm(&selectedChannel, &selectedKind);
    const int selectedRow = m_table->currentRow();

    const QList<AlarmStatus> active = m_monitor.activeAlarms();
    m_activeRows = int(active.size());
    // The rows must exist before fill() runs: setItem() puts nothing into a row beyond the count.
    m_table->setRowCount(int(active.size() + m_recent.size()));
    int row = 0;
    // Writes one row and moves on to the next, so the order of the calls below is the order in the
    // table. `current` is true for active alarms only; history rows keep the table's normal
    // colours.
    const auto fill = [this, &row](const QDateTime& time, int channel, AlarmKind kind,
                                   AlarmState state, const QString& value, const QString& limit,
                                   bool current) {
        const QString texts[ColumnCount] = {time.toLocalTime().toString(u"yyyy-MM-dd HH:mm:ss"_s),
                                            QLocale::c().toString(channel),
                                            alarmKindText(kind),
                                            alarmStateText(state),
                                            value,
                                            limit};
        const QColor colour = alarmStateColor(state);
        for (int column = 0; column < ColumnCount; ++column) {
            auto* item = new QTableWidgetItem(texts[column]);
            // Every cell carries the channel and kind, the kind as its enum number, so the alarm
            // can be told from any of them without parsing the translated text.
            item->setData(Qt::UserRole, channel);
            item->setData(Qt::UserRole + 1, int(kind));
            if (current && colour.isValid()) {
                item->setBackground(colour);
                // The state colours are light, so black text stays readable even where the
                // palette's own text is light.
                item->setForeground(QColor(Qt::black));
            }
            if (column == ChannelColumn || column == ValueColumn || column == LimitColumn)
                item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            m_table->setItem(row, column, item);
        }
        ++row;
    };
    for (const AlarmStatus& a : active)
        fill(a.since, a.channel, a.kind, a.state, quantityText(a.kind, a.value, a.unit),
             quantityText(a.kind, a.limit, a.unit), true);
    for (const AlarmTransition& t : m_recent)
        fill(t.time, t.channel, t.kind, t.state, quantityText(t.kind, t.value, t.unit),
             quantityText(t.kind, t.limit, t.unit), false);

    // Counted over the active alarms alone, not the history: with one unacknowledged and one
    // acknowledged alarm listed, the summary starts "2 active, 1 unacknowledged".
    const auto waiting = std::count_if(active.begin(), active.end(), [](const AlarmStatus& a) {
        return waitsForAcknowledgement(a.state);
    });
    m_summary->setText(active.isEmpty() ? tr("No active alarms.")
                                        : tr("%1 active, %2 unacknowledged; below them the "
                                             "latest changes.")
                                              .arg(active.size())
                                              .arg(waiting));

    if (hadSelection) {
        for (int r = 0; r < m_table->rowCount(); ++r) {
            const QTableWidgetItem* item = m_table->item(r, 0);
            if (item->data(Qt::UserRole).toInt() == selectedChannel &&
                item->data(Qt::UserRole + 1).toInt() == int(selectedKind) &&
                (r < m_activeRows) == (selectedRow < m_activeRows)) {
                m_table->selectRow(r);
                break;
            }
        }
    }
    m_acknowledgeAll->setEnabled(waiting > 0);
    // Called even if the selection is unchanged, because the selected alarm's state may have
    // changed, which itemSelectionChanged does not report.
    showButtons();
}

// Returns false with nothing selected and then leaves both outputs as they were, so callers must
// check the result before using them. Neither pointer may be null.
bool AlarmList::selectedAlarm(int* channel, AlarmKind* kind) const
{
    const QList<QTableWidgetItem*> selected = m_table->selectedItems();
    if (selected.isEmpty())
        return false;
    *channel = selected.first()->data(Qt::UserRole).toInt();
    *kind = static_cast<AlarmKind>(selected.first()->data(Qt::UserRole + 1).toInt());
    return true;
}

// The buttons follow the alarm's state in the monitor now, not the state written in the row, so a
// history row offers what its alarm allows at present.
void AlarmList::showButtons()
{
    int channel = 0;
    AlarmKind kind = AlarmKind::High;
    const bool selected = selectedAlarm(&channel, &kind);
    // Without a selection the monitor is not asked, as channel 0 is only a placeholder; Normal
    // then disables both buttons.
    const AlarmState state = selected ? m_monitor.status(channel, kind).state : AlarmState::Normal;
    m_acknowledge->setEnabled(waitsForAcknowledgement(state));
    m_shelve->setEnabled(selected && state != AlarmState::Normal && state != AlarmState::Disabled &&
                         state != AlarmState::Shelved);
}

// The channel and kind are copies, so they stay valid if the rows are rebuilt while the monitor
// handles the call.
void AlarmList::acknowledgeSelected()
{
    int channel = 0;
    AlarmKind kind = AlarmKind::High;
    if (selectedAlarm(&channel, &kind))
        m_monitor.acknowledge(channel, kind, m_clock(), m_userName);
    refresh();
}

// Needs no selection: the monitor decides which alarms this covers, and all get the same time and
// user name.
void AlarmList::acknowledgeAll()
{
    m_monitor.acknowledgeAll(m_clock(), m_userName);
    refresh();
}

// Reached from the shelve menu with the entry's duration, so "15 minutes" passes 900 seconds,
// counted from the clock's present time. With nothing selected the monitor is left alone and the
// list merely refreshed.
void AlarmList::shelveSelected(std::chrono::seconds duration)
{
    int channel = 0;
    AlarmKind kind = AlarmKind::High;
    if (selectedAlarm(&channel, &kind))
        m_monitor.shelve(channel, kind, duration, m_clock(), m_userName);
    refresh();
}

} // namespace kelvara
