#include "core/numbers.h"

#include <charconv>

namespace kelvara {

namespace {
bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}
} // namespace

std::optional<std::int32_t> parseWholeNumber(std::string_view s)
{
    size_t i = 0;
    while (i < s.size() && s[i] == ' ')
        ++i;
    s.remove_prefix(i);
    if (s.empty())
        return std::nullopt;

    std::string_view hex;
    if (s.front() == '$' || s.front() == 'x' || s.front() == 'X')
        hex = s.substr(1);
    else if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X'))
        hex = s.substr(2);
    if (hex.data() != nullptr) {
        std::uint32_t value = 0;
        if (hex.empty())
            return std::nullopt;
        const auto r = std::from_chars(hex.data(), hex.data() + hex.size(), value, 16);
        if (r.ec != std::errc{} || r.ptr != hex.data() + hex.size())
            return std::nullopt;
        return static_cast<std::int32_t>(value);
    }

    bool negative = false;
    if (s.front() == '+' || s.front() == '-') {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty() || !isDigit(s.front()))
        return std::nullopt;
    std::int64_t value = 0;
    for (char c : s) {
        if (!isDigit(c))
            return std::nullopt;
        value = value * 10 + (c - '0');
        if (value > 2147483648LL)
            return std::nullopt;
    }
    if (negative)
        value = -value;
    if (value > 2147483647LL)
        return std::nullopt;
    return static_cast<std::int32_t>(value);
}

std::string decimalText(double value)
{
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return {text, result.ptr};
}

} // namespace kelvara
