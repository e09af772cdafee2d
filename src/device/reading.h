// The thermometer's current reading and the decoding of one frame into it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace kelvara {

// The latest values the thermometer reported, held as texts ready for display.
// Every frame, whatever its channel, overwrites this one reading.
struct CurrentReading
{
    std::string Channel;
    std::string Type;
    std::string Unit;
    std::string SetTemp;
    std::string LoHi;
    std::string ReadTemp;
    std::string Status;

    void clear();
    bool operator==(const CurrentReading&) const = default;
};

// A frame as twelve two-character hex texts, index = byte offset in the frame.
using HexFrame = std::array<std::string, 12>;

// Two upper-case hex digits, high nibble first: 0x0F -> "0F".
std::string byteToHex(std::uint8_t byte);

// "00".."FF" (upper case) -> 0..255.
int hexToInt(std::string_view hex);

// Shortest text of v rounded to 15 significant digits, "." as decimal point
// whatever the user's locale.
std::string generalFormat(double v);

// Measured temperature text for a raw count in the given unit ("C" or "F").
std::string formatReadTemp(int raw, std::string_view unit);

// Decodes offsets 2..9 of a checked frame into the reading.
void decodeReading(const HexFrame& t, CurrentReading& reading);

} // namespace kelvara
