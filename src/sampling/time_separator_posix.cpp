// The user's time separator from the C library's locale data (LC_TIME).
#include "history.h"

#include <langinfo.h>

#include <cstring>

namespace kelvara {

QString LocaleTimeSeparator()
{
    // The text between the hour and the minutes in the locale's time format,
    // e.g. "%H.%M.%S" -> ".". "%T" and "%R" stand for "%H:%M(:%S)".
    const char* format = nl_langinfo(T_FMT);
    if (!format)
        return QStringLiteral(":");
    for (const char* p = format; *p; ++p) {
        if (*p != '%' || !p[1])
            continue;
        const char conv = p[1];
        if (conv == 'T' || conv == 'R' || conv == 'r')
            return QStringLiteral(":");
        if (conv == 'H' || conv == 'I' || conv == 'k' || conv == 'l') {
            const char* start = p + 2;
            const char* end = std::strchr(start, '%');
            if (end && end > start)
                return QString::fromLocal8Bit(start, end - start);
            return QStringLiteral(":");
        }
        ++p;
    }
    return QStringLiteral(":");
}

} // namespace kelvara
