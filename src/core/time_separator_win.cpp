// The user's time separator from the Windows regional settings.
#include "core/history.h"

#include <windows.h>

namespace kelvara {

QString localeTimeSeparator()
{
    wchar_t buf[8] = {};
    if (GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_STIME, buf, 8) > 0)
        return usableTimeSeparator(QString::fromWCharArray(buf));
    return QStringLiteral(":");
}

} // namespace kelvara
