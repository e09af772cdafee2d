/*
 * Reads a recording's thermometer, alarm and audit events through SQLite's C interface and hands
 * them out one by one. A selection must come first: select() merges the tables by time,
 * selectAudit() takes audit rows alone by id. Each table has a source that holds at most one valid
 * row, and next() fills the empty ones and takes the earliest. A row with unusable contents is
 * counted, passed over and does not end the reading; an SQLite error does, with its text in
 * m_error. A new selection drops the sources, the count and the error of the one before.
 */
#include "recording/eventcursor.h"

#include "core/channels.h"
#include "recording/statement.h"

#include <sqlite3.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <string>

using namespace Qt::StringLiterals;

namespace kelvara {

namespace {

// Column numbers in select()'s query on `event`, so the order must match that SELECT. The id stays
// first in all three tables' queries, since advance() reads column 0 for it.
enum ThermometerColumn
{
    ThermometerId,
    ThermometerUtcMs,
    ThermometerKind,
};

// Must match the order of the columns in select()'s query on `alarm_event`.
enum AlarmColumn
{
    AlarmId,
    AlarmUtcMs,
    AlarmOffset,
    AlarmChannel,
    AlarmKindName,
    AlarmStateName,
    AlarmPrevious,
    AlarmSeverityName,
    AlarmValue,
    AlarmLimit,
    AlarmUnit,
    AlarmOutcome,
    AlarmExitCode,
};

// Must match the order of the columns in AuditColumns below.
enum AuditColumn
{
    AuditId,
    AuditUtcMs,
    AuditOffset,
    AuditKindName,
    AuditChannel,
    AuditAlarm,
    AuditSetting,
    AuditOldValue,
    AuditNewValue,
    AuditWho,
    AuditText,
};

constexpr auto AuditColumns = "SELECT id, utc_ms, utc_offset_s, kind, channel, alarm, setting, "
                              "old_value, new_value, who, text FROM audit_event";

// The outcomes readAlarm() knows by name; a row with an outcome not listed here is skipped.
constexpr AlarmActionResult::Outcome ActionOutcomes[] = {
    AlarmActionResult::Outcome::Exited,      AlarmActionResult::Outcome::Crashed,
    AlarmActionResult::Outcome::TimedOut,    AlarmActionResult::Outcome::FailedToStart,
    AlarmActionResult::Outcome::RateLimited,
};

// The text is fetched before its length, because fetching may convert the value and the length is
// that of the converted text. NULL gives an empty view. The view points into SQLite's memory and
// ends with the next step of the statement.
std::string_view bytesOf(sqlite3_stmt* statement, int column)
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    return {text ? text : "", std::size_t(sqlite3_column_bytes(statement, column))};
}

// A column as its stored text, for a message.
QString textOf(sqlite3_stmt* statement, int column)
{
    const std::string_view bytes = bytesOf(statement, column);
    return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
}

QString quotedTextOf(sqlite3_stmt* statement, int column)
{
    return u'"' + textOf(statement, column) + u'"';
}

bool isInteger(sqlite3_stmt* statement, int column)
{
    return sqlite3_column_type(statement, column) == SQLITE_INTEGER;
}

// A time a valid row holds, or why the column holds none.
std::optional<qint64> utcMsOf(sqlite3_stmt* statement, int column, QString& problem)
{
    // The type is checked first, since SQLite would convert other values without complaint: the
    // text "abc" would read as 0, the start of 1970.
    if (!isInteger(statement, column)) {
        problem =
            u"time %1 is not a whole number of milliseconds"_s.arg(quotedTextOf(statement, column));
        return std::nullopt;
    }
    const qint64 ms = sqlite3_column_int64(statement, column);
    if (ms < RecordingFile::EarliestUtcMs || ms > RecordingFile::LatestUtcMs) {
        problem = u"time %1 ms is out of range"_s.arg(ms);
        return std::nullopt;
    }
    return ms;
}

// A UTC offset column: whole seconds, at most 14 hours either way.
std::optional<int> utcOffsetOf(sqlite3_stmt* statement, int column, QString& problem)
{
    if (!isInteger(statement, column)) {
        problem = u"UTC offset %1 is not a whole number of seconds"_s.arg(
            quotedTextOf(statement, column));
        return std::nullopt;
    }
    // Kept in 64 bits until the range is checked: 4294967296 narrowed to int at once would become
    // 0 and pass.
    const qint64 offset = sqlite3_column_int64(statement, column);
    if (std::abs(offset) > RecordingFile::LargestUtcOffsetS) {
        problem = u"UTC offset %1 s is beyond 14 hours"_s.arg(offset);
        return std::nullopt;
    }
    return int(offset);
}

// A REAL column: NULL is no value; anything else must be a finite number.
bool numberOf(sqlite3_stmt* statement, int column, std::optional<double>& number)
{
    // For NULL, `number` is left as it was, so the caller passes an empty one. False means the row
    // is invalid, not that the value is missing.
    const int type = sqlite3_column_type(statement, column);
    if (type == SQLITE_NULL)
        return true;
    if (type != SQLITE_FLOAT && type != SQLITE_INTEGER)
        return false;
    const double value = sqlite3_column_double(statement, column);
    // SQLite can store an infinity, for example from the literal 9e999.
    if (!std::isfinite(value))
        return false;
    number = value;
    return true;
}

} // namespace

