// A station: the thermometer's serial link, the sampling timer and the state
// that governs them, reconnecting by itself after a loss. Each sample goes to
// the sinks added (a recording, the live tables, a broker); a window and a
// logger command it alike and observe it through its signals.
#pragma once

#include "core/channelconfig.h"
#include "core/sampletimer.h"
#include "core/stationsink.h"
#include "device/portlink.h"

#include <QDateTime>
#include <QObject>
#include <QTimer>

#include <QStringView>

#include <chrono>
#include <optional>
#include <vector>

namespace kelvara {

// What a tick of the sampling timer takes.
enum class SamplingMode
{
    // The current reading: one sample, of the channel of the last frame.
    LastFrame,
    // For every channel, the latest reading that arrived since that
    // channel's sample before: one sample per channel that sent a frame
    // meanwhile, none for one that did not (its stale alarm tells).
    EveryChannel,
};
// The mode's word, as the --sample option and the window's setting spell it:
// "last", "every".
QString samplingModeName(SamplingMode mode);
// The mode a word names; nothing for any other text.
std::optional<SamplingMode> samplingModeNamed(QStringView name);

// Now, as a tick takes it for its samples: the local time, held with the UTC
// offset it has at this moment.
QDateTime tickTime();

class Station : public QObject
{
    Q_OBJECT
public:
    enum class State
    {
        Idle,     // port closed, no sampling
        Sampling, // port open, the timer ticks
        Paused,   // port open (frames still received), the timer stopped
        Waiting,  // the thermometer was lost: reopening it about once a second
    };
    Q_ENUM(State)

    explicit Station(QObject* parent = nullptr);
    ~Station() override;

    // Sinks are not owned; each must outlive the station or be removed
    // first. Samples and events go to them in the order they were added.
    void addSink(StationSink* sink);
    void removeSink(StationSink* sink);

    // Opens the port and starts sampling; false (and still Idle, `error`
    // saying why) when the port cannot be opened.
    bool connectPort(QString* error = nullptr);
    // Closes the port and stops sampling, and waiting for a lost thermometer.
    void disconnectPort();
    // Stops the sampling timer; the port stays as it is.
    void pause();
    // Starts the sampling timer, whether or not the port is open: callers
    // ask isPortOpen() first.
    void resume();
    // The period between samples; a running timer starts a new period only
    // when it really changes. Zero or less: no ticks.
    void setInterval(std::chrono::milliseconds period);
    // New port settings; a port in use is reopened with them. False when it
    // cannot be reopened, which leaves the station Idle.
    bool applyPortSettings(const PortSettings& settings);
    // What each tick takes; LastFrame unless set.
    void setSamplingMode(SamplingMode mode); // samplingModeChanged() when it changes
    SamplingMode samplingMode() const { return m_samplingMode; }
    // The channels' settings: each tick's samples, and the reading it
    // announces, are corrected by their channel's calibration from the next
    // tick on. Checked by the caller (channelConfigProblem()).
    void setChannelConfig(const ChannelConfig& config) { m_channels = config; }
    const ChannelConfig& channelConfig() const { return m_channels; }
    // One tick of the sampling timer, now: the reading is announced, then
    // the tick's samples (as the sampling mode says), all with the tick's
    // time, go to each sink together.
    void tick();

    State state() const { return m_state; }
    const CurrentReading& reading() const { return m_link.reading(); }
    PortSettings portSettings() const { return m_link.settings(); }
    std::chrono::milliseconds interval() const
    {
        return std::chrono::milliseconds(m_timer.period());
    }
    bool isPortOpen() const { return m_link.isOpen(); }
    // The port the station waits for: the one with the lost adapter's USB
    // identity where it has one, else the same name.
    QString awaitedPort() const;
    // To look at, not to drive.
    const PortLink& link() const { return m_link; }
    const SampleTimer& timer() const { return m_timer; }
    // While Waiting, each of its timeouts is one attempt to reopen the port.
    const QTimer& reconnectTimer() const { return m_reconnectTimer; }

Q_SIGNALS:
    void stateChanged(kelvara::Station::State state);
    // A tick is taking the reading, corrected as its samples are: the
    // readout shows it.
    void readingSampled(const kelvara::CurrentReading& reading);
    // A tick took this sample; every sink has the tick's samples already.
    // Emitted for each sample of the tick, in the order of their channels.
    void sampleTaken(const kelvara::Sample& sample);
    // Control frames from the thermometer: blank the readout (the reading
    // stays), or the reading was emptied.
    void readoutCleared();
    void readingReset();
    // The port failed while open; the station is Idle, or Waiting for the
    // thermometer where the settings say to reconnect.
    void deviceLost(const QString& reason);
    // The thermometer is back after a loss and sampling goes on.
    void deviceFound();
    // The period between samples, or the port settings, changed.
    void intervalChanged(std::chrono::milliseconds before, std::chrono::milliseconds now);
    void portSettingsChanged(const kelvara::PortSettings& before, const kelvara::PortSettings& now);
    void samplingModeChanged(kelvara::SamplingMode before, kelvara::SamplingMode now);

private:
    // The one place a state takes effect: the timer runs only while
    // Sampling, Idle and Waiting close the port, and Waiting tries to reopen
    // it. Opening it is connectPort()'s part.
    void applyState(State state);
    void onDeviceLost(const QString& reason);
    void tryReconnect();
    void tellSinks(StationEvent event);
    // The samples a tick at `time` takes.
    std::vector<Sample> samplesAt(const QDateTime& time);

    PortLink m_link;
    SampleTimer m_timer;
    std::vector<StationSink*> m_sinks;
    State m_state = State::Idle;
    SamplingMode m_samplingMode = SamplingMode::LastFrame;
    ChannelConfig m_channels;
    State m_stateBeforeLoss = State::Sampling;
    UsbIdentity m_lostIdentity;
    QTimer m_reconnectTimer;
};

} // namespace kelvara
