#include "device/reading.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace kelvara {

void CurrentReading::clear()
{
    *this = CurrentReading{};
}

std::string byteToHex(std::uint8_t byte)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    return std::string{digits[byte >> 4], digits[byte & 0x0F]};
}

namespace {

int hexDigit(char c)
{
    return (c >= 'A' && c <= 'F') ? c - 'A' + 10 : c - '0';
}

// Reads a two-character text as a decimal numeral; false when it holds
// anything but decimal digits (the hex letters A-F).
bool twoDigitDecimal(std::string_view text, int& value)
{
    if (text.size() != 2 || text[0] < '0' || text[0] > '9' || text[1] < '0' || text[1] > '9')
        return false;
    value = (text[0] - '0') * 10 + (text[1] - '0');
    return true;
}

std::string intText(long long v)
{
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// Whole degrees from 1000 up: the value truncated toward zero.
std::string truncatedText(double v)
{
    return intText(static_cast<long long>(std::trunc(v)));
}

} // namespace

int hexToInt(std::string_view hex)
{
    return hexDigit(hex[0]) * 16 + hexDigit(hex[1]);
}

std::string generalFormat(double v)
{
    char buf[40];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 15);
    return std::string(buf, r.ptr);
}

std::string formatReadTemp(int raw, std::string_view unit)
{
    if (unit == "C") {
        double v = raw - 2340;
        v = v * 5.0;
        v = v * (1.0 / 9.0);
        v = v * 0.1;
        if (v >= 1000)
            return truncatedText(v);
        std::string s = generalFormat(v);
        const auto point = s.find('.');
        if (point == std::string::npos)
            return s + ".0";
        s.resize(point + 2); // one fractional digit, truncated
        return s;
    }
    const double v = (raw - 2020) * 0.1;
    if (v >= 1000)
        return truncatedText(v);
    return generalFormat(v);
}

void decodeReading(const HexFrame& t, CurrentReading& r)
{
    r.Channel = intText(hexToInt(t[2]));

    switch (t[3][1]) {
    case '1':
        r.Type = "J";
        break;
    case '2':
        r.Type = "T";
        break;
    case '4':
        r.Type = "E";
        break;
    default:
        r.Type = "K";
        break;
    }

    if (t[3][0] == '0')
        r.Unit = "C";
    else if (t[3][0] == '8')
        r.Unit = "F";

    const int setRaw = hexToInt(t[5]) * 256 + hexToInt(t[4]);
    if (r.Unit == "C")
        r.SetTemp = intText((setRaw - 1300) / 10); // C++ division truncates toward zero
    else if (r.Unit == "F")
        r.SetTemp = intText((setRaw - 2020) / 10);

    int lohi = 0;
    r.LoHi = (twoDigitDecimal(t[6], lohi) && lohi == 0) ? "Lo" : "Hi";

    const int readRaw = hexToInt(t[8]) * 256 + hexToInt(t[7]);
    if (r.Unit == "C" || r.Unit == "F")
        r.ReadTemp = formatReadTemp(readRaw, r.Unit);

    int status = 0;
    r.Status = twoDigitDecimal(t[9], status) ? intText(status) : std::string("0");
}

} // namespace kelvara
