// Whether a standard stream is an interactive terminal.
#pragma once

namespace kelvara {

// fd 0, 1 or 2.
bool isTerminal(int fd);

} // namespace kelvara
