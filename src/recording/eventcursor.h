// What happened during a recording's runs, oldest first, read through
// SQLite's own interface for an export of millions: the thermometer lost and
// found (`event`) and alarms' transitions and runs of the alarm action
// (`alarm_event`) and what a lab audits (`audit_event`: runs started and
// ended, settings changed, alarms acknowledged and shelved, notes), merged by
// time: a lost or found before an alarm of the same millisecond, an alarm
// before an audit event. One row at a time is held, whatever the number of rows.
// Each row is checked: one this program could not have recorded (a time out
// of range, a kind, name or number it does not know) is skipped and counted,
// the first of them named.
#pragma once

#include "core/alarms.h"
#include "recording/auditevent.h"
#include "recording/recording.h"

#include <QDateTime>
#include <QTimeZone>

#include <memory>
#include <string_view>
#include <variant>

struct sqlite3;

namespace kelvara {

// The thermometer went away, or was back: recorded without a UTC offset.
struct ThermometerEvent
{
    enum class Kind
    {
        Lost,
        Found,
    };
    qint64 utcMs = 0;
    Kind kind = Kind::Lost;
};
// "lost" or "found", as recorded.
std::string_view thermometerEventName(ThermometerEvent::Kind kind);

using RecordedEvent =
    std::variant<ThermometerEvent, AlarmTransition, AlarmActionResult, AuditEvent>;

class EventCursor
{
public:
    // Reads `file` (open, used from this thread) through its connection.
    explicit EventCursor(RecordingFile& file);
    // Reads through an open SQLite connection (a RunReader's, see
    // RunReader::rowAccess()), used from this thread.
    explicit EventCursor(sqlite3* db);
    ~EventCursor();
    EventCursor(const EventCursor&) = delete;
    EventCursor& operator=(const EventCursor&) = delete;

    enum class Tables
    {
        All,
        Thermometer, // lost and found only
        Alarms,      // transitions and runs of the action only
        Audit,       // audit events only
    };
    // Selects the moments with from <= time <= to (either invalid: no
    // bound); with a channel, its alarms and audit events, every lost and
    // found and every audit event of no channel (a run's start, a setting, a
    // note). A table the file does not have (one written before alarms) has
    // none. False when the query cannot be made (see error()).
    bool select(int channel = 0, const QDateTime& from = {}, const QDateTime& to = {},
                Tables tables = Tables::All);
    // Selects the audit events of these kinds recorded after the row
    // `afterId`, in the order recorded.
    bool selectAudit(qint64 afterId, std::initializer_list<AuditEvent::Kind> kinds);

    enum class Step
    {
        Row,    // event() holds the next moment
        Done,   // no more
        Failed, // a read failed half-way (see error()): no end of the moments
    };
    Step next();
    // Valid until the next call of next().
    const RecordedEvent& event() const { return m_event; }
    // The id of that row in its table.
    qint64 rowId() const { return m_rowId; }

    // The rows skipped since select(): how many, and the first of them
    // ("alarm_event row 17: channel 0 is not 1 to 10").
    RecordingFile::SkippedRows skippedRows() const { return m_skipped; }
    QString error() const { return m_error; }

private:
    // One table's rows by time, and the valid one read ahead of the other
    // table's.
    struct Source;
    bool advance(Source& source);
    bool readThermometer(Source& source);
    bool readAlarm(Source& source);
    bool readAudit(Source& source);
    bool prepare(Source& source, const std::string& sql);
    void skip(const char* table, qint64 id, const QString& problem);
    QDateTime timeAt(qint64 utcMs, int offsetSeconds);
    bool fail(const Source& source);

    sqlite3* connection() const;

    RecordingFile* m_file = nullptr;
    sqlite3* m_db = nullptr; // when not m_file's
    std::unique_ptr<Source> m_thermometer;
    std::unique_ptr<Source> m_alarms;
    std::unique_ptr<Source> m_audit;
    RecordedEvent m_event;
    qint64 m_rowId = 0;
    RecordingFile::SkippedRows m_skipped;
    QString m_error;
    // The zone of the last alarm's offset: the same for most rows.
    int m_offsetSeconds = 0;
    QTimeZone m_zone{0};
};

} // namespace kelvara
