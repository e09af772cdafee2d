// The thermometer's channels: numbered 1 to ChannelCount. Every per-channel
// table and chart is chosen through these.
#pragma once

#include <cstddef>

namespace kelvara {

constexpr int ChannelCount = 10;

// Whether n names a channel; other numbers are ignored wherever they arrive.
constexpr bool isChannel(long long n)
{
    return n >= 1 && n <= ChannelCount;
}

// Position of channel n (1..ChannelCount) in a per-channel array.
constexpr std::size_t channelIndex(int n)
{
    return static_cast<std::size_t>(n - 1);
}

} // namespace kelvara
