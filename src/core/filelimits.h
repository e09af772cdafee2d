// Writes past the system's file size limit.
#pragma once

namespace kelvara {

// Makes a write past the process's file size limit fail with an error (EFBIG)
// instead of ending the process (SIGXFSZ, where there is such a limit), so
// that a refused write is reported like a full disk and nothing unsaved is
// lost. Every program calls it first thing, and every writer of files before
// it writes; calls after the first change nothing.
void refuseOversizeWrites();

} // namespace kelvara
