// Publishing an acquisition's samples: from its recording when it records,
// else from a bounded queue in memory fed by its ticks.
#pragma once

#include "core/acquisition.h"
#include "core/publisher.h"

#include <QThread>

#include <condition_variable>
#include <memory>
#include <mutex>

namespace kelvara {

// Publishes every sample `acquisition` takes from now on (and, from a
// recording published to before, what the broker has not acknowledged).
// The publisher, its queue and its connection live on a thread of their own,
// so that a slow broker, a name look-up or a backlog never holds up the
// ticks; this object shows their state on the thread that made it.
// To be deleted before the recording finishes.
class Publishing : public QObject
{
    Q_OBJECT
public:
    Publishing(Acquisition& acquisition, const MqttSettings& settings, QObject* parent = nullptr);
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
    QObject* m_anchor = nullptr;          // lives on m_thread as long as it runs
    MqttPublisher* m_publisher = nullptr; // lives on m_thread
    Status m_status;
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
