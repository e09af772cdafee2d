// The channels' names a recording had at each moment: those a run started
// with, and each change of the channel settings, from its audit events.
#pragma once

#include "core/channelconfig.h"
#include "core/channels.h"
#include "recording/recording.h"

struct sqlite3;

#include <QtGlobal>

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace kelvara {

class EventCursor;

class ChannelNames
{
public:
    // From the audit events of `file` (open, used from this thread): each
    // run's start and each change of the setting "channels". A recording
    // without them has no names.
    static ChannelNames of(RecordingFile& file);
    // The same on an open SQLite connection (a run reader's), used from
    // this thread.
    static ChannelNames of(sqlite3* db);

    // The name `channel` had at `utcMs` (UTF-8); empty for none. A change
    // holds from its own millisecond on.
    std::string_view at(qint64 utcMs, int channel) const;
    // The settings in force last (names, colours, calibrations); the
    // defaults without any.
    ChannelConfig latest() const;
    // The settings in force at `utcMs`; the defaults before the first.
    ChannelConfig configAt(qint64 utcMs) const;
    // The settings in force at some moment of [fromMs, toMs], each with the
    // time it held from: those at `fromMs` (with that time) and each change
    // after it up to `toMs`, oldest first.
    struct Held
    {
        qint64 fromMs = 0;
        ChannelConfig config;
    };
    std::vector<Held> configsWithin(qint64 fromMs, qint64 toMs) const;

private:
    static ChannelNames of(EventCursor& cursor);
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
