// Temperature units: as the thermometer reports them and every way they are
// written. The one place a unit becomes a text.
#pragma once

#include <QString>

#include <optional>
#include <string_view>

namespace kelvara {

enum class Unit
{
    Celsius,
    Fahrenheit
};

// "C" or "F" (the recording, the CSV, MQTT); empty for no unit.
std::string_view unitLetter(std::optional<Unit> unit);

// "℃" or "℉" as the tables and the readout show it; empty for no unit.
QString unitSymbol(std::optional<Unit> unit);

// The symbol in Big5, as the result file has it: ℃ A2 4A, ℉ A2 4B; empty for
// no unit.
std::string_view unitSymbolBig5(std::optional<Unit> unit);

} // namespace kelvara
