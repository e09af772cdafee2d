/*
 * Builds the history of a recording's channel settings from its audit events, then tells what held
 * at a given time. The events are read through once with an EventCursor and turned into changes,
 * which are sorted by time; the lookups depend on that order. The result keeps its own copies, so
 * lookups need no open recording.
 */
#include "recording/channelnames.h"

#include "core/channelconfig.h"
#include "recording/eventcursor.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace kelvara {

namespace {

// The names of channel settings, as UTF-8.
std::array<std::string, ChannelCount> namesOf(const ChannelConfig& config)
{
    std::array<std::string, ChannelCount> names;
    for (int n = 1; n <= ChannelCount; ++n)
        names[channelIndex(n)] = config.channel(n).name.toStdString();
    return names;
}

} // namespace

ChannelNames ChannelNames::of(RecordingFile& file)
{
    EventCursor cursor(file);
    return of(cursor);
}

ChannelNames ChannelNames::of(sqlite3* db)
{
    EventCursor cursor(db);
    return of(cursor);
}

ChannelNames ChannelNames::of(EventCursor& cursor)
{
    ChannelNames result;
    if (!cursor.selectAudit(0, {AuditEvent::Kind::RunStarted, AuditEvent::Kind::SettingChanged}))
        return result;
    while (cursor.next() == EventCursor::Step::Row) {
        const auto* event = std::get_if<AuditEvent>(&cursor.event());
        if (!event)
            continue;
        QByteArray json;
        if (event->kind == AuditEvent::Kind::RunStarted) {
            // A run started without channel settings has no names.
            const QJsonObject settings = QJsonDocument::fromJson(event->newValue.toUtf8()).object();
            json = QJsonDocument(settings.value(u"channels"_s).toObject()).toJson();
        } else if (event->setting == u"channels"_s) {
            json = event->newValue.toUtf8();
        } else {
            continue;
        }
        // Settings that cannot be used count as none.
        const ChannelConfig config = channelConfigFromJson(json, nullptr).value_or(ChannelConfig{});
        // Unusable settings still make a change, with the defaults, so that the names before them
        // do not stay in force.
        result.m_changes.push_back({event->time.toMSecsSinceEpoch(), namesOf(config), config});
    }
    // The rows come by id, which need not be the order of their times. Stable, so that of two
    // changes in one millisecond the one with the higher id comes last and wins the lookups.
    std::stable_sort(result.m_changes.begin(), result.m_changes.end(),
                     [](const Change& a, const Change& b) { return a.utcMs < b.utcMs; });
    return result;
}

ChannelConfig ChannelNames::latest() const
{
    return m_changes.empty() ? ChannelConfig{} : m_changes.back().config;
}

ChannelConfig ChannelNames::configAt(qint64 utcMs) const
{
    // The first change later than `utcMs`; the one before it holds. With changes at 1000 and 2000,
    // 1999 finds the first, 2000 the second, and 999 gives the defaults.
    const auto after =
        std::upper_bound(m_changes.begin(), m_changes.end(), utcMs,
                         [](qint64 ms, const Change& change) { return ms < change.utcMs; });
    return after == m_changes.begin() ? ChannelConfig{} : std::prev(after)->config;
}

std::vector<ChannelNames::Held> ChannelNames::configsWithin(qint64 fromMs, qint64 toMs) const
{
    std::vector<Held> held{{fromMs, configAt(fromMs)}};
    for (const Change& change : m_changes) {
        // A change at `fromMs` itself is already in the first entry. One that leaves the settings
        // equal to the last entry adds none.
        if (change.utcMs > fromMs && change.utcMs <= toMs && !(change.config == held.back().config))
            held.push_back({change.utcMs, change.config});
    }
    return held;
}

// The view points into m_changes, so it must not outlive this object.
std::string_view ChannelNames::at(qint64 utcMs, int channel) const
{
    if (!isChannel(channel))
        return {};
    const auto after =
        std::upper_bound(m_changes.begin(), m_changes.end(), utcMs,
                         [](qint64 ms, const Change& change) { return ms < change.utcMs; });
    if (after == m_changes.begin())
        return {};
    return std::prev(after)->names[channelIndex(channel)];
}

} // namespace kelvara
