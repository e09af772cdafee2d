// A real Mosquitto broker on 127.0.0.1 and a free port, with its own
// configuration in a temporary folder, and a subscriber that collects what
// it delivers.
#pragma once

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include "waits.h" // after Qt's: it needs QString

#include <mosquitto.h>

#include <mutex>
#include <utility>
#include <vector>

namespace kelvara::test {

inline int freePort()
{
    QTcpServer server;
    return server.listen(QHostAddress::LocalHost, 0) ? server.serverPort() : 0;
}

class Broker
{
public:
    // `extra` goes into the listener's configuration (TLS files, password file).
    explicit Broker(QByteArray extra = {}) : m_port(freePort()), m_extra(std::move(extra)) {}
    ~Broker() { stop(); }
    Broker(const Broker&) = delete;
    Broker& operator=(const Broker&) = delete;

    int port() const { return m_port; }
    QString folder() const { return m_dir.path(); }

    // Starts it (again, on the same port, with what it kept) and waits until
    // it takes connections.
    bool start()
    {
        const QString mosquitto = QStandardPaths::findExecutable(
            QStringLiteral("mosquitto"),
            {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/local/sbin"),
             QStringLiteral("/usr/bin"), QStringLiteral("/usr/local/bin")});
        if (mosquitto.isEmpty()) {
            qWarning("mosquitto is not installed (Debian package mosquitto)");
            return false;
        }
        const QString config = m_dir.filePath(QStringLiteral("mosquitto.conf"));
        QFile f(config);
        if (!f.open(QIODevice::WriteOnly))
            return false;
        f.write("listener " + QByteArray::number(m_port) + " 127.0.0.1\n" + m_extra +
                "\npersistence true\npersistence_location " + QFile::encodeName(m_dir.path()) +
                "/\nmax_queued_messages 0\n"
                // Started by root, it would drop to its own user, who may
                // not read this folder.
                "user root\nlog_dest file " +
                QFile::encodeName(m_dir.filePath(QStringLiteral("broker.log"))) + "\n");
        if (!m_extra.contains("password_file"))
            f.write("allow_anonymous true\n");
        f.close();
        m_process.start(mosquitto, {QStringLiteral("-c"), config});
        if (!m_process.waitForStarted(waitMs(30000)))
            return false;
        // Tried until it takes a connection, for as long as a start may take.
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < waitMs(10000)) {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, quint16(m_port));
            if (probe.waitForConnected(200))
                return true;
            if (m_process.state() == QProcess::NotRunning)
                return false;
            QThread::msleep(50);
        }
        return false;
    }
    // Stops it as a service stop does (it keeps its sessions on disk).
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(waitMs(10000)))
            m_process.kill();
        m_process.waitForFinished(waitMs(30000));
    }

private:
    QTemporaryDir m_dir;
    int m_port;
    QByteArray m_extra;
    QProcess m_process;
};

// Subscribes to a topic filter with QoS 1 in a session the broker keeps, so
// that nothing is missed while either side reconnects.
class Subscriber
{
public:
    Subscriber(int port, const QByteArray& filter, const QByteArray& caFile = {}) : m_filter(filter)
    {
        mosquitto_lib_init();
        const QByteArray id = "kelvara-test-subscriber-" + QByteArray::number(port);
        m_client = mosquitto_new(id.constData(), false, this);
        if (!caFile.isEmpty())
            mosquitto_tls_set(m_client, caFile.constData(), nullptr, nullptr, nullptr, nullptr);
        mosquitto_connect_callback_set(m_client, [](mosquitto* m, void* self, int code) {
            auto* s = static_cast<Subscriber*>(self);
            if (code == 0) {
                mosquitto_subscribe(m, nullptr, s->m_filter.constData(), 1);
            }
        });
        mosquitto_subscribe_callback_set(m_client,
                                         [](mosquitto*, void* self, int, int, const int*) {
                                             auto* s = static_cast<Subscriber*>(self);
                                             std::lock_guard lock(s->m_mutex);
                                             s->m_subscribed = true;
                                         });
        mosquitto_message_callback_set(
            m_client, [](mosquitto*, void* self, const mosquitto_message* m) {
                auto* s = static_cast<Subscriber*>(self);
                std::lock_guard lock(s->m_mutex);
                s->m_messages.emplace_back(
                    QByteArray(m->topic),
                    QByteArray(static_cast<const char*>(m->payload), m->payloadlen));
            });
        mosquitto_reconnect_delay_set(m_client, 1, 1, false);
        mosquitto_connect_async(m_client, "127.0.0.1", port, 30);
        mosquitto_loop_start(m_client);
    }
    ~Subscriber()
    {
        mosquitto_disconnect(m_client);
        mosquitto_loop_stop(m_client, false);
        mosquitto_destroy(m_client);
    }
    Subscriber(const Subscriber&) = delete;
    Subscriber& operator=(const Subscriber&) = delete;

    bool subscribed()
    {
        std::lock_guard lock(m_mutex);
        return m_subscribed;
    }
    // (topic, payload), in the order delivered.
    std::vector<std::pair<QByteArray, QByteArray>> messages()
    {
        std::lock_guard lock(m_mutex);
        return m_messages;
    }
    qsizetype count()
    {
        std::lock_guard lock(m_mutex);
        return qsizetype(m_messages.size());
    }

private:
    QByteArray m_filter;
    mosquitto* m_client = nullptr;
    std::mutex m_mutex;
    bool m_subscribed = false;
    std::vector<std::pair<QByteArray, QByteArray>> m_messages;
};

} // namespace kelvara::test