// readThermometer() compares stored kinds with these names, so changing one makes rows recorded
// under the old name be skipped.
std::string_view thermometerEventName(ThermometerEvent::Kind kind)
{
    return kind == ThermometerEvent::Kind::Lost ? "lost" : "found";
}

// One table's part in the merge. It owns its statement, so it cannot be copied: two owners would
// finalize it twice. A table that is not selected keeps the null statement, which SQLite finalizes
// as a no-op, and stays `ended`, so advance() never steps it.
struct EventCursor::Source
{
    sqlite3_stmt* statement = nullptr;
    bool ended = true;    // every row read, or none selected
    bool pending = false; // `event` holds a valid row not handed out yet
    qint64 id = 0;        // its id
    qint64 utcMs = 0;     // its time, for the merge
    RecordedEvent event;

    Source() = default;
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;
    ~Source() { sqlite3_finalize(statement); }
};

// Only a pointer is kept: the file must stay alive and open while the cursor is used.
EventCursor::EventCursor(RecordingFile& file) : m_file(&file) {}

EventCursor::EventCursor(sqlite3* db) : m_db(db) {}

sqlite3* EventCursor::connection() const
{
    // May be null; both selections check for that before they prepare anything.
    return m_file ? sqliteHandle(m_file->connectionName()) : m_db;
}

// Defined here because the sources' unique_ptrs can delete a Source only where the struct is
// complete.
EventCursor::~EventCursor() = default;

bool EventCursor::prepare(Source& source, const std::string& sql)
{
    sqlite3* const db = connection();
    // The length includes the closing zero, which spares SQLite a copy of the text.
    if (sqlite3_prepare_v2(db, sql.c_str(), int(sql.size() + 1), &source.statement, nullptr) !=
        SQLITE_OK) {
        m_error = QString::fromUtf8(sqlite3_errmsg(db));
        return false;
    }
    // Only from here on does advance() step the source; after a failed preparation it stays ended.
    source.ended = false;
    return true;
}

