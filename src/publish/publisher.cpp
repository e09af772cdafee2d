#include "publish/publisher.h"

#include "core/channels.h"
#include "recording/recorder.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QStringList>

#include <mosquitto.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <utility>

using namespace Qt::StringLiterals;

namespace kelvara {

namespace {

// Messages sent and not yet acknowledged, at most; more are fetched when
// half of them are.
constexpr int Window = 2000;
// In flight this long without any acknowledgement: sent again.
constexpr qint64 StallMs = 30000;
// The broker drops a connection silent for 1.5 times this.
constexpr int KeepAliveSeconds = 30;

void initLibrary()
{
    static const bool initialised = [] {
        mosquitto_lib_init();
        return true;
    }();
    Q_UNUSED(initialised);
}

QByteArray localPath(const QString& path)
{
    return QFile::encodeName(path);
}

} // namespace

void MemoryPublishQueue::add(const Sample& sample)
{
    m_samples.push_back({m_nextKey++, sample});
    while (qsizetype(m_samples.size()) > m_capacity) {
        m_samples.pop_front();
        ++m_dropped;
    }
}

std::vector<QueuedSample> MemoryPublishQueue::after(qint64 key, int max)
{
    auto it = std::upper_bound(m_samples.begin(), m_samples.end(), key,
                               [](qint64 k, const QueuedSample& s) { return k < s.key; });
    std::vector<QueuedSample> out;
    for (; it != m_samples.end() && int(out.size()) < max; ++it)
        out.push_back(*it);
    return out;
}

void MemoryPublishQueue::acknowledge(qint64 key)
{
    while (!m_samples.empty() && m_samples.front().key <= key)
        m_samples.pop_front();
    m_acknowledged = std::max(m_acknowledged, key);
}

RecordingPublishQueue::RecordingPublishQueue(const QString& path, const QString& target,
                                             Recorder& recorder)
    : m_target(target), m_recorder(recorder), m_marks(recorder.publishedMarks())
{
    if (m_file.open(path, true) != RecordingFile::OpenResult::Opened)
        return;
    const auto mark = m_file.publishedUpTo(target);
    m_acknowledged = mark ? *mark : m_file.lastSampleId();
    m_saved = m_acknowledged;
    if (!mark)
        m_marks(m_target, m_acknowledged);
}

std::vector<QueuedSample> RecordingPublishQueue::after(qint64 key, int max)
{
    // Past what is acknowledged, and past rows skipped right after `key`.
    qint64 scanned = std::max(key, m_acknowledged);
    if (const auto skipped = m_skippedAfter.find(scanned); skipped != m_skippedAfter.end())
        scanned = skipped->second;
    // Nothing recorded since the end was last reached: no query needed.
    const qint64 recorded = m_recorder.samples();
    if (scanned >= m_endKey && recorded == m_recordedAtEnd)
        return {};
    std::vector<QueuedSample> out;
    qint64 previous = std::max(key, m_acknowledged); // what a skipped row follows
    bool more = true;
    // Rows that are no valid samples are skipped, never sent; a batch of
    // them alone is no end of the recording.
    while (out.empty() && more) {
        std::vector<RecordingFile::Row> rows = m_file.rowsAfterId(scanned, max);
        more = int(rows.size()) == max;
        for (RecordingFile::Row& row : rows) {
            scanned = row.id;
            if (row.sample) {
                out.push_back({row.id, std::move(*row.sample)});
                previous = row.id;
                continue;
            }
            m_skippedAfter[previous] = row.id;
            if (row.id > m_warnedUpTo) {
                m_warnedUpTo = row.id;
                qWarning("Recording row %lld not published: %s", row.id, qPrintable(row.problem));
            }
        }
    }
    if (!more) {
        // The recorder counts a sample once it is written, so a sample
        // written after this query changes the count again.
        m_endKey = scanned;
        m_recordedAtEnd = recorded;
    }
    acknowledge(m_acknowledged); // skipped rows right after it count as done
    return out;
}

void RecordingPublishQueue::acknowledge(qint64 key)
{
    m_acknowledged = std::max(m_acknowledged, key);
    if (const auto skipped = m_skippedAfter.find(m_acknowledged); skipped != m_skippedAfter.end())
        m_acknowledged = skipped->second;
    m_skippedAfter.erase(m_skippedAfter.begin(), m_skippedAfter.lower_bound(m_acknowledged));
    // Kept in the recording now and then: after a crash at most these few
    // are sent again, which QoS 1 allows anyway.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (m_acknowledged - m_saved >= Window || now - m_savedAt >= 1000)
        save(now);
}

void RecordingPublishQueue::save(qint64 now)
{
    if (m_acknowledged == m_saved)
        return;
    m_marks(m_target, m_acknowledged);
    m_saved = m_acknowledged;
    m_savedAt = now;
}

RecordingPublishQueue::~RecordingPublishQueue()
{
    save(QDateTime::currentMSecsSinceEpoch());
}

qint64 RecordingPublishQueue::waiting()
{
    // Counted once, then only what was recorded since: a status line asks
    // often while the broker is away, and a long backlog is slow to count.
    if (m_waitingAfter != m_acknowledged) {
        m_waitingAfter = m_acknowledged;
        m_countedUpTo = m_acknowledged;
        m_waiting = 0;
    }
    const RecordingFile::SamplesAfter added = m_file.countSamplesAfter(m_countedUpTo);
    m_waiting += added.count;
    m_countedUpTo = added.lastId;
    return m_waiting;
}

MqttPublisher::MqttPublisher(const MqttSettings& settings, std::unique_ptr<PublishQueue> queue,
                             QObject* parent)
    : QObject(parent), m_settings(settings), m_queue(std::move(queue))
{
    m_sentKey = m_queue->acknowledged();
    m_stallTimer.setInterval(5000);
    connect(&m_stallTimer, &QTimer::timeout, this, &MqttPublisher::checkStalled);
    m_keepAliveTimer.setInterval(5000); // well within the keep-alive
    connect(&m_keepAliveTimer, &QTimer::timeout, this, &MqttPublisher::keepAlive);
    m_reconnectTimer.setSingleShot(true);
    connect(&m_reconnectTimer, &QTimer::timeout, this, &MqttPublisher::reconnect);
}

MqttPublisher::~MqttPublisher()
{
    if (!m_client)
        return;
    delete m_readNotifier;
    delete m_writeNotifier;
    // Sent at once when the socket takes it; nothing waits for it.
    mosquitto_disconnect(m_client);
    mosquitto_destroy(m_client);
}

void MqttPublisher::start()
{
    initLibrary();
    const QByteArray clientId =
        u"kelvara-%1-%2"_s.arg(m_settings.station).arg(QCoreApplication::applicationPid()).toUtf8();
    m_client = mosquitto_new(clientId.constData(), true, this);
    if (!m_client) {
        setState(State::Failed, tr("the MQTT client cannot be created"));
        return;
    }
    // The callbacks run inside the read and write calls below, on this
    // object's thread; what they start runs once those calls are done.
    mosquitto_connect_callback_set(m_client, [](mosquitto*, void* self, int code) {
        auto* p = static_cast<MqttPublisher*>(self);
        QMetaObject::invokeMethod(
            p, [p, code] { p->connected(code); }, Qt::QueuedConnection);
    });
    mosquitto_disconnect_callback_set(m_client, [](mosquitto*, void* self, int code) {
        auto* p = static_cast<MqttPublisher*>(self);
        QMetaObject::invokeMethod(
            p, [p, code] { p->disconnected(code); }, Qt::QueuedConnection);
    });
    mosquitto_publish_callback_set(m_client, [](mosquitto*, void* self, int mid) {
        static_cast<MqttPublisher*>(self)->m_acks.push_back(mid);
    });
    listenToLog(true);
    if (!m_settings.user.isEmpty()) {
        const QByteArray user = m_settings.user.toUtf8();
        // Straight from the secret's buffer. The library keeps a copy of its
        // own for reconnecting and frees it unwiped: why the process is kept
        // out of core dumps once a password is read.
        const int rc =
            mosquitto_username_pw_set(m_client, user.constData(),
                                      m_settings.password ? m_settings.password->c_str() : nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            setState(State::Failed,
                     tr("the user name: %1").arg(QString::fromUtf8(mosquitto_strerror(rc))));
            return;
        }
    }
    if (m_settings.target.tls) {
        const QByteArray ca = localPath(m_settings.caFile);
        const QByteArray cert = localPath(m_settings.certFile);
        const QByteArray key = localPath(m_settings.keyFile);
        int rc = MOSQ_ERR_SUCCESS;
        if (m_settings.caFile.isEmpty())
            rc = mosquitto_int_option(m_client, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
        if (rc == MOSQ_ERR_SUCCESS && (!ca.isEmpty() || !cert.isEmpty()))
            rc = mosquitto_tls_set(m_client, ca.isEmpty() ? nullptr : ca.constData(), nullptr,
                                   cert.isEmpty() ? nullptr : cert.constData(),
                                   key.isEmpty() ? nullptr : key.constData(), nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            setState(State::Failed, tr("TLS: %1").arg(QString::fromUtf8(mosquitto_strerror(rc))));
            return;
        }
    }
    mosquitto_max_inflight_messages_set(m_client, 0); // the window here limits them
    const QByteArray host = m_settings.target.host.toUtf8();
    const int rc = mosquitto_connect_async(m_client, host.constData(), m_settings.target.port,
                                           KeepAliveSeconds);
    if (!m_tlsProblem.isEmpty())
        setState(State::Refused, std::exchange(m_tlsProblem, QString()));
    else
        setState(State::Connecting,
                 rc == MOSQ_ERR_SUCCESS ? QString() : QString::fromUtf8(mosquitto_strerror(rc)));
    watchSocket();
    m_keepAliveTimer.start();
    m_stallTimer.start();
}

void MqttPublisher::readSocket()
{
    // While the connection is being made (TLS handshake included) this
    // also moves it on.
    mosquitto_loop_read(m_client, 1);
    if (!m_acks.empty())
        takeAcknowledgements();
    watchSocket();
}

void MqttPublisher::writeSocket()
{
    mosquitto_loop_write(m_client, 1);
    if (m_state != State::Connected)
        mosquitto_loop_read(m_client, 1); // a TLS handshake may wait to write
    watchSocket();
}

void MqttPublisher::watchSocket()
{
    const qintptr socket = mosquitto_socket(m_client);
    if (socket != m_socket) {
        // Closed (and maybe opened again): the old notifiers may be the
        // ones being handled right now.
        for (QSocketNotifier* n : {m_readNotifier, m_writeNotifier}) {
            if (n) {
                n->setEnabled(false);
                n->deleteLater();
            }
        }
        m_readNotifier = m_writeNotifier = nullptr;
        m_socket = socket;
        if (socket >= 0) {
            m_readNotifier = new QSocketNotifier(socket, QSocketNotifier::Read, this);
            connect(m_readNotifier, &QSocketNotifier::activated, this, &MqttPublisher::readSocket);
            m_writeNotifier = new QSocketNotifier(socket, QSocketNotifier::Write, this);
            connect(m_writeNotifier, &QSocketNotifier::activated, this,
                    &MqttPublisher::writeSocket);
        }
    }
    if (m_writeNotifier)
        m_writeNotifier->setEnabled(mosquitto_want_write(m_client));
    if (socket < 0 && !m_reconnectTimer.isActive() && m_state != State::Failed) {
        // 1, 2, 4, 8, then every 10 seconds.
        const int delay = std::min(10, 1 << std::min(m_reconnects, 4));
        ++m_reconnects;
        m_reconnectTimer.start(delay * 1000);
    }
}

void MqttPublisher::reconnect()
{
    const int rc = mosquitto_reconnect_async(m_client);
    if (!m_tlsProblem.isEmpty())
        setState(State::Refused, std::exchange(m_tlsProblem, QString()));
    else if (rc != MOSQ_ERR_SUCCESS && m_state != State::Refused)
        setState(State::Connecting, QString::fromUtf8(mosquitto_strerror(rc)));
    watchSocket();
}

void MqttPublisher::keepAlive()
{
    if (m_socket >= 0) {
        mosquitto_loop_misc(m_client); // pings, and notices a silent broker
        watchSocket();
    }
}

void MqttPublisher::setState(State state, const QString& error)
{
    const bool changed = state != m_state || error != m_error;
    m_state = state;
    m_error = error;
    if (changed)
        Q_EMIT stateChanged(state);
}

void MqttPublisher::connected(int code)
{
    if (code != 0) {
        setState(State::Refused, QString::fromUtf8(mosquitto_connack_string(code)));
        return;
    }
    setState(State::Connected);
    listenToLog(false);
    m_reconnects = 0;
    rewind();
    pump();
}

void MqttPublisher::listenToLog(bool listen)
{
    if (!m_settings.target.tls)
        return;
    // The library formats each line it logs only when asked for them, one
    // for every message sent and acknowledged too: only while connecting.
    if (listen)
        mosquitto_log_callback_set(m_client,
                                   [](mosquitto*, void* self, int level, const char* text) {
                                       static_cast<MqttPublisher*>(self)->logged(level, text);
                                   });
    else
        mosquitto_log_callback_set(m_client, nullptr);
}

void MqttPublisher::logged(int level, const char* text)
{
    if (level != MOSQ_LOG_ERR || !m_settings.target.tls || !m_tlsProblem.isEmpty())
        return; // the first error says what failed
    const QString line = QString::fromUtf8(text);
    // The library's own check of the certificate's names.
    if (line.contains(u"host name verification failed"_s)) {
        m_tlsProblem =
            tr("TLS: host name verification failed: the broker's certificate is not for %1")
                .arg(m_settings.target.host);
        return;
    }
    // "OpenSSL Error[0]: error:0A000086:SSL routines::certificate verify
    // failed": the reason is the last part, and the certificate check's own
    // result says which check failed.
    if (!line.startsWith(u"OpenSSL Error"_s))
        return;
    QString reason = line.section(u':', -1).trimmed();
    if (reason.isEmpty())
        reason = line;
    if (auto* ssl = static_cast<SSL*>(mosquitto_ssl_get(m_client))) {
        const long verified = SSL_get_verify_result(ssl);
        if (verified != X509_V_OK)
            reason += u" (%1)"_s.arg(QString::fromUtf8(X509_verify_cert_error_string(verified)));
    }
    m_tlsProblem = tr("TLS: %1").arg(reason);
}

void MqttPublisher::disconnected(int code)
{
    listenToLog(true);
    if (!m_tlsProblem.isEmpty()) {
        // Said instead of "away": the broker answered, and TLS refused it.
        setState(State::Refused, std::exchange(m_tlsProblem, QString()));
        return;
    }
    if (m_state == State::Refused)
        return; // the refusal says more than the disconnection after it
    setState(State::Connecting, code == 0 ? QString() : tr("connection lost"));
}

void MqttPublisher::rewind()
{
    m_inFlight.clear();
    m_keyOfMessage.clear();
    m_alarmOfMessage.clear();
    m_alarmSentKey = 0;
    m_sentKey = m_queue->acknowledged();
    m_lastAckAt = QDateTime::currentMSecsSinceEpoch();
}

void MqttPublisher::addAlarmMessage(int channel, const QByteArray& topic, const QByteArray& payload)
{
    m_alarms.push_back({m_nextAlarmKey++, channel, topic, payload});
    if (qsizetype(m_alarms.size()) > MaxWaitingAlarmMessages) {
        // The oldest that a later message of its channel overwrites.
        for (auto it = m_alarms.begin(); it != m_alarms.end(); ++it) {
            const int c = it->channel;
            if (std::any_of(std::next(it), m_alarms.end(),
                            [c](const QueuedAlarm& a) { return a.channel == c; })) {
                m_alarms.erase(it);
                ++m_alarmsDropped;
                Q_EMIT progressed();
                break;
            }
        }
    }
    pump();
}

void MqttPublisher::pump()
{
    if (m_state != State::Connected || !m_client)
        return;
    // Alarms first: few, and they matter more than a backlog of samples.
    publishAlarms();
    publishWaiting();
    // What the socket did not take at once goes when it is writable.
    watchSocket();
}

void MqttPublisher::publishWaiting()
{
    while (int(m_inFlight.size()) <= Window / 2) {
        const std::vector<QueuedSample> batch =
            m_queue->after(m_sentKey, Window - int(m_inFlight.size()));
        if (batch.empty())
            return;
        for (const QueuedSample& q : batch) {
            const QByteArray topic =
                mqttTopic(m_settings.target, m_settings.station, q.sample.channel);
            const QByteArray payload = mqttPayload(
                m_settings.format, q.sample, m_settings.station,
                isChannel(q.sample.channel) ? m_names[channelIndex(q.sample.channel)] : QString());
            int mid = 0;
            const int rc = mosquitto_publish(m_client, &mid, topic.constData(), int(payload.size()),
                                             payload.constData(), 1, false);
            if (rc != MOSQ_ERR_SUCCESS)
                return; // not connected after all: sent again once it is
            if (m_inFlight.empty())
                m_lastAckAt = QDateTime::currentMSecsSinceEpoch();
            m_inFlight.push_back({q.key, false});
            m_keyOfMessage[mid] = q.key;
            m_sentKey = q.key;
        }
    }
}

void MqttPublisher::publishAlarms()
{
    for (const QueuedAlarm& a : m_alarms) {
        if (a.key <= m_alarmSentKey)
            continue;
        int mid = 0;
        const int rc = mosquitto_publish(m_client, &mid, a.topic.constData(), int(a.payload.size()),
                                         a.payload.constData(), 1, true);
        if (rc != MOSQ_ERR_SUCCESS)
            return; // not connected after all: sent again once it is
        if (m_inFlight.empty() && m_alarmOfMessage.empty())
            m_lastAckAt = QDateTime::currentMSecsSinceEpoch();
        m_alarmOfMessage[mid] = a.key;
        m_alarmSentKey = a.key;
    }
}

void MqttPublisher::takeAcknowledgements()
{
    for (int mid : m_acks)
        published(mid);
    m_acks.clear();
    qint64 upTo = -1;
    while (!m_inFlight.empty() && m_inFlight.front().acknowledged) {
        upTo = m_inFlight.front().key;
        m_inFlight.pop_front();
    }
    if (upTo >= 0) {
        m_queue->acknowledge(upTo);
        Q_EMIT progressed();
    }
    pump();
}

void MqttPublisher::published(int mid)
{
    if (const auto alarm = m_alarmOfMessage.find(mid); alarm != m_alarmOfMessage.end()) {
        const qint64 key = alarm->second;
        m_alarmOfMessage.erase(alarm);
        const auto it = std::find_if(m_alarms.begin(), m_alarms.end(),
                                     [key](const QueuedAlarm& a) { return a.key == key; });
        if (it != m_alarms.end())
            it->acknowledged = true;
        m_lastAckAt = QDateTime::currentMSecsSinceEpoch();
        while (!m_alarms.empty() && m_alarms.front().acknowledged)
            m_alarms.pop_front();
        return;
    }
    const auto found = m_keyOfMessage.find(mid);
    if (found == m_keyOfMessage.end())
        return; // sent before a reconnect, and sent again since
    const qint64 key = found->second;
    m_keyOfMessage.erase(found);
    const auto it = std::lower_bound(m_inFlight.begin(), m_inFlight.end(), key,
                                     [](const InFlight& f, qint64 k) { return f.key < k; });
    if (it == m_inFlight.end() || it->key != key)
        return;
    it->acknowledged = true;
    ++m_acknowledgedCount;
    m_lastAckAt = QDateTime::currentMSecsSinceEpoch();
}

void MqttPublisher::checkStalled()
{
    if (m_state == State::Connected && (!m_inFlight.empty() || !m_alarmOfMessage.empty()) &&
        QDateTime::currentMSecsSinceEpoch() - m_lastAckAt > StallMs) {
        rewind();
        pump();
    }
}

QString MqttPublisher::summary()
{
    const QLocale numbers(QLocale::English);
    QString text;
    switch (m_state) {
    case State::Connected:
        text = tr("Publishing: %1 sent").arg(numbers.toString(m_acknowledgedCount));
        break;
    case State::Connecting:
        text = tr("Publishing: broker away, %1 waiting").arg(numbers.toString(m_queue->waiting()));
        break;
    case State::Refused:
        return tr("Publishing refused: %1").arg(m_error);
    case State::Failed:
        return tr("Publishing failed: %1").arg(m_error);
    }
    QStringList dropped;
    if (m_queue->dropped() > 0)
        dropped.append(tr("%1 dropped").arg(numbers.toString(m_queue->dropped())));
    if (m_alarmsDropped == 1)
        dropped.append(tr("1 alarm message dropped"));
    else if (m_alarmsDropped > 1)
        dropped.append(tr("%1 alarm messages dropped").arg(numbers.toString(m_alarmsDropped)));
    if (!dropped.isEmpty())
        text += tr(" (%1)").arg(dropped.join(tr(", ")));
    return text;
}

QString MqttPublisher::statusText()
{
    QString text = summary() + u" ("_s + m_settings.target.displayUrl();
    if (m_state == State::Connecting && !m_error.isEmpty())
        text += u": "_s + m_error;
    return text + u')';
}

} // namespace kelvara
