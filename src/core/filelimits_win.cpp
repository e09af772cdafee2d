#include "core/filelimits.h"

namespace kelvara {

// Windows has no file size limit signal: such a write fails with an error
// already.
void refuseOversizeWrites() {}

} // namespace kelvara
