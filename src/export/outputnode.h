// What a file name to write to stands for, and writing to a device or a pipe
// as it is.
#pragma once

#include "export/atomicsave.h"

#include <QString>

#include <functional>

namespace kelvara {

// What is at a path, links followed.
enum class OutputNode
{
    Missing, // nothing yet
    File,    // a regular file
    Folder,  //
    Stream,  // a character device (/dev/null, a terminal) or a pipe
    Other,   // a block device, a socket...: not written to
};

OutputNode outputNodeAt(const QString& path);

// Whether standard output is the file at `path` (a shell's `>> path`).
bool standardOutputIs(const QString& path);

// Writes to a character device or a pipe in place: never replaced, never
// truncated. A pipe that nobody reads is not waited for: "nobody is reading
// <path>". `errorText` (if given) says what failed.
SaveStatus writeToStream(const QString& path, const std::function<bool(const ByteSink&)>& produce,
                         QString* errorText);

// Makes a write to a pipe whose reader has gone fail with EPIPE instead of
// ending the process (where there is such a signal). Once per process.
void reportBrokenPipesAsErrors();

} // namespace kelvara
