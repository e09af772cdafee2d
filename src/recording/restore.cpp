#include "recording/restore.h"

#include <QSignalBlocker>

namespace kelvara {

bool restoreHistory(RecordingFile& recording, LiveHistory& history)
{
    bool ok = false;
    {
        // Charts are drawn once at the end, not once a sample.
        const QSignalBlocker quiet(history.trends());
        Sampler& sampler = history.sampler();
        ok = recording.forEachSample([&sampler](const Sample& s) { sampler.restore(s); });
    }
    for (int channel = 1; channel <= ChannelCount; ++channel)
        Q_EMIT history.trends().pointAdded(channel);
    return ok;
}

} // namespace kelvara
