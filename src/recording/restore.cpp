/*
 * Refills the trends channel by channel; a failed read stops there, with earlier channels already
 * restored.
 */
#include "recording/restore.h"

namespace kelvara {

bool restoreHistory(RecordingFile& recording, LiveHistory& history)
{
    TrendWindows& trends = history.trends();
    for (int channel = 1; channel <= ChannelCount; ++channel) {
        const qint64 rows = recording.channelRowCount(channel);
        if (rows < 0)
            return false;
        // A sample without a temperature keeps its place as 0.0.
        std::vector<double> newest;
        for (const Sample& s : recording.lastSamples(channel, TrendWindows::ChannelPageCapacity))
            newest.push_back(s.temperature.value_or(0.0));
        // Rows counted but none returned means a failed read; a channel with 0 rows passes.
        if (rows > 0 && newest.empty())
            return false;
        trends.restore(channel, newest, rows);
    }
    return true;
}

} // namespace kelvara
