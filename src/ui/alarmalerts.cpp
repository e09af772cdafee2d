/*
 * Turns the monitor's alarms into a repeating beep and desktop notices. Each transition reaches
 * takeTransition(), which first brings the beep in line through update() and then builds a notice
 * if the alarm is active and unacknowledged. The beep depends on the sound switch and the
 * monitor's whole list of active alarms, not on the one transition.
 */
#include "ui/alarmalerts.h"

#include "device/units.h"
#include "ui/desktopnotifier.h"

#include <QApplication>
#include <QLocale>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace kelvara {

AlarmAlerts::AlarmAlerts(AlarmMonitor& monitor, QObject* parent)
    : QObject(parent), m_monitor(monitor), m_notifier(new DesktopNotifier(this))
{
    m_beep.setInterval(BeepIntervalMs);
    connect(&m_beep, &QTimer::timeout, this, [] { QApplication::beep(); });
    connect(&m_monitor, &AlarmMonitor::transitioned, this, &AlarmAlerts::takeTransition);
}

void AlarmAlerts::setSound(bool on)
{
    m_sound = on;
    update();
}

// An alarm that has cleared without being acknowledged still counts as waiting, so the beep
// outlasts it.
void AlarmAlerts::update()
{
    const QList<AlarmStatus> active = m_monitor.activeAlarms();
    const bool waiting = std::any_of(active.begin(), active.end(), [](const AlarmStatus& a) {
        return a.state == AlarmState::ActiveUnacknowledged ||
               a.state == AlarmState::ClearedUnacknowledged;
    });
    // A running timer is left alone, as restarting it would put off the next beep; a new one beeps
    // at once, its first timeout being an interval away.
    if (!(m_sound && waiting)) {
        m_beep.stop();
    } else if (!m_beep.isActive()) {
        QApplication::beep();
        m_beep.start();
    }
}

void AlarmAlerts::takeTransition(const AlarmTransition& t)
{
    update();
    if (t.state != AlarmState::ActiveUnacknowledged)
        return;
    QString body;
    const auto number = [](double v) {
        return QLocale::c().toString(v, 'f', QLocale::FloatingPointShortest);
    };
    // The value and the limit are counted in the same.
    const bool rate = t.kind == AlarmKind::RateUp || t.kind == AlarmKind::RateDown;
    const QString unit = rate                         ? tr("\u00b0/min")
                         : t.kind == AlarmKind::Stale ? tr("s")
                                                      : unitSymbol(t.unit);
    if (t.value)
        body = tr("%1 %2").arg(number(*t.value), unit);
    // A rate alarm at 12.5 with limit 10 reads "12.5 °/min, limit 10 °/min"; without a value, the
    // limit stands alone.
    if (t.limit && t.kind != AlarmKind::SensorFault) {
        body +=
            (body.isEmpty() ? QString() : u", "_s) + tr("limit %1 %2").arg(number(*t.limit), unit);
    }
    m_notifier->notify(u"%1/%2"_s.arg(t.channel).arg(alarmKindName(t.kind)),
                       tr("Channel %1: %2 alarm").arg(t.channel).arg(alarmKindText(t.kind)), body,
                       t.severity == AlarmSeverity::High || t.severity == AlarmSeverity::Critical);
}

} // namespace kelvara
