/*
 * Asks Windows for the current user's name.
 */
#include "core/username.h"

#include <windows.h>

#include <lmcons.h>

namespace kelvara {

QString systemUserName()
{
    wchar_t name[UNLEN + 1];
    // Room in characters going in, length with the NUL coming out: 5 for "anna".
    DWORD size = UNLEN + 1;
    if (!GetUserNameW(name, &size) || size == 0)
        return {};
    return QString::fromWCharArray(name, int(size - 1)); // without the closing NUL
}

} // namespace kelvara
