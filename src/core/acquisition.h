// Acquisition: the serial link, the sampling timer and what the samples feed
// (trend windows and history tables), with the connection state that governs
// them. A window and a logger drive it alike and observe it through signals.
#pragma once

#include "core/history.h"
#include "core/recorder.h"
#include "core/sampler.h"
#include "core/sampletimer.h"
#include "core/trend.h"
#include "device/portlink.h"

#include <QObject>
#include <QTimer>

namespace kelvara {

class Acquisition : public QObject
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

    explicit Acquisition(QObject* parent = nullptr);
    ~Acquisition() override;

    State state() const { return m_state; }
    // The one place a state takes effect: the timer runs only while
    // Sampling, Idle and Waiting close the port, and Waiting tries to reopen
    // it. Opening it is start()'s part.
    void setState(State state);

    // Opens the port and starts sampling; false (and still Idle) when the
    // port cannot be opened.
    bool start();
    // New port settings; a port in use is reopened with them. False when it
    // cannot be reopened, which leaves the acquisition Idle.
    bool applySettings(const PortSettings& settings);

    // One tick of the sampling timer: the reading is shown, then recorded
    // into the windows, the tables and the recording.
    void tick();

    // Loads the samples of a recording into the windows and tables, oldest
    // first, as if they had just been taken. False when it cannot be read.
    bool loadHistory(RecordingFile& recording);

    PortLink& link() { return m_link; }
    const CurrentReading& reading() const { return m_link.reading(); }
    SampleTimer& timer() { return m_timer; }
    TrendWindows& trends() { return m_trends; }
    HistoryTables& history() { return m_history; }
    Sampler& sampler() { return m_sampler; }
    Recorder& recorder() { return m_recorder; }

    // The port the acquisition waits for: the one with the lost adapter's USB
    // identity where it has one, else the same name.
    QString awaitedPort() const;

Q_SIGNALS:
    void stateChanged(kelvara::Acquisition::State state);
    // A tick is taking the reading: the readout shows it.
    void readingSampled(const kelvara::CurrentReading& reading);
    // A tick recorded this sample (its channel's tables, windows, recording).
    void sampleTaken(const kelvara::Sample& sample);
    // Control frames from the thermometer: blank the readout (the reading
    // stays), or the reading was emptied.
    void readoutCleared();
    void readingReset();
    // The port failed while open; the acquisition is Idle, or Waiting for
    // the thermometer where the settings say to reconnect.
    void deviceLost(const QString& reason);
    // The thermometer is back after a loss and sampling goes on.
    void deviceFound();

private:
    void onDeviceLost(const QString& reason);
    void tryReconnect();

    PortLink m_link;
    SampleTimer m_timer;
    TrendWindows m_trends;
    HistoryTables m_history{this};
    Sampler m_sampler{m_trends, m_history};
    Recorder m_recorder;
    State m_state = State::Idle;
    State m_stateBeforeLoss = State::Sampling;
    UsbIdentity m_lostIdentity;
    QTimer m_reconnectTimer;
};

} // namespace kelvara
