#include "recording/recordinglock.h"

#include <QFile>

namespace kelvara {

bool removeAbandonedLock(const QString& lockPath)
{
    // A holder keeps the file open without sharing its deletion: removing
    // it fails while a program holds it.
    return QFile::remove(lockPath);
}

} // namespace kelvara
