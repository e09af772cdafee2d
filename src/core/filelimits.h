// Writes past the system's file size limit.
#pragma once

namespace kelvara {

// Makes a write past the process's file size limit fail as a write error
// instead of ending the process (where there is such a limit), so that a
// refused write is reported like a full disk and nothing else is lost. Once
// per process; every writer of files calls it.
void refuseOversizeWritesQuietly();

} // namespace kelvara
