// Windows: the serial driver's read timeouts are Qt's to set; reads stay as
// Qt makes them.
#include "device/readbatch.h"

namespace kelvara {

bool setReadWakeThreshold(QSerialPort&, int)
{
    return false;
}

} // namespace kelvara
