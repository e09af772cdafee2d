// The user's time separator from the C library's locale data (LC_TIME).
#include "core/history.h"

#include <langinfo.h>

namespace kelvara {

QString localeTimeSeparator()
{
    const char* format = nl_langinfo(T_FMT);
    return timeSeparatorOfFormat(format ? format : "");
}

} // namespace kelvara
