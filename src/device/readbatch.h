// Waking for a batch of received bytes instead of every few bytes.
#pragma once

#include <QSerialPort>

namespace kelvara {

// Asks the system to report the open port readable only once `bytes` bytes
// wait (or the line hangs up), so that a steady stream wakes the program a
// few times a second rather than for every frame. The bytes are read as
// before; they only wait in the system's queue a little longer. Returns
// false where the system has no such setting (the port is then unchanged).
bool setReadWakeThreshold(QSerialPort& port, int bytes);

// The threshold for a baud rate: the bytes of about a tenth of a second
// (ten bits a byte), at least one and at most 240.
int readWakeThresholdFor(qint32 baudRate);

} // namespace kelvara
