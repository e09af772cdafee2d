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

namespace {

// A value's text as shown in `unit`: the general format, in Celsius cut to
// one fractional digit (not rounded); whole degrees, truncated, from 1000 up.
std::string shownText(double v, std::optional<Unit> unit)
{
    if (v >= 1000 && v < 1e18)
        return truncatedText(v);
    std::string s = generalFormat(v);
    if (unit != Unit::Celsius || !std::isfinite(v))
        return s;
    const auto point = s.find('.');
    if (point == std::string::npos)
        return s + ".0";
    s.resize(point + 2); // one fractional digit, truncated
    return s;
}

} // namespace

double measuredTemperature(int raw, Unit unit)
{
    double v = 0;
    if (unit == Unit::Celsius) {
        v = raw - 2340;
        v = v * 5.0;
        v = v * (1.0 / 9.0);
        v = v * 0.1;
    } else {
        v = (raw - 2020) * 0.1;
    }
    // The value the text stands for, so that it reads the same wherever it
    // goes: the text is made from the count's exact value once, here.
    const std::string text = shownText(v, unit);
    double shown = 0;
    std::from_chars(text.data(), text.data() + text.size(), shown);
    return shown;
}

void decodeReading(const HexFrame& t, CurrentReading& r)
{
    r.channel = hexToInt(t[2]);

    switch (t[3][1]) {
    case '1':
        r.type = ThermocoupleType::J;
        break;
    case '2':
        r.type = ThermocoupleType::T;
        break;
    case '4':
        r.type = ThermocoupleType::E;
        break;
    default:
        r.type = ThermocoupleType::K;
        break;
    }

    if (t[3][0] == '0')
        r.unit = Unit::Celsius;
    else if (t[3][0] == '8')
        r.unit = Unit::Fahrenheit;

    const int setRaw = hexToInt(t[5]) * 256 + hexToInt(t[4]);
    if (r.unit == Unit::Celsius)
        r.setPoint = (setRaw - 1300) / 10; // C++ division truncates toward zero
    else if (r.unit == Unit::Fahrenheit)
        r.setPoint = (setRaw - 2020) / 10;

    int lohi = 0;
    r.loHi = (twoDigitDecimal(t[6], lohi) && lohi == 0) ? LoHi::Lo : LoHi::Hi;

    const int readRaw = hexToInt(t[8]) * 256 + hexToInt(t[7]);
    if (r.unit)
        r.temperature = measuredTemperature(readRaw, *r.unit);

    int status = 0;
    r.status = std::uint8_t(twoDigitDecimal(t[9], status) ? status : 0);
}

std::string_view typeText(ThermocoupleType type)
{
    switch (type) {
    case ThermocoupleType::J:
        return "J";
    case ThermocoupleType::T:
        return "T";
    case ThermocoupleType::E:
        return "E";
    case ThermocoupleType::K:
        break;
    }
    return "K";
}

std::string_view loHiText(LoHi loHi)
{
    return loHi == LoHi::Lo ? "Lo" : "Hi";
}

std::string wholeNumberText(std::optional<int> value)
{
    return value ? intText(*value) : std::string();
}

std::string statusText(std::uint8_t status)
{
    return intText(status);
}

std::string temperatureText(std::optional<double> temperature, std::optional<Unit> unit)
{
    return temperature ? shownText(*temperature, unit) : std::string();
}

ReadingTexts readingTexts(const CurrentReading& r)
{
    ReadingTexts t;
    if (r.channel) {
        t.channel = intText(*r.channel);
        t.type = typeText(r.type);
        t.loHi = loHiText(r.loHi);
        t.status = statusText(r.status);
    }
    t.unit = unitLetter(r.unit);
    t.setPoint = wholeNumberText(r.setPoint);
    t.temperature = temperatureText(r.temperature, r.unit);
    return t;
}

} // namespace kelvara
