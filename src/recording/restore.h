// Restoring the live history from a recording.
#pragma once

#include "core/sampler.h"
#include "recording/recording.h"

namespace kelvara {

// Feeds the samples of a recording into the trend windows and history
// tables, oldest first, as if they had just been taken; the charts are told
// once at the end. False when it cannot be read.
bool restoreHistory(RecordingFile& recording, LiveHistory& history);

} // namespace kelvara
