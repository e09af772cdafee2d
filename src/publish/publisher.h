// Publishing every sample to an MQTT broker, QoS 1, store and forward: a
// sample counts as published only once the broker has acknowledged it.
// Samples wait in the recording (or, with recording off, in a bounded queue
// in memory) while the broker is away and go out oldest first when it is
// back, then the live ones.
#pragma once

#include "core/mqttmessage.h"
#include "core/mqttsettings.h"
#include "recording/recording.h"

#include <QObject>
#include <QSocketNotifier>
#include <QString>
#include <QTimer>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

struct mosquitto;

namespace kelvara {

class Recorder;

// A sample waiting to be published, with the key that orders it.
struct QueuedSample
{
    qint64 key = 0;
    Sample sample;
};

// Where samples wait until the broker has them.
class PublishQueue
{
public:
    virtual ~PublishQueue() = default;
    // The samples after `key`, oldest first, at most `max`.
    virtual std::vector<QueuedSample> after(qint64 key, int max) = 0;
    // Every sample up to `key` is acknowledged.
    virtual void acknowledge(qint64 key) = 0;
    // The key after which nothing is acknowledged yet.
    virtual qint64 acknowledged() const = 0;
    // Samples not yet acknowledged.
    virtual qint64 waiting() = 0;
    // Samples dropped because the queue was full.
    virtual qint64 dropped() const { return 0; }
};

// With recording off: the samples taken, in memory, at most `capacity`; the
// oldest go when it is full.
class MemoryPublishQueue : public PublishQueue
{
public:
    explicit MemoryPublishQueue(qsizetype capacity = 100000) : m_capacity(capacity) {}
    void add(const Sample& sample);
    std::vector<QueuedSample> after(qint64 key, int max) override;
    void acknowledge(qint64 key) override;
    qint64 acknowledged() const override { return m_acknowledged; }
    qint64 waiting() override { return qint64(m_samples.size()); }
    qint64 dropped() const override { return m_dropped; }

private:
    qsizetype m_capacity;
    std::deque<QueuedSample> m_samples; // not yet acknowledged, oldest first
    qint64 m_nextKey = 1;
    qint64 m_acknowledged = 0;
    qint64 m_dropped = 0;
};

// With recording on: the recording is the queue. It remembers, per broker
// and station, the last sample acknowledged; a recording published to for
// the first time starts with the samples recorded from then on.
class RecordingPublishQueue : public PublishQueue
{
public:
    // `recorder` writes the acknowledgements; the samples are read through a
    // connection of this queue's own. Made on the recorder's thread, or on
    // one it waits for; used on one thread from then on.
    RecordingPublishQueue(const QString& path, const QString& target, Recorder& recorder);
    ~RecordingPublishQueue() override; // keeps the last acknowledgement
    bool isOpen() const { return m_file.isOpen(); }
    QString error() const { return m_file.error(); }
    std::vector<QueuedSample> after(qint64 key, int max) override;
    void acknowledge(qint64 key) override;
    qint64 acknowledged() const override { return m_acknowledged; }
    qint64 waiting() override;

private:
    RecordingFile m_file;
    QString m_target;
    const Recorder& m_recorder;                          // its count of samples only
    std::function<void(const QString&, qint64)> m_marks; // to the recorder's thread
    qint64 m_acknowledged = 0;
    qint64 m_saved = 0; // the acknowledgement last handed to the recorder
    qint64 m_savedAt = 0;
    qint64 m_endKey = -1; // the last key when the end of the recording was reached
    qint64 m_recordedAtEnd = -1;
    // waiting(): the samples after m_waitingAfter up to m_countedUpTo.
    qint64 m_waitingAfter = -1;
    qint64 m_countedUpTo = 0;
    qint64 m_waiting = 0;
    // Rows that are no valid samples, never sent: the key they follow, and
    // the last of them; acknowledged with that key.
    std::map<qint64, qint64> m_skippedAfter;
    qint64 m_warnedUpTo = 0; // each skipped row is reported once
    void save(qint64 now);
};

// Alarm messages waiting for the broker, at most. Past it the oldest
// message of a channel with a later one waiting is dropped: the latest state
// of every channel always survives, and what is dropped is history that a
// subscriber would have overwritten anyway (the messages are retained).
constexpr qsizetype MaxWaitingAlarmMessages = 1000;

class MqttPublisher : public QObject
{
    Q_OBJECT
public:
    enum class State
    {
        Connecting, // waiting for the broker
        Connected,
        Refused, // the broker refused us, or TLS refused the broker (see error())
        Failed,  // the settings cannot work (a TLS file that cannot be used...)
    };
    Q_ENUM(State)

