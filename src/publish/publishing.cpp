#include "publish/publishing.h"

#include <QTimer>

using namespace Qt::StringLiterals;

namespace kelvara {

namespace {

// Counts reach the status this often at most.
constexpr int StatusIntervalMs = 250;

} // namespace

Publishing::Publishing(Recorder* recorder, const MqttSettings& settings, QObject* parent)
    : QObject(parent), m_settings(settings)
{
    m_thread.setObjectName(u"publishing"_s);
    m_toPublisher = new HandoffQueue;
    m_toPublisher->moveToThread(&m_thread);
    m_thread.start();
    // Made on the publishing thread: the queue's connection to the recording
    // may only be used on the thread that opened it.
    std::function<void(const std::vector<Sample>&)> feed;
    Status status;
    const auto build = [&] {
        std::unique_ptr<PublishQueue> queue;
        MemoryPublishQueue* memory = nullptr;
        if (recorder && recorder->status() == Recorder::Status::Recording) {
            auto fromRecording = std::make_unique<RecordingPublishQueue>(
                recorder->path(), settings.markName(), *recorder);
            if (fromRecording->isOpen())
                queue = std::move(fromRecording);
        }
        if (!queue) {
            auto inMemory = std::make_unique<MemoryPublishQueue>();
            memory = inMemory.get();
            queue = std::move(inMemory);
        }
        auto* p = new MqttPublisher(settings, std::move(queue), m_toPublisher);

        auto* statusTimer = new QTimer(p);
        statusTimer->setSingleShot(true);
        statusTimer->setInterval(StatusIntervalMs);
        const auto post = [this, p] {
            m_fromPublisher.post([this, status = statusOf(*p)] { receiveStatus(status); });
        };
        const auto postSoon = [statusTimer] {
            if (!statusTimer->isActive())
                statusTimer->start();
        };
        connect(statusTimer, &QTimer::timeout, p, post);
        connect(p, &MqttPublisher::stateChanged, p, [statusTimer, post] {
            statusTimer->stop();
            post();
        });
        connect(p, &MqttPublisher::progressed, p, [progress = m_progress, p, postSoon] {
            {
                const std::lock_guard lock(progress->mutex);
                progress->acknowledged = p->acknowledgedCount();
            }
            progress->changed.notify_all();
            postSoon();
        });
        // New samples: sent at once when connected, else counted as waiting.
        const auto added = [p, postSoon] {
            p->pump();
            if (p->state() != MqttPublisher::State::Connected)
                postSoon();
        };
        if (memory) {
            feed = [memory, added](const std::vector<Sample>& samples) {
                for (const Sample& s : samples)
                    memory->add(s);
                added();
            };
        } else {
            // Straight from the recording's thread: nothing of this on the
            // thread that ticks.
            connect(recorder, &Recorder::sampleWritten, p, added);
        }
        status = statusOf(*p);
        // Once this constructor has returned: a name look-up may take a while.
        QMetaObject::invokeMethod(p, &MqttPublisher::start, Qt::QueuedConnection);
    };
    m_toPublisher->call(build);
    m_feed = std::move(feed);
    m_status = status;
}

Publishing::~Publishing()
{
    // The publisher is its child: deleted there, the last work on that thread.
    m_toPublisher->close([q = m_toPublisher] {
        delete q->findChild<MqttPublisher*>(QString(), Qt::FindDirectChildrenOnly);
    });
    m_thread.quit();
    m_thread.wait();
    delete m_toPublisher;
}

void Publishing::takeSample(const Sample& sample)
{
    takeSamples(std::span(&sample, 1));
}

void Publishing::takeSamples(std::span<const Sample> samples)
{
    // One hand-over a tick: its samples queued before the publisher sends.
    if (m_feed && !samples.empty())
        m_toPublisher->post(
            [feed = m_feed, tick = std::vector(samples.begin(), samples.end())] { feed(tick); });
}

void Publishing::publishAlarms(int channel, const QList<AlarmStatus>& alarms, const QDateTime& when)
{
    QByteArray topic = mqttAlarmTopic(m_settings.target, m_settings.station, channel);
    QByteArray payload = mqttAlarmPayload(channel, alarms, when, m_settings.station);
    // After every sample and alarm handed over before: the order is kept.
    m_toPublisher->post(
        [q = m_toPublisher, channel, topic = std::move(topic), payload = std::move(payload)] {
            if (auto* p = q->findChild<MqttPublisher*>(QString(), Qt::FindDirectChildrenOnly))
                p->addAlarmMessage(channel, topic, payload);
        });
}

void Publishing::setChannelNames(const std::array<QString, ChannelCount>& names)
{
    m_toPublisher->post([q = m_toPublisher, names] {
        if (auto* p = q->findChild<MqttPublisher*>(QString(), Qt::FindDirectChildrenOnly))
            p->setChannelNames(names);
    });
}

qint64 Publishing::acknowledgedCount() const
{
    const std::lock_guard lock(m_progress->mutex);
    return m_progress->acknowledged;
}

bool Publishing::waitForAcknowledged(qint64 count, int ms) const
{
    std::unique_lock lock(m_progress->mutex);
    return m_progress->changed.wait_for(lock, std::chrono::milliseconds(ms),
                                        [&] { return m_progress->acknowledged >= count; });
}

Publishing::Status Publishing::statusOf(MqttPublisher& publisher)
{
    return {publisher.state(), publisher.error(), publisher.summary(), publisher.statusText()};
}

void Publishing::receiveStatus(const Status& status)
{
    const bool stateChanged = status.state != m_status.state || status.error != m_status.error;
    m_status = status;
    if (stateChanged)
        Q_EMIT this->stateChanged(status.state);
    else
        Q_EMIT progressed();
}

} // namespace kelvara
