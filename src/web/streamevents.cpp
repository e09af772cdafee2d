/*
 * Hands streams their events and builds each one once per place. first() and next() wrap the
 * building in a lambda for shared(), which looks the place up in m_made and runs the lambda only
 * on a miss. The mutex is held while it runs, so the lambda must not call back into shared().
 */
#include "web/streamevents.h"

#include "web/webtexts.h"

namespace kelvara {

template <typename Make>
StreamEvents::Event StreamEvents::shared(bool first, std::uint64_t sequence,
                                         std::uint64_t alarmsVersion, Make&& make)
{
    // One stream makes an event while the others at its place wait for it.
    const std::lock_guard lock(m_mutex);
    if (m_live.version() == m_version) {
        for (const Made& made : m_made)
            if (made.first == first && made.fromSequence == sequence &&
                made.fromAlarmsVersion == alarmsVersion)
                return made.event;
    }
    Event event = make();
    if (event.version != m_version) {
        // Only events of the newest version are asked for again.
        m_made.clear();
        m_version = event.version;
    }
    m_made.push_back({first, sequence, alarmsVersion, event});
    return event;
}

StreamEvents::Event StreamEvents::first()
{
    return shared(true, 0, 0, [this] {
        const LiveSnapshot snapshot = m_live.snapshot();
        return Event{streamEvent(snapshot, {}), snapshot.version, snapshot.lastSequence,
                     snapshot.alarmsVersion};
    });
}

StreamEvents::Event StreamEvents::next(std::uint64_t sequence, std::uint64_t alarmsVersion)
{
    return shared(false, sequence, alarmsVersion, [&] {
        const LiveSnapshot snapshot = m_live.snapshot();
        // The stream's place moves to the last point read here, not to the snapshot's last
        // sequence. Without points it stays: a stream at 7 asks again for what follows 7.
        const std::vector<LivePoint> points = m_live.pointsAfter(sequence);
        const bool alarmsChanged = snapshot.alarmsVersion != alarmsVersion;
        return Event{streamEvent(snapshot, points, alarmsChanged), snapshot.version,
                     points.empty() ? sequence : points.back().sequence, snapshot.alarmsVersion};
    });
}

} // namespace kelvara
