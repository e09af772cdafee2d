// The live stream's events, made once for all the streams that are at the
// same place: the streams a tick wakes all had the tick before, so the
// first of them makes the event's text and the others send the same bytes.
// Making it (the live state's copy, its JSON) is what a stream costs; the
// text is shared, not copied.
#pragma once

#include "web/livestate.h"

#include <QByteArray>

#include <cstdint>
#include <mutex>
#include <vector>

namespace kelvara {

class StreamEvents
{
public:
    explicit StreamEvents(const LiveState& live) : m_live(live) {}

    // An event and where it leaves its stream.
    struct Event
    {
        QByteArray text;
        std::uint64_t version = 0;       // of the live state it shows
        std::uint64_t sequence = 0;      // of the last sample it holds or had
        std::uint64_t alarmsVersion = 0; // of the alarms it holds or had
    };

    // The first event of a stream: everything as it stands, no samples.
    Event first();
    // The event for a stream that had the samples up to `sequence` and the
    // alarms of `alarmsVersion`: the samples since, the alarms if they
    // changed.
    Event next(std::uint64_t sequence, std::uint64_t alarmsVersion);

private:
    struct Made
    {
        bool first = false;
        std::uint64_t fromSequence = 0;
        std::uint64_t fromAlarmsVersion = 0;
        Event event;
    };
    template <typename Make>
    Event shared(bool first, std::uint64_t sequence, std::uint64_t alarmsVersion, Make&& make);

    const LiveState& m_live;
    std::mutex m_mutex;
    std::uint64_t m_version = 0; // of the events in m_made
    std::vector<Made> m_made;
};

} // namespace kelvara