// An invalid `from` or `to` leaves that end open; valid ones are both inclusive. A `channel` of 0
// or less takes all channels. Thermometer events carry no channel and come whichever is asked for.
bool EventCursor::select(int channel, const QDateTime& from, const QDateTime& to, Tables tables)
{
    // Replacing the sources finalizes the statements of an earlier selection. The caller must heed
    // a false return: next() would still run through the sources prepared before the failure.
    m_thermometer = std::make_unique<Source>();
    m_alarms = std::make_unique<Source>();
    m_audit = std::make_unique<Source>();
    m_skipped = {};
    m_error.clear();
    sqlite3* const db = connection();
    if (!db) {
        m_error = u"the recording is not open"_s;
        return false;
    }
    // A file written before alarms were recorded, read without changing it.
    bool hasEvents = false, hasAlarms = false, hasAudit = false;
    Statement present(db, "SELECT name FROM sqlite_master WHERE type = 'table' AND "
                          "name IN ('event', 'alarm_event', 'audit_event')");
    while (present.step()) {
        hasEvents = hasEvents || present.text(0) == u"event"_s;
        hasAlarms = hasAlarms || present.text(0) == u"alarm_event"_s;
        hasAudit = hasAudit || present.text(0) == u"audit_event"_s;
    }
    // The loop also ends on an error, which must not pass for a recording without event tables.
    if (!present.finished()) {
        m_error = QString::fromUtf8(sqlite3_errmsg(db));
        return false;
    }
    // Each parameter has a fixed number, whichever conditions are used: 1 for `from`, 2 for `to`,
    // 3 for the channel. With only `to` given, the text holds ?2 alone and number 2 is bound. The
    // queries start with "WHERE 1" so that each condition can begin with AND.
    std::string times;
    if (from.isValid())
        times += " AND utc_ms >= ?1";
    if (to.isValid())
        times += " AND utc_ms <= ?2";
    // Runs only after prepare() succeeded, and returns true just to fit into the && chain.
    // `ofChannel` must be true exactly when the query holds ?3.
    const auto bind = [&](Source& source, bool ofChannel) {
        if (from.isValid())
            sqlite3_bind_int64(source.statement, 1, from.toMSecsSinceEpoch());
        if (to.isValid())
            sqlite3_bind_int64(source.statement, 2, to.toMSecsSinceEpoch());
        if (ofChannel)
            sqlite3_bind_int(source.statement, 3, channel);
        return true;
    };
    const auto wanted = [tables](Tables table) { return tables == Tables::All || tables == table; };
    // The merge in next() needs each source sorted by time; the id settles the order within one
    // millisecond.
    if (hasEvents && wanted(Tables::Thermometer) &&
        !(prepare(*m_thermometer,
                  "SELECT id, utc_ms, kind FROM event WHERE 1" + times + " ORDER BY utc_ms, id") &&
          bind(*m_thermometer, false)))
        return false;
    if (hasAlarms && wanted(Tables::Alarms) &&
        !(prepare(*m_alarms, "SELECT id, utc_ms, utc_offset_s, channel, kind, state, previous, "
                             "severity, value, limit_value, unit, outcome, exit_code FROM "
                             "alarm_event WHERE 1" +
                                 times + (channel > 0 ? " AND channel = ?3" : "") +
                                 " ORDER BY utc_ms, id") &&
          bind(*m_alarms, channel > 0)))
        return false;
    // Audit rows without a channel concern the recording as a whole, so they come along with any
    // channel: asking for channel 2 gives its own rows and those with NULL, but none of channel 3.
    return !hasAudit || !wanted(Tables::Audit) ||
           (prepare(*m_audit, std::string(AuditColumns) + " WHERE 1" + times +
                                  (channel > 0 ? " AND (channel = ?3 OR channel IS NULL)" : "") +
                                  " ORDER BY utc_ms, id") &&
            bind(*m_audit, channel > 0));
}

// Takes the rows after `afterId` in the order of their ids, not of their times; 0 starts at the
// beginning when ids are positive. No kinds means all kinds. The other two sources stay ended, so
// next() passes the audit rows on in this order.
bool EventCursor::selectAudit(qint64 afterId, std::initializer_list<AuditEvent::Kind> kinds)
{
    m_thermometer = std::make_unique<Source>();
    m_alarms = std::make_unique<Source>();
    m_audit = std::make_unique<Source>();
    m_skipped = {};
    m_error.clear();
    sqlite3* const db = connection();
    if (!db) {
        m_error = u"the recording is not open"_s;
        return false;
    }
    Statement present(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND "
                          "name = 'audit_event'");
    const bool hasAudit = present.step();
    if (!hasAudit && !present.finished()) {
        m_error = QString::fromUtf8(sqlite3_errmsg(db));
        return false;
    }
    // No table is no error: m_audit stays ended and next() reports Done at once.
    if (!hasAudit)
        return true;
    std::string names;
    // Number 1 is taken by `afterId`, so the kinds start at 2: two kinds give "?2, ?3", bound
    // below in the same order.
    for (std::size_t i = 0; i < kinds.size(); ++i)
        names += i == 0 ? "?2" : ", ?" + std::to_string(i + 2);
    if (!prepare(*m_audit, std::string(AuditColumns) + " WHERE id > ?1" +
                               (names.empty() ? "" : " AND kind IN (" + names + ")") +
                               " ORDER BY id"))
        return false;
    sqlite3_bind_int64(m_audit->statement, 1, afterId);
    int index = 2;
    for (AuditEvent::Kind kind : kinds) {
        const QByteArray name = auditEventKindName(kind).toLatin1();
        // SQLITE_TRANSIENT makes SQLite copy the name, which is gone at the end of this round of
        // the loop, long before the first step.
        sqlite3_bind_text(m_audit->statement, index++, name.constData(), int(name.size()),
                          SQLITE_TRANSIENT);
    }
    return true;
}

