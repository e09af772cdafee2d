// The user's time separator from the C library's locale data (LC_TIME).
#include "history.h"

#include <langinfo.h>

namespace kelvara {

QString LocaleTimeSeparator()
{
    const char* format = nl_langinfo(T_FMT);
    return TimeSeparatorOfFormat(format ? format : "");
}

} // namespace kelvara
