#include "device/portlink.h"

#include <QFileInfo>
#include <QMetaObject>
#include <QSerialPortInfo>

#include <algorithm>
#include <utility>

using namespace Qt::StringLiterals;

namespace kelvara {

QString PortLink::findPort(const UsbIdentity& identity)
{
    if (!identity.isValid())
        return {};
    const auto ports = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo& info : ports) {
        const UsbIdentity candidate{info.vendorIdentifier(), info.productIdentifier(),
                                    info.serialNumber()};
        if (candidate == identity)
            return info.systemLocation();
    }
    return {};
}

std::int64_t SerialPortSource::read(char* dst, std::int64_t maxBytes)
{
    // Bytes already received stay readable after the line has failed; only
    // an empty queue on a failed port is a failed read.
    if (!m_port.isOpen() ||
        (m_port.error() != QSerialPort::NoError && m_port.bytesAvailable() == 0))
        return -1;
    return m_port.read(dst, maxBytes);
}

PortLink::PortLink(QObject* parent) : QObject(parent)
{
    setObjectName(QLatin1StringView(ObjectName));
    connect(&m_port, &QSerialPort::readyRead, this, &PortLink::onReceive);
    connect(&m_port, &QSerialPort::errorOccurred, this, &PortLink::onError);
    m_resumeTimer.setSingleShot(true);
    m_resumeTimer.setInterval(BatchIntervalMs);
    connect(&m_resumeTimer, &QTimer::timeout, this, &PortLink::resumeReading);
}

bool PortLink::open(QString* errorText)
{
    if (m_port.isOpen())
        return true;
    m_armed = false;
    // The port is locked under the name it is opened by: open a link (or any
    // other path to the same device) by the device's own path, so that a
    // second program finds it taken whatever name it uses.
    const QFileInfo path(m_settings.portName);
    m_port.setPortName(path.isSymLink() && path.exists() ? path.canonicalFilePath()
                                                         : m_settings.portName);
    const bool ok =
        m_port.open(QIODevice::ReadOnly) && m_port.setBaudRate(m_settings.baudRate) &&
        m_port.setDataBits(m_settings.dataBits) && m_port.setStopBits(m_settings.stopBits) &&
        m_port.setParity(m_settings.parity) && m_port.setFlowControl(m_settings.flowControl);
    if (!ok) {
        if (errorText)
            *errorText = m_port.errorString();
        m_port.close();
        m_port.clearError();
        return false;
    }
    // The thermometer needs neither line; a port without modem lines (a
    // pseudo-terminal) refuses these, which is no reason to fail.
    m_port.setDataTerminalReady(false);
    m_port.setRequestToSend(false);
    m_port.clearError();
    const QSerialPortInfo info(m_port);
    m_identity = {info.vendorIdentifier(), info.productIdentifier(), info.serialNumber()};
    m_armed = true;
    return true;
}

void PortLink::close()
{
    m_armed = false;
    m_resumeTimer.stop();
    if (m_port.isOpen())
        m_port.close();
    m_port.clearError();
}

QSocketNotifier* PortLink::portReadNotifier()
{
    // The port's own notifier where it has one (Unix); none on Windows,
    // where every frame is then handled as it arrives.
    const auto notifiers = m_port.findChildren<QSocketNotifier*>();
    for (QSocketNotifier* n : notifiers) {
        if (n->type() == QSocketNotifier::Read)
            return n;
    }
    return nullptr;
}

void PortLink::pauseReading()
{
    if (!m_readBatching || !m_port.isOpen() || m_resumeTimer.isActive())
        return;
    QSocketNotifier* notifier = portReadNotifier();
    if (!notifier || !notifier->isEnabled())
        return;
    notifier->setEnabled(false);
    m_resumeTimer.start();
}

void PortLink::resumeReading()
{
    // What arrived meanwhile waits in the system's queue: reported at once.
    if (!m_port.isOpen())
        return;
    if (QSocketNotifier* notifier = portReadNotifier())
        notifier->setEnabled(true);
}

void PortLink::onReceive()
{
    m_rxQueued = false;
    m_framesThisRead += handleReceived();
    if (m_rxQueued)
        return; // the rest of what the port read, first
    const bool busy = m_framesThisRead >= BusyReadFrames;
    m_framesThisRead = 0;
    // After the reads, which may turn the port's notifier back on.
    if (!busy)
        pauseReading();
}

int PortLink::handleReceived()
{
    // The whole frames queued, a bounded number per event: the line arrives
    // in batches of several frames, and a flood cannot hold up ticks and
    // painting.
    constexpr int MaxFramesPerEvent = 64;
    int handled = 0;
    while (handled < MaxFramesPerEvent) {
        if (!m_port.isOpen() || !m_armed)
            return handled;
        const RxResult result = receiveFrame(m_source, m_source.queued(), m_reading);
        if (result == RxResult::ReadFailed) {
            lose(m_port.errorString());
            return handled;
        }
        if (result == RxResult::Waiting)
            return handled;
        ++handled;
        if (result != RxResult::NoStart)
            frameTaken(result);
        if (!m_port.isOpen() || m_source.queued() < FrameSize)
            return handled;
    }
    // Qt raises readyRead only for new bytes: raise the receive event again
    // while whole frames wait, queued so ticks and painting interleave.
    if (!m_rxQueued) {
        m_rxQueued = true;
        QMetaObject::invokeMethod(this, &PortLink::onReceive, Qt::QueuedConnection);
    }
    return handled;
}

void PortLink::drainQueued()
{
    while (m_port.isOpen()) {
        const auto before = m_source.queued();
        if (before < FrameSize)
            return;
        const RxResult result = receiveFrame(m_source, before, m_reading);
        if (result == RxResult::ReadFailed)
            return;
        if (result != RxResult::NoStart)
            frameTaken(result);
        if (m_source.queued() >= before)
            return;
    }
}

std::vector<CurrentReading> PortLink::takeLatestByChannel()
{
    return std::exchange(m_latestByChannel, {});
}

void PortLink::frameTaken(RxResult result)
{
    if (result == RxResult::Decoded && m_reading.channel) {
        // At most one entry per channel byte: a real line has ten.
        const int channel = *m_reading.channel;
        const auto at = std::lower_bound(
            m_latestByChannel.begin(), m_latestByChannel.end(), channel,
            [](const CurrentReading& r, int c) { return r.channel.value_or(-1) < c; });
        if (at != m_latestByChannel.end() && at->channel == channel)
            *at = m_reading;
        else
            m_latestByChannel.insert(at, m_reading);
    }
    if (result == RxResult::Reset) {
        m_reading.clear();
        m_latestByChannel.clear();
    }
    Q_EMIT frameHandled(result);
    if (result == RxResult::Clear)
        Q_EMIT readoutCleared();
    else if (result == RxResult::Reset)
        Q_EMIT readingReset();
}

void PortLink::onError(QSerialPort::SerialPortError error)
{
    if (error == QSerialPort::NoError || !m_armed)
        return;
    lose(m_port.errorString());
}

void PortLink::lose(const QString& reason)
{
    if (!m_armed)
        return;
    m_armed = false;
    // The port repeats its error until it is closed: close it from the event
    // loop, outside the port's own notification, then tell the window. The
    // whole frames received before the loss are handled first, so that the
    // current reading is the last one that arrived.
    QMetaObject::invokeMethod(
        this,
        [this, reason] {
            drainQueued();
            m_port.close();
            m_port.clearError();
            Q_EMIT deviceLost(reason);
        },
        Qt::QueuedConnection);
}

} // namespace kelvara