EventCursor::Step EventCursor::next()
{
    if (!m_thermometer || !m_alarms || !m_audit) {
        m_error = u"no events selected"_s;
        return Step::Failed;
    }
    // All three must show their next row, or their end, before the earliest can be told. After the
    // first call, only the source taken from last has to be stepped again.
    if (!advance(*m_thermometer) || !advance(*m_alarms) || !advance(*m_audit))
        return Step::Failed;
    // The earliest; at the same time, the first of the three in this order.
    Source* taken = nullptr;
    // The strict comparison keeps the earlier source on a tie: with a thermometer row at 500 and
    // alarm and audit rows both at 300, the alarm goes first, then the audit row, then the
    // thermometer's.
    for (Source* source : {m_thermometer.get(), m_alarms.get(), m_audit.get()})
        if (source->pending && (!taken || source->utcMs < taken->utcMs))
            taken = source;
    if (!taken)
        return Step::Done;
    // Moved out, so the source's own event is not to be read again until advance() fills it.
    m_event = std::move(taken->event);
    m_rowId = taken->id;
    taken->pending = false;
    return Step::Row;
}

bool EventCursor::advance(Source& source)
{
    // Goes on until a valid row waits or the rows end, so a run of invalid rows is passed over
    // within one call. A row already waiting is left alone.
    while (!source.ended && !source.pending) {
        const int stepped = sqlite3_step(source.statement);
        if (stepped == SQLITE_DONE) {
            source.ended = true;
        } else if (stepped != SQLITE_ROW) {
            return fail(source);
        } else {
            source.id = sqlite3_column_int64(source.statement, 0);
            // The readers return false for a row they skipped, which leaves `pending` unset and
            // lets the loop step on.
            source.pending = &source == m_thermometer.get() ? readThermometer(source)
                             : &source == m_alarms.get()    ? readAlarm(source)
                                                            : readAudit(source);
        }
    }
    return true;
}

bool EventCursor::readThermometer(Source& source)
{
    sqlite3_stmt* const q = source.statement;
    const qint64 id = sqlite3_column_int64(q, ThermometerId);
    QString problem;
    const std::optional<qint64> utcMs = utcMsOf(q, ThermometerUtcMs, problem);
    if (!utcMs) {
        skip("event", id, problem);
        return false;
    }
    // Read before bytesOf(), as SQLite leaves a column's type undefined once its value was
    // converted.
    const bool text = sqlite3_column_type(q, ThermometerKind) == SQLITE_TEXT;
    const std::string_view kind = bytesOf(q, ThermometerKind);
    // Starts as Lost, so only "found" has to change it; the second test then refuses whatever is
    // neither name.
    ThermometerEvent event{*utcMs, ThermometerEvent::Kind::Lost};
    if (text && kind == thermometerEventName(ThermometerEvent::Kind::Found)) {
        event.kind = ThermometerEvent::Kind::Found;
    } else if (!text || kind != thermometerEventName(ThermometerEvent::Kind::Lost)) {
        skip("event", id, u"kind %1 is not lost or found"_s.arg(quotedTextOf(q, ThermometerKind)));
        return false;
    }
    // Set only once the whole row has proved valid, as in the other two readers.
    source.utcMs = *utcMs;
    source.event = event;
    return true;
}

