// What calls for attention while an alarm waits for its acknowledgement: a
// beep every few seconds (unless chosen off), and a desktop notice as an
// alarm comes on.
#pragma once

#include "core/alarms.h"

#include <QObject>
#include <QTimer>

namespace kelvara {

class DesktopNotifier;

class AlarmAlerts : public QObject
{
    Q_OBJECT
public:
    static constexpr int BeepIntervalMs = 3000;

    explicit AlarmAlerts(AlarmMonitor& monitor, QObject* parent = nullptr);

    void setSound(bool on);
    bool sound() const { return m_sound; }
    // Whether it beeps now.
    bool isSounding() const { return m_beep.isActive(); }

    // Beeps, or stops, as the monitor's alarms are now.
    void update();

private:
    void takeTransition(const AlarmTransition& transition);

    AlarmMonitor& m_monitor;
    bool m_sound = true;
    QTimer m_beep;
    DesktopNotifier* m_notifier;
};

} // namespace kelvara
