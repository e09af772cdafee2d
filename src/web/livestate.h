// What the station shows to readers on other threads (the HTTP server): the
// latest sample of each channel, the last hour of samples, the station's,
// recording's and publishing's status, the alarms, and the counts. Fed on the
// station's thread; read from any thread as a copy taken under a lock, so a
// reader never holds up a tick for longer than that copy.
#pragma once

#include "core/alarms.h"
#include "core/channelconfig.h"
#include "core/channels.h"
#include "core/stationsink.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace kelvara {

// The station's states as the server names them.
enum class LiveStationState
{
    Idle,
    Sampling,
    Paused,
    Waiting,
};
const char* liveStationStateName(LiveStationState state); // "idle", "sampling", ...

struct LiveRecording
{
    // off, opening (the recorder checks and opens the file: not to be read
    // yet), recording, held (writing fails: samples wait in memory), stopped
    QString status = QStringLiteral("off");
    QString file;   // the file's name, without its folder
    QString path;   // the file, for reading it (never shown)
    QString text;   // the window's status text
    QString reason; // why writing fails (held) or ended (stopped)
};

struct LivePublishing
{
    QString state; // connecting, connected, disconnected
    QString text;
};

// One sample as the stream and the charts take it.
struct LivePoint
{
    std::uint64_t sequence = 0; // counts every sample taken, from 1
    int channel = 0;
    qint64 timeMs = 0;
    std::optional<double> value; // empty where the status hides it
    std::optional<Unit> unit;
};

struct LiveCounts
{
    qint64 samplesTaken = 0;
    qint64 samplesRecorded = 0;
    qint64 samplesPublished = 0;
    qint64 framesReceived = 0;
    qint64 framesRejected = 0;
};

// A copy of everything at one moment.
struct LiveSnapshot
{
    std::uint64_t version = 0; // grows with every change a reader is woken for
    QDateTime time;            // when the copy was taken
    QString station;
    QString port;
    LiveStationState state = LiveStationState::Idle;
    qint64 intervalMs = 0;
    LiveRecording recording;
    std::optional<LivePublishing> publishing;
    LiveCounts counts;
    std::array<std::optional<Sample>, ChannelCount> latest;
    std::array<AlarmState, ChannelCount> channelAlarm{};
    QList<AlarmStatus> activeAlarms;
    std::deque<AlarmTransition> recentAlarms; // newest first
    std::uint64_t lastSequence = 0;           // of the newest sample taken
    std::uint64_t alarmsVersion = 0;          // grows with every change of the alarms
    ChannelConfig channels;                   // names, colours, calibrations
};

class LiveState : public StationSink
{
public:
    // Transitions kept for the alarm list.
    static constexpr std::size_t RecentAlarmCount = 200;
    // Samples kept for the stream: a reader further behind gets these.
    static constexpr std::size_t StreamBacklog = 1000;
    // The charts' span, and the most points kept per channel in it.
    static constexpr std::chrono::minutes ChartSpan{60};
    static constexpr std::size_t MaxChartPoints = 36'000;

    LiveState();

    // Fed on the station's thread; a tick's samples under one lock.
    void takeSample(const Sample& sample) override;
    void takeSamples(std::span<const Sample> samples) override;
    void takeTick(const QDateTime& when) override;
    void setStation(const QString& name, const QString& port, qint64 intervalMs);
    void setState(LiveStationState state);
    void setRecording(const LiveRecording& recording);
    void setPublishing(const std::optional<LivePublishing>& publishing);
    void setAlarms(const QList<AlarmStatus>& active,
                   const std::array<AlarmState, ChannelCount>& byChannel);
    void addAlarmTransition(const AlarmTransition& transition);
    void setChannels(const ChannelConfig& channels);
    // From any thread.
    void setSamplesRecorded(qint64 count) { m_recorded = count; }
    void setSamplesPublished(qint64 count) { m_published = count; }
    void countFrame(bool accepted) { (accepted ? m_framesReceived : m_framesRejected)++; }

    // From any thread.
    LiveSnapshot snapshot() const;
    // The version a snapshot now would have.
    std::uint64_t version() const;
    // The samples taken after `sequence`, oldest first (at most
    // StreamBacklog).
    std::vector<LivePoint> pointsAfter(std::uint64_t sequence) const;
    // The last ChartSpan of each channel's samples, oldest first.
    std::array<std::vector<LivePoint>, ChannelCount> chartPoints() const;
    // Blocks until the version is past `seen` or `timeout` has passed;
    // returns the version then.
    std::uint64_t waitForChange(std::uint64_t seen, std::chrono::milliseconds timeout) const;

private:
    void changed();                       // under m_mutex: a new version, waiters woken
    void addSample(const Sample& sample); // under m_mutex

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_wake;
    LiveSnapshot m_snapshot;
    std::deque<LivePoint> m_stream;
    std::array<std::deque<LivePoint>, ChannelCount> m_chart;
    bool m_sampledSinceTick = false;
    std::atomic<qint64> m_recorded{0};
    std::atomic<qint64> m_published{0};
    std::atomic<qint64> m_framesReceived{0};
    std::atomic<qint64> m_framesRejected{0};
};

} // namespace kelvara
