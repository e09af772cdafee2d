// Publishing a station's samples: from its recording when it records, else
// from a bounded queue in memory fed as a sink of the station.
#pragma once

#include "core/alarms.h"
#include "core/handoffqueue.h"
#include "core/stationsink.h"
#include "publish/publisher.h"
#include "recording/recorder.h"

#include <QThread>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace kelvara {

// Publishes every sample written to `recorder` from now on when it records
// (and what the broker has not acknowledged of the recording), else every
// sample this takes as a station's sink.
// The publisher, its queue and its connection live on a thread of their own,
// so that a slow broker, a name look-up or a backlog never holds up the
// ticks; this object shows their state on the thread that made it. Samples
// go there through one HandoffQueue, the state comes back through another.
// To be deleted before the recording finishes.
class Publishing : public QObject, public StationSink
{
    Q_OBJECT
public:
    // `recorder` may be null: nothing recorded.
    Publishing(Recorder* recorder, const MqttSettings& settings, QObject* parent = nullptr);
    ~Publishing() override; // the last acknowledgement goes to the recording

    const MqttSettings& settings() const { return m_settings; }
    MqttPublisher::State state() const { return m_status.state; }
    QString error() const { return m_status.error; }
    // As MqttPublisher's, at most a quarter of a second old.
    QString summary() const { return m_status.summary; }
    QString statusText() const { return m_status.text; }
    qint64 acknowledgedCount() const;
    // Blocks this thread until `count` samples were acknowledged since the
    // start, or `ms` have passed; true when they were. The status is not
    // updated meanwhile. For measurements: it waits without waking this
    // thread for anything else.
    bool waitForAcknowledged(qint64 count, int ms) const;
    // A station's sample, or a tick's samples together: to the queue in
    // memory, when publishing from it.
    void takeSample(const Sample& sample) override;
    void takeSamples(std::span<const Sample> samples) override;
    // The alarms of `channel` as they stand after a transition at `when`
    // (those not Normal; none: all Normal): one retained message on
    // "<prefix>/<station>/<channel>/alarm", QoS 1, kept until the broker
    // has it, in the order given.
    void publishAlarms(int channel, const QList<AlarmStatus>& alarms, const QDateTime& when);
    // The channels' names the samples' messages give from now on (empty:
    // none).
    void setChannelNames(const std::array<QString, ChannelCount>& names);

Q_SIGNALS:
    void stateChanged(kelvara::MqttPublisher::State state);
    // The counts in the summary changed.
    void progressed();

private:
    struct Status
    {
        MqttPublisher::State state = MqttPublisher::State::Connecting;
        QString error;
        QString summary;
        QString text;
    };
    static Status statusOf(MqttPublisher& publisher);
    void receiveStatus(const Status& status);

    MqttSettings m_settings;
    QThread m_thread;
    // To the publishing thread: lives on m_thread as long as it runs.
    HandoffQueue* m_toPublisher = nullptr;
    // From the publishing thread: lives on this object's thread.
    HandoffQueue m_fromPublisher;
    // Adds a tick's samples to the queue in memory, on m_thread; empty when
    // publishing from the recording. Set before the constructor returns.
    std::function<void(const std::vector<Sample>&)> m_feed;
    Status m_status; // on this object's thread, once constructed
    // The count of acknowledged samples, as the publishing thread sets it.
    struct Progress
    {
        mutable std::mutex mutex;
        std::condition_variable changed;
        qint64 acknowledged = 0;
    };
    std::shared_ptr<Progress> m_progress = std::make_shared<Progress>();
};

} // namespace kelvara
