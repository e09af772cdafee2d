// Saving a file all or nothing.
#pragma once

#include <QString>

#include <functional>

namespace kelvara {

enum class SaveStatus
{
    Saved,
    CannotCreate, // the file cannot be created (missing folder, read-only...)
    WriteError,   // writing or committing the content failed
    IsRecording,  // an existing recording (or other SQLite database): never replaced
};

// Takes the next bytes of the content; false once a write has failed.
using ByteSink = std::function<bool(const char* data, qsizetype size)>;

// Writes the file atomically from what `produce` passes to its sink: either
// the complete new content is in place, or an earlier file of that name is
// untouched and nothing else is left. `produce` returns false to give up
// (after a failed write). An existing read-only file is not replaced, nor a
// recording. Only regular files are replaced: a character device
// (/dev/null) or a pipe is written to as it is, a folder or any other kind
// of file refused. `errorText` (if given) says what failed, the path in it.
SaveStatus saveAtomically(const QString& path, const std::function<bool(const ByteSink&)>& produce,
                          QString* errorText = nullptr);

} // namespace kelvara
