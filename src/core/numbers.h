// Number texts as the program reads them, independent of the user's locale.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvara {

// A whole number in the syntax users type into the interval box: after any
// leading spaces, an optional sign and decimal digits in the signed 32-bit
// range, or a 32-bit hexadecimal number introduced by "$", "x"/"X" or
// "0x"/"0X" (no sign; the top bit set gives a negative value). Anything else,
// trailing spaces included, is no number.
std::optional<std::int32_t> parseWholeNumber(std::string_view s);

// The shortest text that reads back as `value`, with "." decimals in every
// locale ("81.25", "-3", "1e+300").
std::string decimalText(double value);

} // namespace kelvara
