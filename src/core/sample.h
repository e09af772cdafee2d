// One sample: what a tick of the sampling timer records for a channel.
#pragma once

#include "device/reading.h"

#include <QDateTime>

#include <cstdint>
#include <optional>

namespace kelvara {

// The reading's values as a tick took them; their texts come from the
// functions beside CurrentReading.
struct Sample
{
    QDateTime time; // when the tick took it, with the date
    int channel = 0;
    ThermocoupleType type = ThermocoupleType::K;
    LoHi loHi = LoHi::Lo;
    std::optional<int> setPoint;
    std::optional<double> temperature; // as corrected by its channel's calibration
    std::optional<Unit> unit;
    std::uint8_t status = 0; // see CurrentReading::status
    // The value the thermometer sent, where a calibration changed it.
    std::optional<double> rawTemperature = std::nullopt;
};

} // namespace kelvara