    MqttPublisher(const MqttSettings& settings, std::unique_ptr<PublishQueue> queue,
                  QObject* parent = nullptr);
    ~MqttPublisher() override;

    // Connects and publishes from then on; reconnects by itself. The
    // connection is served by this object's thread: name look-ups and
    // reconnects happen there, so give it a thread of its own where that
    // must not hold anything up (see Publishing).
    void start();
    // Publishes what waits, as far as the window of unacknowledged
    // messages allows: call when samples were added.
    void pump();
    // A channel's alarm message: retained, QoS 1, kept until the broker has
    // it and sent in the order added (before the samples waiting). Those
    // dropped because too many waited (see MaxWaitingAlarmMessages) are
    // counted in the summary.
    void addAlarmMessage(int channel, const QByteArray& topic, const QByteArray& payload);
    // The channels' names the samples' messages give from now on.
    void setChannelNames(const std::array<QString, ChannelCount>& names) { m_names = names; }

    State state() const { return m_state; }
    QString error() const { return m_error; }
    PublishQueue& queue() { return *m_queue; }
    qint64 acknowledgedCount() const { return m_acknowledgedCount; }
    const MqttSettings& settings() const { return m_settings; }
    // A few words for a status line: "Publishing: 1,234 sent", "Publishing:
    // broker away, 56 waiting", "Publishing refused: ...", with what had to
    // be dropped: "(2 dropped, 51 alarm messages dropped)".
    QString summary();
    // The same with the broker's address, and why it is away when known.
    QString statusText();

Q_SIGNALS:
    void stateChanged(kelvara::MqttPublisher::State state);
    // Messages were acknowledged, or alarm messages dropped: the counts in
    // the summary changed.
    void progressed();

private:
    void setState(State state, const QString& error = {});
    void connected(int code);
    void disconnected(int code);
    // Serving the connection: what the socket is ready for, then which
    // readiness to wait for next.
    void readSocket();
    void writeSocket();
    void watchSocket();
    void publishWaiting();
    void publishAlarms();
    void reconnect();
    void keepAlive();
    // Takes the acknowledgements collected while reading.
    void takeAcknowledgements();
    void published(int mid);
    // Forgets what is in flight and sends again from the last acknowledged
    // sample (duplicates allowed by QoS 1, nothing missing).
    void rewind();
    void checkStalled();
    // What the client library logs: why a TLS connection failed. Listened
    // to while connecting.
    void listenToLog(bool listen);
    void logged(int level, const char* text);

    MqttSettings m_settings;
    std::array<QString, ChannelCount> m_names;
    std::unique_ptr<PublishQueue> m_queue;
    mosquitto* m_client = nullptr;
    State m_state = State::Connecting;
    QString m_error;
    // Sent, not yet acknowledged, in the order sent.
    struct InFlight
    {
        qint64 key;
        bool acknowledged;
    };
    std::deque<InFlight> m_inFlight;
    std::unordered_map<int, qint64> m_keyOfMessage;
    qint64 m_sentKey = 0;
    qint64 m_acknowledgedCount = 0;
    qint64 m_lastAckAt = 0; // ms since epoch of the last progress
    QTimer m_stallTimer;
    QTimer m_keepAliveTimer;
    QTimer m_reconnectTimer;
    int m_reconnects = 0; // attempts since the last connection
    qintptr m_socket = -1;
    QSocketNotifier* m_readNotifier = nullptr;
    QSocketNotifier* m_writeNotifier = nullptr;
    // Alarm messages not yet acknowledged, oldest first. Sent again from the
    // first after a reconnect, so that the last one the broker retains for a
    // channel is always its latest.
    struct QueuedAlarm
    {
        qint64 key;
        int channel;
        QByteArray topic;
        QByteArray payload;
        bool acknowledged = false;
    };
    std::deque<QueuedAlarm> m_alarms;
    std::unordered_map<int, qint64> m_alarmOfMessage;
    qint64 m_nextAlarmKey = 1;
    qint64 m_alarmSentKey = 0;
    qint64 m_alarmsDropped = 0;
    std::vector<int> m_acks; // collected by the acknowledgement callback
    QString m_tlsProblem;    // why the TLS connection just failed
};

} // namespace kelvara