// The table holds two sorts of rows: changes of an alarm's state, and runs of the alarm action,
// which are told by a NULL state. Time, offset, channel and alarm kind are common to both and
// checked first.
bool EventCursor::readAlarm(Source& source)
{
    sqlite3_stmt* const q = source.statement;
    const qint64 id = sqlite3_column_int64(q, AlarmId);
    const auto invalid = [&](const QString& problem) {
        skip("alarm_event", id, problem);
        return false;
    };
    QString problem;
    const std::optional<qint64> utcMs = utcMsOf(q, AlarmUtcMs, problem);
    if (!utcMs)
        return invalid(problem);
    const std::optional<int> offset = utcOffsetOf(q, AlarmOffset, problem);
    if (!offset)
        return invalid(problem);
    const qint64 channel = sqlite3_column_int64(q, AlarmChannel);
    if (!isInteger(q, AlarmChannel) || !isChannel(channel))
        return invalid(
            u"channel %1 is not 1 to %2"_s.arg(textOf(q, AlarmChannel)).arg(ChannelCount));
    const auto kind = alarmKindFromName(textOf(q, AlarmKindName));
    if (!kind)
        return invalid(
            u"alarm %1 is not one this program knows"_s.arg(quotedTextOf(q, AlarmKindName)));
    const QDateTime time = timeAt(*utcMs, *offset);
    if (sqlite3_column_type(q, AlarmStateName) == SQLITE_NULL) {
        // A run of the action.
        const QString outcomeName = textOf(q, AlarmOutcome);
        const auto* outcome =
            std::find_if(std::begin(ActionOutcomes), std::end(ActionOutcomes),
                         [&](auto o) { return alarmActionOutcomeName(o) == outcomeName; });
        if (outcome == std::end(ActionOutcomes))
            return invalid(u"outcome %1 is not one of the alarm action's"_s.arg(
                quotedTextOf(q, AlarmOutcome)));
        // NULL is given as 0, so exitCode alone does not tell a missing code from a recorded 0.
        const bool noCode = sqlite3_column_type(q, AlarmExitCode) == SQLITE_NULL;
        const qint64 exitCode = noCode ? 0 : sqlite3_column_int64(q, AlarmExitCode);
        if (!noCode && (!isInteger(q, AlarmExitCode) || exitCode < INT_MIN || exitCode > INT_MAX))
            return invalid(u"exit code %1 is not a whole number"_s.arg(textOf(q, AlarmExitCode)));
        AlarmActionResult r;
        r.time = time;
        r.channel = int(channel);
        r.kind = *kind;
        r.outcome = *outcome;
        r.exitCode = int(exitCode);
        source.event = r;
        source.utcMs = *utcMs;
        return true;
    }
    AlarmTransition t;
    const auto state = alarmStateFromName(textOf(q, AlarmStateName));
    const auto previous = alarmStateFromName(textOf(q, AlarmPrevious));
    const auto severity = alarmSeverityFromName(textOf(q, AlarmSeverityName));
    if (!state)
        return invalid(u"state %1 is not an alarm's"_s.arg(quotedTextOf(q, AlarmStateName)));
    if (!previous)
        return invalid(
            u"previous state %1 is not an alarm's"_s.arg(quotedTextOf(q, AlarmPrevious)));
    if (!severity)
        return invalid(u"severity %1 is not low, medium, high or critical"_s.arg(
            quotedTextOf(q, AlarmSeverityName)));
    // NULL is valid here and leaves the value empty; the same goes for the limit.
    if (!numberOf(q, AlarmValue, t.value))
        return invalid(u"value %1 is not a finite number"_s.arg(textOf(q, AlarmValue)));
    if (!numberOf(q, AlarmLimit, t.limit))
        return invalid(u"limit %1 is not a finite number"_s.arg(textOf(q, AlarmLimit)));
    // NULL and an empty text both leave the unit as AlarmTransition starts with it. The letter
    // must be stored as text: a blob holding the same byte is refused.
    const int unitType = sqlite3_column_type(q, AlarmUnit);
    const std::string_view unit = bytesOf(q, AlarmUnit);
    if (unitType == SQLITE_TEXT && unit == unitLetter(Unit::Celsius))
        t.unit = Unit::Celsius;
    else if (unitType == SQLITE_TEXT && unit == unitLetter(Unit::Fahrenheit))
        t.unit = Unit::Fahrenheit;
    else if (unitType != SQLITE_NULL && !(unitType == SQLITE_TEXT && unit.empty()))
        return invalid(u"unit %1 is not C or F"_s.arg(quotedTextOf(q, AlarmUnit)));
    t.time = time;
    t.channel = int(channel);
    t.kind = *kind;
    t.state = *state;
    t.previous = *previous;
    t.severity = *severity;
    source.event = t;
    source.utcMs = *utcMs;
    return true;
}

