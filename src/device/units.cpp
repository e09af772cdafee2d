/*
 * Turns an optional unit into its letter, Unicode symbol or Big5 bytes, with empty text for no
 * unit.
 */
#include "device/units.h"

using namespace Qt::StringLiterals;

namespace kelvara {

std::string_view unitLetter(std::optional<Unit> unit)
{
    if (!unit)
        return {};
    // The view refers to a string literal, so it stays valid after the return.
    return *unit == Unit::Celsius ? "C" : "F";
}

QString unitSymbol(std::optional<Unit> unit)
{
    if (!unit)
        return {};
    return *unit == Unit::Celsius ? u"\u2103"_s : u"\u2109"_s;
}

std::string_view unitSymbolBig5(std::optional<Unit> unit)
{
    if (!unit)
        return {};
    // Two raw bytes per symbol, which are not valid UTF-8.
    return *unit == Unit::Celsius ? "\xA2\x4A" : "\xA2\x4B";
}

} // namespace kelvara
