/*
 * Runs the measuring: each timer tick passes the link's current reading through the sampler and on
 * to the recorder and the signals' listeners. setState() opens no port but does the rest of a
 * state change, so start() and tryReconnect() open the link before they call it. When the device
 * is lost, onDeviceLost() notes what is needed to resume, and tryReconnect() polls until the port
 * opens again.
 */
#include "core/acquisition.h"

#include <QSignalBlocker>

using namespace Qt::StringLiterals;

namespace kelvara {

Acquisition::Acquisition(QObject* parent) : QObject(parent)
{
    m_timer.setObjectName(u"Timer1"_s);
    // A tick takes the latest reading: the line may wake the program a few
    // times a second rather than for each of the device's frames.
    m_link.setReadBatching(true);
    connect(&m_timer, &SampleTimer::timeout, this, &Acquisition::tick);
    connect(&m_link, &PortLink::deviceLost, this, &Acquisition::onDeviceLost);
    connect(&m_link, &PortLink::readoutCleared, this, &Acquisition::readoutCleared);
    connect(&m_link, &PortLink::readingReset, this, &Acquisition::readingReset);
    m_reconnectTimer.setInterval(1000);
    connect(&m_reconnectTimer, &QTimer::timeout, this, &Acquisition::tryReconnect);
}

Acquisition::~Acquisition()
{
    m_link.close();
}

void Acquisition::setState(State state)
{
    m_state = state;
    if (state == State::Idle || state == State::Waiting)
        m_link.close();
    m_timer.setEnabled(state == State::Sampling);
    if (state == State::Waiting)
        m_reconnectTimer.start();
    else
        m_reconnectTimer.stop();
    // Sent last, so listeners find the port and both timers already in the new state.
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
    // Compared before setSettings() replaces the old settings. If the line is unchanged, the open
    // port is left undisturbed.
    const bool sameLine = settings.sameLine(m_link.settings());
    m_link.setSettings(settings);
    if (sameLine || !m_link.isOpen())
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
    // The sampler may take no sample from a reading; then nothing is recorded, though
    // readingSampled has gone out.
    if (const auto sample = m_sampler.record(m_link.reading())) {
        m_recorder.record(*sample);
        Q_EMIT sampleTaken(*sample);
    }
}

bool Acquisition::loadHistory(RecordingFile& recording)
{
    bool ok = false;
    {
        // Charts are drawn once at the end, not once a sample.
        const QSignalBlocker quiet(m_trends);
        ok = recording.forEachSample([this](const Sample& s) { m_sampler.restore(s); });
    }
    // The blocker's scope has ended, so these signals get through. They are sent after a failed
    // read too, which shows the samples restored before it.
    for (int channel = 1; channel <= ChannelCount; ++channel)
        Q_EMIT m_trends.pointAdded(channel);
    return ok;
}

void Acquisition::onDeviceLost(const QString& reason)
{
    // The port is closed already; everything received and recorded stays.
    const bool wait = m_link.settings().reconnect;
    // Must be read before setState() overwrites m_state: a paused acquisition comes back paused.
    m_stateBeforeLoss = m_state == State::Paused ? State::Paused : State::Sampling;
    m_lostIdentity = m_link.identity();
    m_recorder.recordEvent(u"lost"_s);
    setState(wait ? State::Waiting : State::Idle);
    Q_EMIT deviceLost(reason);
}

QString Acquisition::awaitedPort() const
{
    // The identity finds an adapter that returns under another name; without a match the old port
    // name stands.
    const QString byIdentity = PortLink::findPort(m_lostIdentity);
    return byIdentity.isEmpty() ? m_link.settings().portName : byIdentity;
}

void Acquisition::tryReconnect()
{
    if (m_state != State::Waiting)
        return;
    PortSettings settings = m_link.settings();
    const QString where = awaitedPort();
    // If the adapter was ttyUSB0 and is now ttyUSB1, the settings are changed to ttyUSB1 before
    // opening.
    if (where != settings.portName && !where.isEmpty()) {
        settings.portName = where; // the same adapter under another name
        m_link.setSettings(settings);
    }
    // A failure is not reported: the state stays Waiting and the timer tries again a second later.
    if (!m_link.open())
        return;
    m_recorder.recordEvent(u"found"_s);
    // Leaving Waiting also stops the reconnect timer.
    setState(m_stateBeforeLoss);
    Q_EMIT deviceFound();
}

} // namespace kelvara