bool EventCursor::readAudit(Source& source)
{
    sqlite3_stmt* const q = source.statement;
    const qint64 id = sqlite3_column_int64(q, AuditId);
    const auto invalid = [&](const QString& problem) {
        skip("audit_event", id, problem);
        return false;
    };
    QString problem;
    const std::optional<qint64> utcMs = utcMsOf(q, AuditUtcMs, problem);
    if (!utcMs)
        return invalid(problem);
    const std::optional<int> offset = utcOffsetOf(q, AuditOffset, problem);
    if (!offset)
        return invalid(problem);
    // A kind missing from the list of names only costs its own row: it is skipped and the reading
    // goes on.
    const auto kind = sqlite3_column_type(q, AuditKindName) == SQLITE_TEXT
                          ? auditEventKindFromName(textOf(q, AuditKindName))
                          : std::nullopt;
    if (!kind)
        return invalid(
            u"kind %1 is not one this program knows"_s.arg(quotedTextOf(q, AuditKindName)));
    AuditEvent e;
    e.kind = *kind;
    // NULL leaves the channel at 0, which stands for none; a stored 0 has to pass isChannel() like
    // other numbers.
    if (sqlite3_column_type(q, AuditChannel) != SQLITE_NULL) {
        const qint64 channel = sqlite3_column_int64(q, AuditChannel);
        if (!isInteger(q, AuditChannel) || !isChannel(channel))
            return invalid(
                u"channel %1 is not 1 to %2"_s.arg(textOf(q, AuditChannel)).arg(ChannelCount));
        e.channel = int(channel);
    }
    if (sqlite3_column_type(q, AuditAlarm) != SQLITE_NULL) {
        e.alarm = alarmKindFromName(textOf(q, AuditAlarm));
        if (!e.alarm)
            return invalid(
                u"alarm %1 is not one this program knows"_s.arg(quotedTextOf(q, AuditAlarm)));
    }
    // The texts: NULL where they do not apply.
    const std::pair<int, QString*> texts[] = {{AuditSetting, &e.setting},
                                              {AuditOldValue, &e.oldValue},
                                              {AuditNewValue, &e.newValue},
                                              {AuditWho, &e.by},
                                              {AuditText, &e.text}};
    // NULL becomes an empty string, so the event does not show which of the two was stored.
    // Numbers and blobs are refused, not converted.
    for (const auto& [column, field] : texts) {
        const int type = sqlite3_column_type(q, column);
        if (type != SQLITE_NULL && type != SQLITE_TEXT)
            return invalid(u"column %1 holds no text"_s.arg(
                QString::fromUtf8(sqlite3_column_name(q, column))));
        *field = textOf(q, column);
    }
    e.time = timeAt(*utcMs, *offset);
    source.event = std::move(e);
    source.utcMs = *utcMs;
    return true;
}

void EventCursor::skip(const char* table, qint64 id, const QString& problem)
{
    // Only the first problem is described, later ones just counted: three bad rows leave a count
    // of 3 and the first one's text. `problem` is filled in last because it may quote stored text,
    // where a later arg() would replace something like "%2".
    if (m_skipped.count++ == 0)
        m_skipped.first = u"%1 row %2: %3"_s.arg(QLatin1StringView(table)).arg(id).arg(problem);
}

QDateTime EventCursor::timeAt(qint64 utcMs, int offsetSeconds)
{
    // The zone is built again only when the offset differs from the last row's; both members must
    // change together. The offset sets how the time is shown, not which moment it is.
    if (offsetSeconds != m_offsetSeconds) {
        m_offsetSeconds = offsetSeconds;
        m_zone = QTimeZone(offsetSeconds);
    }
    return QDateTime::fromMSecsSinceEpoch(utcMs, m_zone);
}

bool EventCursor::fail(const Source& source)
{
    // Taken before another call on the connection can replace the message. The statement itself
    // leads to its connection, whichever constructor was used.
    m_error = QString::fromUtf8(sqlite3_errmsg(sqlite3_db_handle(source.statement)));
    return false;
}

} // namespace kelvara
