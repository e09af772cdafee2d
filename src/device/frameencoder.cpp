/*
 * Turns field values into 12-byte frames, reads frames back from hex text, and plays an instrument
 * that sends them. The helpers for the type byte and the raw counts feed both the ready-made
 * frames and the simulator, so all go out through EncodeFrame(). SimThermometer keeps its
 * temperatures, its turn and its frame count between calls of next(), each call giving one frame.
 */
#include "device/frameencoder.h"

#include <cmath>

namespace kelvara {

std::string EncodeFrame(const FrameFields& f)
{
    // Raw counts go low byte first: 1300 is 0x0514 and is sent as 14 05.
    const unsigned char b[12] = {0x0F,
                                 0xFF,
                                 f.channel,
                                 f.typeUnit,
                                 static_cast<unsigned char>(f.setRaw & 0xFF),
                                 static_cast<unsigned char>(f.setRaw >> 8),
                                 f.lohi,
                                 static_cast<unsigned char>(f.readRaw & 0xFF),
                                 static_cast<unsigned char>(f.readRaw >> 8),
                                 f.status,
                                 f.end1,
                                 f.end2};
    return std::string(reinterpret_cast<const char*>(b), sizeof b);
}

std::string CelsiusFrame(int channel, double celsius)
{
    FrameFields f;
    f.channel = static_cast<std::uint8_t>(channel);
    f.typeUnit = TypeUnitByte('K', 'C');
    f.readRaw = MeasuredRaw(celsius, 'C');
    return EncodeFrame(f);
}

std::string ControlFrame(std::uint8_t code)
{
    FrameFields f;
    f.channel = code;
    return EncodeFrame(f);
}

std::uint8_t TypeUnitByte(char type, char unit)
{
    // Letters other than J, T and E count as K. J in Fahrenheit gives 0x81.
    const std::uint8_t t = type == 'J' ? 1 : type == 'T' ? 2 : type == 'E' ? 4 : 3;
    return static_cast<std::uint8_t>((unit == 'F' ? 0x80 : 0x00) | t);
}

std::uint16_t SetPointRaw(int degrees, char unit)
{
    // 20 C gives 1500 and 70 F gives 2720; -130 C and -202 F are the lowest that fit, at 0.
    return static_cast<std::uint16_t>(degrees * 10 + (unit == 'F' ? 2020 : 1300));
}

std::uint16_t MeasuredRaw(double degrees, char unit)
{
    // The count is Fahrenheit whatever the unit: 25 C is 77 F, so 770 + 2020 = 2790.
    const double f = unit == 'F' ? degrees : degrees * 9.0 / 5.0 + 32.0;
    return static_cast<std::uint16_t>(std::lround(f * 10.0) + 2020);
}

namespace {
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
} // namespace

bool HexDecoder::feed(std::string_view text, std::string& out)
{
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',') {
            if (m_high >= 0)
                return false; // a lone digit
            continue;
        }
        const int v = hexValue(c);
        if (v < 0)
            return false;
        if (m_high < 0) {
            // Held in the member, not a local, so "0" at the end of one piece and "F" at the start
            // of the next make 0x0F.
            m_high = v;
        } else {
            out.push_back(static_cast<char>(m_high * 16 + v));
            m_high = -1;
        }
    }
    return true;
}

std::optional<std::string> ParseHexBytes(std::string_view text)
{
    std::string out;
    HexDecoder decoder;
    // feed() accepts text that stops after one digit, as in "0F F"; finish() is what refuses it.
    if (!decoder.feed(text, out) || !decoder.finish())
        return std::nullopt;
    return out;
}

HexLine ParseHexFrameLine(std::string_view line, std::string& frame)
{
    const auto first = line.find_first_not_of(" \t\r");
    if (first == std::string_view::npos || line[first] == '#')
        return HexLine::Blank;
    auto bytes = ParseHexBytes(line);
    // Only the length is checked, not the start or end bytes, so wrong frames can be fed on
    // purpose. A Bad line leaves `frame` as it was.
    if (!bytes || bytes->size() != 12)
        return HexLine::Bad;
    frame = std::move(*bytes);
    return HexLine::Frame;
}

// The seed is read from m_opt, as `options` has been moved from by then; this relies on m_opt
// being declared before m_rng.
SimThermometer::SimThermometer(SimOptions options) : m_opt(std::move(options)), m_rng(m_opt.seed)
{
    std::uniform_real_distribution<double> start(18.0, 90.0);
    for (int i = 0; i < 10; ++i) {
        // In Celsius, 15 higher per channel: the first starts at 18 to 90, the tenth at 153 to
        // 225.
        m_temp[i] = m_base[i] = start(m_rng) + i * 15.0;
        m_drift[i] = 0;
    }
}

std::string SimThermometer::next()
{
    std::uniform_real_distribution<double> chance(0.0, 1.0);
    std::string out;
    if (m_opt.strayChance > 0 && chance(m_rng) < m_opt.strayChance) {
        // Line noise: never a start byte, so the receiver resynchronises.
        std::uniform_int_distribution<int> len(1, 5), byte(0x10, 0xFE);
        for (int i = len(m_rng); i > 0; --i)
            out.push_back(static_cast<char>(byte(m_rng)));
    }
    ++m_sent;
    // A control frame takes the place of a frame but not of a channel's turn, since m_channel
    // moves on only further down. Reset wins when both are due: with clearEvery 5 and resetEvery
    // 10, frame 5 clears and frame 10 resets.
    if (m_opt.resetEvery > 0 && m_sent % m_opt.resetEvery == 0)
        return out + ControlFrame(0x99);
    if (m_opt.clearEvery > 0 && m_sent % m_opt.clearEvery == 0)
        return out + ControlFrame(0x11);
    // Indexed by the frame count, so a control frame uses up the replay entry whose place it
    // takes.
    if (!m_opt.replay.empty())
        return out + m_opt.replay[static_cast<std::size_t>(m_sent - 1) % m_opt.replay.size()];

    const int i = m_channel;
    m_channel = (m_channel + 1) % 10;
    // A slow random walk with a pull back toward the channel's start region.
    std::normal_distribution<double> step(0.0, 0.004);
    m_drift[i] = 0.95 * m_drift[i] + step(m_rng);
    // The pull is 0.2 % of the distance: 10 degrees above the base takes off 0.02 per turn.
    m_temp[i] += m_drift[i] + 0.002 * (m_base[i] - m_temp[i]);
    const char unit = m_opt.unit == 'M' ? (i < 5 ? 'C' : 'F') : m_opt.unit;
    static constexpr char types[] = {'K', 'J', 'T', 'E'};
    FrameFields f;
    f.channel = static_cast<std::uint8_t>(i + 1);
    f.typeUnit = TypeUnitByte(types[i % 4], unit);
    const double shown = unit == 'F' ? m_temp[i] * 9.0 / 5.0 + 32.0 : m_temp[i];
    // The nearest ten, so both lohi values occur: 83.2 gives set point 80 and lohi 1, 87 gives 90
    // and 0.
    const int setPoint = static_cast<int>(std::lround(shown / 10.0) * 10);
    f.setRaw = SetPointRaw(setPoint, unit);
    f.lohi = shown > setPoint ? 1 : 0;
    f.readRaw = MeasuredRaw(shown, unit);
    if (m_opt.hiddenChance > 0 && chance(m_rng) < m_opt.hiddenChance)
        f.status = 0x01;
    if (m_opt.badEndChance > 0 && chance(m_rng) < m_opt.badEndChance)
        f.end2 = 0xFC;
    return out + EncodeFrame(f);
}

} // namespace kelvara
