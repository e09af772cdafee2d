// Restoring what the window shows of a recording it continues.
#pragma once

#include "core/sampler.h"
#include "recording/recording.h"

namespace kelvara {

// Fills the trend windows as they were when the recording's samples were
// taken: the newest samples of each channel, x counting the channel's rows,
// without reading the others. The history tables are left alone: they read
// the recording itself (showRecordedTables()). False when it cannot be read.
bool restoreHistory(RecordingFile& recording, LiveHistory& history);

} // namespace kelvara
