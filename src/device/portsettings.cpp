/*
 * Picks the platform's default port name and compares settings apart from the reconnect choice.
 */
#include "device/portsettings.h"

using namespace Qt::StringLiterals;

namespace kelvara {

QString PortSettings::defaultPortName()
{
#ifdef Q_OS_WIN
    return u"COM1"_s;
#else
    return u"/dev/ttyUSB0"_s;
#endif
}

bool PortSettings::sameLine(const PortSettings& other) const
{
    PortSettings a = *this;
    // Equalising this field in the copy leaves the defaulted comparison to decide on all the
    // others.
    a.reconnect = other.reconnect;
    return a == other;
}

} // namespace kelvara
