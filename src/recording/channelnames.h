// The channels' names a recording had at each moment: those a run started
// with, and each change of the channel settings, from its audit events.
#pragma once

#include "core/channelconfig.h"
#include "core/channels.h"
#include "recording/recording.h"

#include <QtGlobal>

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace kelvara {

class ChannelNames
{
public:
    // From the audit events of `file` (open, used from this thread): each
    // run's start and each change of the setting "channels". A recording
    // without them has no names.
    static ChannelNames of(RecordingFile& file);

    // The name `channel` had at `utcMs` (UTF-8); empty for none. A change
    // holds from its own millisecond on.
    std::string_view at(qint64 utcMs, int channel) const;
    // The settings in force last (names, colours, calibrations); the
    // defaults without any.
    ChannelConfig latest() const;

private:
    struct Change
    {
        qint64 utcMs = 0;
        std::array<std::string, ChannelCount> names;
        ChannelConfig config;
    };
    std::vector<Change> m_changes; // by time
};

inline ChannelNames channelNamesOf(RecordingFile& file)
{
    return ChannelNames::of(file);
}

} // namespace kelvara
