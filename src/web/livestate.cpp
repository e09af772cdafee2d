/*
 * Keeps one running picture of the station behind a mutex and gives it to readers as copies. A
 * sample goes to three places under one lock (the latest of its channel, the stream and the
 * channel's chart), but the version that wakes waiting readers rises for it at the next tick.
 * Changes of status and alarms raise the version at once. A reader hands the version it last saw
 * to waitForChange(), then fetches a snapshot, or the points after its last sequence number.
 */
#include "web/livestate.h"

namespace kelvara {

const char* liveStationStateName(LiveStationState state)
{
    switch (state) {
    case LiveStationState::Idle:
        return "idle";
    case LiveStationState::Sampling:
        return "sampling";
    case LiveStationState::Paused:
        return "paused";
    case LiveStationState::Waiting:
        return "waiting";
    }
    return "idle";
}

LiveState::LiveState()
{
    m_snapshot.channelAlarm.fill(AlarmState::Normal);
}

void LiveState::takeSample(const Sample& sample)
{
    takeSamples(std::span(&sample, 1));
}

void LiveState::takeSamples(std::span<const Sample> samples)
{
    const std::lock_guard lock(m_mutex);
    for (const Sample& sample : samples)
        addSample(sample);
}

void LiveState::addSample(const Sample& sample)
{
    // Checked before the number is used as an index; a sample refused here uses up no sequence
    // number and is not counted.
    if (!isChannel(sample.channel))
        return;
    ++m_snapshot.counts.samplesTaken;
    // Numbers start at 1, so pointsAfter(0) gives the whole stream. A status other than 0 empties
    // the value here, while the sample kept in `latest` stays as it came.
    const LivePoint point{++m_snapshot.lastSequence, sample.channel,
                          sample.time.toMSecsSinceEpoch(),
                          sample.status == 0 ? sample.temperature : std::nullopt, sample.unit};
    m_snapshot.latest[channelIndex(sample.channel)] = sample;
    m_stream.push_back(point);
    while (m_stream.size() > StreamBacklog)
        m_stream.pop_front();
    auto& chart = m_chart[channelIndex(sample.channel)];
    chart.push_back(point);
    // Measured from this sample's time, not from the clock, so a channel that falls silent keeps
    // its last points. A sample at 4,000,000 ms drops those before 400,000 ms; above ten samples a
    // second the 36,000 points run out first and the chart covers less than the hour.
    const qint64 oldest =
        point.timeMs - std::chrono::duration_cast<std::chrono::milliseconds>(ChartSpan).count();
    while (!chart.empty() && (chart.front().timeMs < oldest || chart.size() > MaxChartPoints))
        chart.pop_front();
    m_sampledSinceTick = true;
}

void LiveState::takeTick(const QDateTime& when)
{
    Q_UNUSED(when);
    const std::lock_guard lock(m_mutex);
    // Readers are woken once a tick, with its sample in place.
    if (m_sampledSinceTick)
        changed();
    m_sampledSinceTick = false;
}

void LiveState::setStation(const QString& name, const QString& port, qint64 intervalMs)
{
    const std::lock_guard lock(m_mutex);
    m_snapshot.station = name;
    m_snapshot.port = port;
    m_snapshot.intervalMs = intervalMs;
    changed();
}

void LiveState::setState(LiveStationState state)
{
    const std::lock_guard lock(m_mutex);
    if (m_snapshot.state == state)
        return;
    m_snapshot.state = state;
    changed();
}

void LiveState::setChannels(const ChannelConfig& channels)
{
    const std::lock_guard lock(m_mutex);
    if (m_snapshot.channels == channels)
        return;
    m_snapshot.channels = channels;
    changed();
}

void LiveState::setRecording(const LiveRecording& recording)
{
    const std::lock_guard lock(m_mutex);
    const bool statusChanged = m_snapshot.recording.status != recording.status;
    m_snapshot.recording = recording;
    // The text changes with every sample written: the next tick shows it.
    if (statusChanged)
        changed();
}

void LiveState::setPublishing(const std::optional<LivePublishing>& publishing)
{
    const std::lock_guard lock(m_mutex);
    // The first test also guards the second: once both sides agree on having a value, the kept one
    // can be read whenever the new one is there.
    const bool stateChanged = publishing.has_value() != m_snapshot.publishing.has_value() ||
                              (publishing && publishing->state != m_snapshot.publishing->state);
    m_snapshot.publishing = publishing;
    if (stateChanged)
        changed();
}

void LiveState::setAlarms(const QList<AlarmStatus>& active,
                          const std::array<AlarmState, ChannelCount>& byChannel)
{
    const std::lock_guard lock(m_mutex);
    m_snapshot.activeAlarms = active;
    m_snapshot.channelAlarm = byChannel;
    ++m_snapshot.alarmsVersion;
    changed();
}

void LiveState::addAlarmTransition(const AlarmTransition& transition)
{
    const std::lock_guard lock(m_mutex);
    m_snapshot.recentAlarms.push_front(transition);
    while (m_snapshot.recentAlarms.size() > RecentAlarmCount)
        m_snapshot.recentAlarms.pop_back();
    ++m_snapshot.alarmsVersion;
    changed();
}

LiveSnapshot LiveState::snapshot() const
{
    LiveSnapshot copy;
    {
        const std::lock_guard lock(m_mutex);
        copy = m_snapshot;
    }
    // Filled in outside the lock: the four counts are atomics, each read on its own, so they may
    // be a little ahead of the rest of the copy.
    copy.time = QDateTime::currentDateTime();
    copy.counts.samplesRecorded = m_recorded;
    copy.counts.samplesPublished = m_published;
    copy.counts.framesReceived = m_framesReceived;
    copy.counts.framesRejected = m_framesRejected;
    return copy;
}

std::uint64_t LiveState::version() const
{
    const std::lock_guard lock(m_mutex);
    return m_snapshot.version;
}

std::vector<LivePoint> LiveState::pointsAfter(std::uint64_t sequence) const
{
    const std::lock_guard lock(m_mutex);
    std::vector<LivePoint> points;
    // A reader that fell behind the backlog sees a gap: with 1000 points up to number 3000, asking
    // after 500 starts at 2001.
    for (const LivePoint& point : m_stream)
        if (point.sequence > sequence)
            points.push_back(point);
    return points;
}

std::array<std::vector<LivePoint>, ChannelCount> LiveState::chartPoints() const
{
    const std::lock_guard lock(m_mutex);
    std::array<std::vector<LivePoint>, ChannelCount> points;
    for (std::size_t i = 0; i < points.size(); ++i)
        points[i].assign(m_chart[i].begin(), m_chart[i].end());
    return points;
}

std::uint64_t LiveState::waitForChange(std::uint64_t seen, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_mutex);
    // The condition is tested before sleeping, so a change made since `seen` was read returns at
    // once, and a wake-up without a change goes back to waiting. On a timeout the result equals
    // `seen`.
    m_wake.wait_for(lock, timeout, [&] { return m_snapshot.version != seen; });
    return m_snapshot.version;
}

void LiveState::changed()
{
    ++m_snapshot.version;
    m_wake.notify_all();
}

} // namespace kelvara
