// The lock beside a recording that a program writing it holds, so that no
// second program writes the same file.
#pragma once

#include <QLockFile>
#include <QString>

#include <memory>

namespace kelvara {

// Takes the lock of the recording at `path` (the file `path`.lock), taking
// over one that no running program holds any more (left by a crash, or
// empty). Nothing, and why in `error`, when it cannot: "it is in use by
// another program (...)", "cannot write in <folder>: permission denied".
std::unique_ptr<QLockFile> lockRecording(const QString& path, QString* error);

// Removes the lock file `lockPath` if no running program holds it; true
// when it did. A live QLockFile keeps its file locked by the system too.
bool removeAbandonedLock(const QString& lockPath);

} // namespace kelvara
