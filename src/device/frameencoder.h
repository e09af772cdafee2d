// Builds the thermometer's 12-byte frames, as the instrument sends them.
#pragma once

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace kelvara {

struct FrameFields
{
    std::uint8_t channel = 1;     // 1..10, or a control code
    std::uint8_t typeUnit = 0x01; // high nibble unit (0 C, 8 F), low nibble type
    std::uint16_t setRaw = 1300;  // set point, raw count
    std::uint8_t lohi = 0;        // 0 = Lo
    std::uint16_t readRaw = 2340; // measured value, raw count
    std::uint8_t status = 0;      // 0 = valid
    std::uint8_t end1 = 0x0F;
    std::uint8_t end2 = 0xFD;
};

std::string EncodeFrame(const FrameFields& f);
// A type K frame for a channel with a measured value in degrees Celsius.
std::string CelsiusFrame(int channel, double celsius);
std::string ControlFrame(std::uint8_t code);

// 'J', 'T', 'E' or 'K'; 'C' or 'F'.
std::uint8_t TypeUnitByte(char type, char unit);
// Raw counts: set points are tenths above -130 C / -202 F; measured values are
// always tenths of a degree Fahrenheit above -202 F.
std::uint16_t SetPointRaw(int degrees, char unit);
std::uint16_t MeasuredRaw(double degrees, char unit);

// One line of a text of hex frames ("0F FF 03 ...", one a line).
enum class HexLine
{
    Blank, // empty, blanks only, or a comment (# after any blanks)
    Frame,
    Bad,
};
HexLine ParseHexFrameLine(std::string_view line, std::string& frame);

// Any hex text (spaces, commas and line breaks between bytes) into bytes.
std::optional<std::string> ParseHexBytes(std::string_view text);

// The same, a piece at a time: a byte may be split between two pieces.
class HexDecoder
{
public:
    // Appends the bytes of `text` to `out`; false on a character that is not
    // hex or a separator, or a lone digit.
    bool feed(std::string_view text, std::string& out);
    // False when the text ended half-way through a byte.
    bool finish() const { return m_high < 0; }

private:
    int m_high = -1;
};

struct SimOptions
{
    char unit = 'M';         // 'C', 'F' or 'M' (channels 1-5 Celsius, 6-10 Fahrenheit)
    double strayChance = 0;  // per frame: stray bytes before it
    double badEndChance = 0; // per frame: wrong end bytes
    double hiddenChance = 0; // per frame: a status that hides the value
    int clearEvery = 0;      // a 0x11 control frame every N frames
    int resetEvery = 0;      // a 0x99 control frame every N frames
    std::uint32_t seed = 1;
    std::vector<std::string> replay; // frames to send in a loop instead
};

// The instrument: channels 1..10 in turn, slowly drifting temperatures.
class SimThermometer
{
public:
    explicit SimThermometer(SimOptions options);
    // The bytes of the next frame, with any injected line faults.
    std::string next();

private:
    SimOptions m_opt;
    std::mt19937 m_rng;
    long m_sent = 0;
    int m_channel = 0;
    double m_temp[10] = {};
    double m_base[10] = {};
    double m_drift[10] = {};
};

} // namespace kelvara
