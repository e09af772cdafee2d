// How the thermometer's serial port is used: the line settings and whether
// to reopen it by itself after a loss.
#pragma once

#include <QSerialPort>
#include <QString>

namespace kelvara {

// The six settings the port setup dialog edits.
struct PortSettings
{
    QString portName = defaultPortName();
    qint32 baudRate = 9600;
    QSerialPort::DataBits dataBits = QSerialPort::Data8;
    QSerialPort::StopBits stopBits = QSerialPort::OneStop;
    QSerialPort::Parity parity = QSerialPort::NoParity;
    QSerialPort::FlowControl flowControl = QSerialPort::NoFlowControl;
    // After the thermometer is lost, reopen it by itself when it is back.
    bool reconnect = true;

    // Where a USB serial thermometer usually appears on this system.
    static QString defaultPortName();
    bool operator==(const PortSettings&) const = default;
    // The same line settings, whatever the reconnect choice.
    bool sameLine(const PortSettings& other) const;
};

} // namespace kelvara
