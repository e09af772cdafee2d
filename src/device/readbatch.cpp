/*
 * Derives a bounded wake-up byte count from the baud rate.
 */
#include "device/readbatch.h"

#include <algorithm>

namespace kelvara {

int readWakeThresholdFor(qint32 baudRate)
{
    // 9600 gives 96; 115200 gives 1152, cut to 240; 50 gives 0, raised to 1.
    return int(std::clamp<qint64>(qint64(baudRate) / 100, 1, 240));
}

} // namespace kelvara
