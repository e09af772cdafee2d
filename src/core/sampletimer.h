// The sampling timer: a period in milliseconds and an enabled flag. Setting
// either to the value it has changes nothing; a running timer starts a new
// period only when the period really changes; a period of 0 or less gives no
// ticks.
#pragma once

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <limits>

namespace kelvara {

// The longest sampling interval in whole seconds: the timer counts
// milliseconds in an int.
inline constexpr std::int32_t LongestIntervalSeconds = std::numeric_limits<int>::max() / 1000;

class SampleTimer : public QObject
{
    Q_OBJECT
public:
    explicit SampleTimer(QObject* parent = nullptr);

    // Periods beyond what the timer takes are clamped to its longest.
    void setPeriod(qint64 milliseconds);
    qint64 period() const { return m_period; }
    void setEnabled(bool enabled);
    bool isEnabled() const { return m_enabled; }
    // Whether ticks are coming.
    bool isTicking() const { return m_timer.isActive(); }
    // Milliseconds to the next tick, -1 when none is coming.
    int remainingTime() const { return m_timer.remainingTime(); }

Q_SIGNALS:
    void timeout();

private:
    void apply();
    QTimer m_timer;
    qint64 m_period = 0;
    bool m_enabled = false;
};

} // namespace kelvara
