/*
 * Turns a unit letter into its display sign; lower-case letters give an empty string.
 */
#include "core/units.h"

using namespace Qt::StringLiterals;

namespace kelvara {

QString unitSymbol(std::string_view unit)
{
    if (unit == "C")
        return u"\u2103"_s;
    if (unit == "F")
        return u"\u2109"_s;
    return {};
}

} // namespace kelvara
