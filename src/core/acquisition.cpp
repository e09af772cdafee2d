#include "core/acquisition.h"

#include <QSignalBlocker>

using namespace Qt::StringLiterals;

namespace kelvara {

Acquisition::Acquisition(QObject* parent) : QObject(parent)
{
    m_timer.setObjectName(u"Timer1"_s);
    connect(&m_timer, &SampleTimer::timeout, this, &Acquisition::tick);
    connect(&m_link, &PortLink::deviceLost, this, &Acquisition::onDeviceLost);
    connect(&m_link, &PortLink::readoutCleared, this, &Acquisition::readoutCleared);
    connect(&m_link, &PortLink::readingReset, this, &Acquisition::readingReset);
}

Acquisition::~Acquisition()
{
    m_link.close();
}

void Acquisition::setState(State state)
{
    m_state = state;
    if (state == State::Idle)
        m_link.close();
    m_timer.setEnabled(state == State::Sampling);
    Q_EMIT stateChanged(state);
}

bool Acquisition::start()
{
    if (!m_link.open())
        return false;
    setState(State::Sampling);
    return true;
}

bool Acquisition::applySettings(const PortSettings& settings)
{
    m_link.setSettings(settings);
    if (!m_link.isOpen())
        return true;
    m_link.close();
    if (m_link.open())
        return true;
    setState(State::Idle);
    return false;
}

void Acquisition::tick()
{
    Q_EMIT readingSampled(m_link.reading());
    if (const auto sample = m_sampler.record(m_link.reading()))
        m_recorder.record(*sample);
}

bool Acquisition::loadHistory(RecordingFile& recording)
{
    bool ok = false;
    {
        // Charts are drawn once at the end, not once a sample.
        const QSignalBlocker quiet(m_trends);
        ok = recording.forEachSample([this](const Sample& s) { m_sampler.restore(s); });
    }
    for (int channel = 1; channel <= ChannelCount; ++channel)
        Q_EMIT m_trends.pointAdded(channel);
    return ok;
}

void Acquisition::onDeviceLost(const QString& reason)
{
    // The port is closed already; everything received and recorded stays.
    setState(State::Idle);
    Q_EMIT deviceLost(reason);
}

} // namespace kelvara
