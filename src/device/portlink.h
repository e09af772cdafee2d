// The serial link to the thermometer: owns the port and the current reading,
// runs the receive handler on the port's receive events, and reports control
// frames and a lost device.
#pragma once

#include "device/portsettings.h"
#include "device/receiver.h"

#include <QObject>
#include <QSerialPort>
#include <QSocketNotifier>
#include <QString>
#include <QTimer>

#include <vector>

namespace kelvara {

// What identifies a USB serial adapter whatever name the system gives it.
struct UsbIdentity
{
    quint16 vendor = 0;
    quint16 product = 0;
    QString serialNumber;
    bool isValid() const { return vendor != 0 || product != 0; }
    bool operator==(const UsbIdentity&) const = default;
};

// Reads straight from a QSerialPort's input buffer: returns at once with what
// is queued.
class SerialPortSource : public ByteSource
{
public:
    explicit SerialPortSource(QSerialPort& port) : m_port(port) {}
    std::int64_t queued() const override { return m_port.bytesAvailable(); }
    std::int64_t read(char* dst, std::int64_t maxBytes) override;

private:
    QSerialPort& m_port;
};

class PortLink : public QObject
{
    Q_OBJECT
public:
    explicit PortLink(QObject* parent = nullptr);

    // The latest values received: every frame, whatever its channel,
    // overwrites this one reading.
    const CurrentReading& reading() const { return m_reading; }

    // The reading each decoded frame left, the latest per channel byte, of
    // the channels that sent a frame since the last call: in the order of
    // their channel bytes, each as reading() was right after that channel's
    // latest frame. Taking them empties the table; a reset control frame
    // (readingReset()) empties it too. Every frame handled counts, however
    // the port is read (setReadBatching()).
    std::vector<CurrentReading> takeLatestByChannel();
    // Empties that table, for a fresh start of sampling.
    void dropLatestByChannel() { m_latestByChannel.clear(); }

    PortSettings settings() const { return m_settings; }
    void setSettings(const PortSettings& settings) { m_settings = settings; }

    // Opens the port with the current settings; on failure the port stays
    // closed and errorText says why.
    bool open(QString* errorText = nullptr);
    void close();
    bool isOpen() const { return m_port.isOpen(); }

    // The USB identity of the port last opened; invalid for a port without
    // one (a built-in port, a pseudo-terminal).
    UsbIdentity identity() const { return m_identity; }
    // Where a port with that identity is now; empty when none is plugged in.
    static QString findPort(const UsbIdentity& identity);

    QSerialPort& port() { return m_port; }

    // Off by default: every frame is handled as soon as it arrives. On, the
    // port is read at most every BatchIntervalMs while a stream arrives: what
    // arrives meanwhile waits in the system's queue, and the program is not
    // woken for it. For a reader that needs the latest reading rather than
    // every frame at once: a few wake-ups a second instead of one per frame.
    // The first bytes after a pause are read at once; a lost device is
    // noticed at the next read; a busy line is not paused (BusyReadFrames).
    // Works where the port is watched by a socket notifier (Unix); elsewhere
    // every frame is read as it arrives.
    void setReadBatching(bool on) { m_readBatching = on; }

    // The name the port is known by in the program (ComPort1).
    static constexpr const char* ObjectName = "ComPort1";
    // How often a batching link reads a stream.
    static constexpr int BatchIntervalMs = 100;
    // This many frames at one read, six times what a batch holds at the
    // thermometer's pace (80 a second), is a line that brings more than the
    // thermometer does (a flood): it is read as it arrives, as pausing would
    // leave the system's queue ever further behind.
    static constexpr int BusyReadFrames = 48;

Q_SIGNALS:
    // Every frame the handler took out of the queue (decoded, control or dropped).
    void frameHandled(kelvara::RxResult result);
    // Control frame 0x11: the readout is to be blanked; the reading stays.
    void readoutCleared();
    // Control frame 0x99: the reading has been emptied; the readout is to be
    // blanked.
    void readingReset();
    // The port failed while open. The frames received before are handled,
    // the port is closed when this is emitted, and it is emitted once per
    // opening.
    void deviceLost(const QString& reason);

private:
    void onReceive();
    // Returns the frames it took.
    int handleReceived();
    // Stops the port's notifications until the batch interval has passed.
    void pauseReading();
    void resumeReading();
    QSocketNotifier* portReadNotifier();
    void onError(QSerialPort::SerialPortError error);
    void lose(const QString& reason);
    // Handles every whole frame still queued.
    void drainQueued();
    // Acts on and announces one frame the handler took.
    void frameTaken(RxResult result);

    CurrentReading m_reading;
    // Since takeLatestByChannel(): one reading per channel byte, sorted by it.
    std::vector<CurrentReading> m_latestByChannel;
    UsbIdentity m_identity;
    PortSettings m_settings;
    QSerialPort m_port;
    SerialPortSource m_source{m_port};
    bool m_armed = false;    // errors count as a lost device
    bool m_rxQueued = false; // a repeat receive event is already queued
    bool m_readBatching = false;
    int m_framesThisRead = 0; // by the events that handle one read of the port
    QTimer m_resumeTimer;     // runs while the port's notifications are paused
};

} // namespace kelvara
