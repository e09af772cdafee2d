// One sample: what a tick of the sampling timer records for a channel.
#pragma once

#include <QDateTime>

#include <string>

namespace kelvara {

struct Sample
{
    QDateTime time; // when the tick took it, with the date
    int channel = 0;
    // The reading's texts as the tables show them.
    std::string Type;
    std::string LoHi;
    std::string SetTemp;
    std::string ReadTemp;
    std::string Unit;
    std::string Status; // the status byte, as decimal text
};

} // namespace kelvara
