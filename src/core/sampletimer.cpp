/*
 * Both setters store their value and leave it to apply() to start, restart or stop the one timer.
 */
#include "core/sampletimer.h"

#include <algorithm>
#include <limits>

namespace kelvara {

SampleTimer::SampleTimer(QObject* parent) : QObject(parent)
{
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &SampleTimer::timeout);
}

void SampleTimer::setPeriod(qint64 milliseconds)
{
    m_period = std::min<qint64>(milliseconds, std::numeric_limits<int>::max());
    apply();
}

void SampleTimer::setEnabled(bool enabled)
{
    m_enabled = enabled;
    apply();
}

void SampleTimer::apply()
{
    if (!m_enabled || m_period <= 0) {
        m_timer.stop();
        return;
    }
    const int period = int(m_period);
    // Starting an active timer would begin its wait afresh, so repeating the same period must not
    // reach start() and delay the next tick.
    if (!m_timer.isActive() || m_timer.interval() != period)
        m_timer.start(period);
}

} // namespace kelvara
