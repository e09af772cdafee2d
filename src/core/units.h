// Temperature units as the thermometer names them and as they are shown.
#pragma once

#include <QString>

#include <string_view>

namespace kelvara {

// "C" -> "℃", "F" -> "℉", anything else -> empty.
QString unitSymbol(std::string_view unit);

} // namespace kelvara
