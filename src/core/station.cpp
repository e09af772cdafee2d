#include "core/station.h"

#include "core/sampler.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace kelvara {

QString samplingModeName(SamplingMode mode)
{
    return mode == SamplingMode::EveryChannel ? u"every"_s : u"last"_s;
}

QDateTime tickTime()
{
    // Every sink that turns a sample's time into UTC then subtracts, instead
    // of asking the system's zone again for each sample of the tick.
    const QDateTime local = QDateTime::currentDateTime();
    return local.toOffsetFromUtc(local.offsetFromUtc());
}

std::optional<SamplingMode> samplingModeNamed(QStringView name)
{
    for (const SamplingMode mode : {SamplingMode::LastFrame, SamplingMode::EveryChannel}) {
        if (name == samplingModeName(mode))
            return mode;
    }
    return std::nullopt;
}

Station::Station(QObject* parent) : QObject(parent)
{
    m_timer.setObjectName(u"Timer1"_s);
    // A tick takes the latest readings: the line may wake the program a few
    // times a second rather than for each of the device's frames, which are
    // all decoded still.
    m_link.setReadBatching(true);
    connect(&m_timer, &SampleTimer::timeout, this, &Station::tick);
    connect(&m_link, &PortLink::deviceLost, this, &Station::onDeviceLost);
    connect(&m_link, &PortLink::readoutCleared, this, &Station::readoutCleared);
    connect(&m_link, &PortLink::readingReset, this, &Station::readingReset);
    m_reconnectTimer.setInterval(1000);
    connect(&m_reconnectTimer, &QTimer::timeout, this, &Station::tryReconnect);
}

Station::~Station()
{
    m_link.close();
}

void Station::addSink(StationSink* sink)
{
    if (sink && std::find(m_sinks.begin(), m_sinks.end(), sink) == m_sinks.end())
        m_sinks.push_back(sink);
}

void Station::removeSink(StationSink* sink)
{
    std::erase(m_sinks, sink);
}

void Station::applyState(State state)
{
    // Sampling starts (again) from the frames that arrive from now on: one
    // that came before, while paused or before a loss, is no fresher than
    // the samples already taken.
    if (state == State::Sampling && m_state != State::Sampling)
        m_link.dropLatestByChannel();
    m_state = state;
    if (state == State::Idle || state == State::Waiting)
        m_link.close();
    m_timer.setEnabled(state == State::Sampling);
    if (state == State::Waiting)
        m_reconnectTimer.start();
    else
        m_reconnectTimer.stop();
    Q_EMIT stateChanged(state);
}

bool Station::connectPort(QString* error)
{
    if (!m_link.open(error))
        return false;
    applyState(State::Sampling);
    return true;
}

void Station::disconnectPort()
{
    applyState(State::Idle);
}

void Station::pause()
{
    applyState(State::Paused);
}

void Station::resume()
{
    applyState(State::Sampling);
}

void Station::setSamplingMode(SamplingMode mode)
{
    if (mode == m_samplingMode)
        return;
    const SamplingMode before = m_samplingMode;
    m_samplingMode = mode;
    Q_EMIT samplingModeChanged(before, mode);
}

void Station::setInterval(std::chrono::milliseconds period)
{
    const std::chrono::milliseconds before = interval();
    m_timer.setPeriod(period.count());
    if (interval() != before)
        Q_EMIT intervalChanged(before, interval());
}

bool Station::applyPortSettings(const PortSettings& settings)
{
    const PortSettings before = m_link.settings();
    const bool sameLine = settings.sameLine(before);
    m_link.setSettings(settings);
    if (!(settings == before))
        Q_EMIT portSettingsChanged(before, settings);
    if (sameLine || !m_link.isOpen())
        return true;
    m_link.close();
    if (m_link.open())
        return true;
    applyState(State::Idle);
    return false;
}

std::vector<Sample> Station::samplesAt(const QDateTime& time)
{
    // Taken at every tick in either mode, so that a change of mode starts
    // from the frames since the tick before.
    const std::vector<CurrentReading> latest = m_link.takeLatestByChannel();
    std::vector<Sample> samples;
    if (m_samplingMode == SamplingMode::LastFrame) {
        if (auto sample = sampleOf(m_link.reading(), time)) {
            calibrate(*sample, m_channels);
            samples.push_back(std::move(*sample));
        }
        return samples;
    }
    samples.reserve(latest.size());
    for (const CurrentReading& reading : latest) {
        if (auto sample = sampleOf(reading, time)) {
            calibrate(*sample, m_channels);
            samples.push_back(std::move(*sample));
        }
    }
    return samples;
}

void Station::tick()
{
    CurrentReading shown = m_link.reading();
    calibrate(shown, m_channels);
    Q_EMIT readingSampled(shown);
    const QDateTime now = tickTime();
    const std::vector<Sample> samples = samplesAt(now);
    // A sink may remove itself meanwhile: walk a copy.
    const std::vector<StationSink*> sinks = m_sinks;
    if (!samples.empty()) {
        for (StationSink* sink : sinks)
            sink->takeSamples(samples);
    }
    for (StationSink* sink : sinks)
        sink->takeTick(now);
    for (const Sample& sample : samples)
        Q_EMIT sampleTaken(sample);
}

void Station::tellSinks(StationEvent event)
{
    const QDateTime now = QDateTime::currentDateTime();
    const std::vector<StationSink*> sinks = m_sinks;
    for (StationSink* sink : sinks)
        sink->takeEvent(event, now);
}

void Station::onDeviceLost(const QString& reason)
{
    // The port is closed already; everything received and recorded stays.
    const bool wait = m_link.settings().reconnect;
    m_stateBeforeLoss = m_state == State::Paused ? State::Paused : State::Sampling;
    m_lostIdentity = m_link.identity();
    tellSinks(StationEvent::Lost);
    applyState(wait ? State::Waiting : State::Idle);
    Q_EMIT deviceLost(reason);
}

QString Station::awaitedPort() const
{
    const QString byIdentity = PortLink::findPort(m_lostIdentity);
    return byIdentity.isEmpty() ? m_link.settings().portName : byIdentity;
}

void Station::tryReconnect()
{
    if (m_state != State::Waiting)
        return;
    PortSettings settings = m_link.settings();
    const QString where = awaitedPort();
    if (where != settings.portName && !where.isEmpty()) {
        settings.portName = where; // the same adapter under another name
        m_link.setSettings(settings);
    }
    if (!m_link.open())
        return;
    tellSinks(StationEvent::Found);
    applyState(m_stateBeforeLoss);
    Q_EMIT deviceFound();
}

} // namespace kelvara
