/*
 * Reports both measurements as unavailable: always false, and always -1.
 */
#include "pagecache.h"

bool dropFromPageCache(const QString&)
{
    return false;
}

double residentMb()
{
    return -1;
}
