// The alarm configuration the benchmarks measure: every kind on all ten
// channels, with a deadband and delays, as a watchful lab would set them.
#pragma once

#include "core/alarms.h"

#include <chrono>

inline kelvara::AlarmConfig everyAlarm()
{
    kelvara::AlarmConfig config;
    for (kelvara::ChannelAlarms& c : config.channels) {
        c.lowLow = -50;
        c.low = 0;
        c.high = 150;
        c.highHigh = 200;
        c.ratePerMinute = 30;
        c.sensorFault = true;
        c.staleAfter = std::chrono::seconds(60);
        c.deadband = 0.5;
        c.onDelay = std::chrono::seconds(2);
        c.offDelay = std::chrono::seconds(2);
    }
    return config;
}
