// The thermometer's current reading and the decoding of one frame into it.
#pragma once

#include "device/units.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvara {

// The thermocouple type by the low digit of the frame's type byte: 1 J, 2 T,
// 4 E, any other K.
enum class ThermocoupleType
{
    K,
    J,
    T,
    E
};

enum class LoHi
{
    Lo,
    Hi
};

// The latest values the thermometer reported. Every frame, whatever its
// channel, overwrites this one reading.
struct CurrentReading
{
    // The channel byte of the last frame (0 to 255); empty before the first
    // frame and after a reset. The type, Lo/Hi and status mean something only
    // while there is a channel.
    std::optional<int> channel;
    ThermocoupleType type = ThermocoupleType::K;
    LoHi loHi = LoHi::Lo;
    // The status byte's two hex digits read as a decimal number (0x12 is 12),
    // 0 when either is a letter. Anything but 0 hides the measured value in
    // the readout.
    std::uint8_t status = 0;
    // Kept from earlier frames while a frame names no unit; the set point and
    // the temperature are empty as long as it is.
    std::optional<Unit> unit;
    std::optional<int> setPoint; // whole degrees
    // The measured value as it is shown: temperatureText() gives its text.
    std::optional<double> temperature;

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

// The measured temperature for a raw count in the given unit, at the
// resolution it is shown with (temperatureText()).
double measuredTemperature(int raw, Unit unit);

// Decodes offsets 2..9 of a checked frame into the reading.
void decodeReading(const HexFrame& t, CurrentReading& reading);

// The texts of a reading's values, as the tables, the readout, the recording
// and the exports show them. Each value has its text made here only.
std::string_view typeText(ThermocoupleType type);      // "K", "J", "T", "E"
std::string_view loHiText(LoHi loHi);                  // "Lo", "Hi"
std::string wholeNumberText(std::optional<int> value); // "-12"; empty for none
std::string statusText(std::uint8_t status);           // "0", "12"
// Whole degrees from 1000 up; below, in Celsius one fractional digit,
// truncated ("50.0", "-5.5"); in Fahrenheit the general format ("72.3",
// "72"). Empty for none.
std::string temperatureText(std::optional<double> temperature, std::optional<Unit> unit);

// All seven texts of a reading; all empty before the first frame.
struct ReadingTexts
{
    std::string channel, type, unit, setPoint, loHi, temperature, status;
};
ReadingTexts readingTexts(const CurrentReading& reading);

} // namespace kelvara
