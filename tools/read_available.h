// Reading a live stream (a pipe, a terminal, a character device) as its bytes
// arrive: QFile waits until its whole request is filled.
#pragma once

namespace kelvara {

// Reads what is available from `fd`, waiting only while nothing is. Returns
// the count read, 0 at the end of the stream, or -1 on failure.
long ReadAvailable(int fd, char* buffer, long size);

} // namespace kelvara
