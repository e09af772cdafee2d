// What happened during a recording's runs, oldest first, read through
// SQLite's own interface for an export of millions: the thermometer lost and
// found (`event`) and alarms' transitions and runs of the alarm action
// (`alarm_event`), merged by time, a lost or found before an alarm of the
// same millisecond. One row at a time is held, whatever the number of rows.
// Each row is checked: one this program could not have recorded (a time out
// of range, a kind, name or number it does not know) is skipped and counted,
// the first of them named.
#pragma once

#include "core/alarms.h"
#include "recording/recording.h"

#include <QDateTime>
#include <QTimeZone>

#include <memory>
#include <string_view>
#include <variant>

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

using RecordedEvent = std::variant<ThermometerEvent, AlarmTransition, AlarmActionResult>;

class EventCursor
{
public:
    // Reads `file` (open, used from this thread) through its connection.
    explicit EventCursor(RecordingFile& file);
    ~EventCursor();
    EventCursor(const EventCursor&) = delete;
    EventCursor& operator=(const EventCursor&) = delete;

    enum class Tables
    {
        Both,
        Thermometer, // lost and found only
        Alarms,      // transitions and runs of the action only
    };
    // Selects the moments with from <= time <= to (either invalid: no
    // bound); with a channel, its alarms and every lost and found. A table
    // the file does not have (one written before alarms) has none. False
    // when the query cannot be made (see error()).
    bool select(int channel = 0, const QDateTime& from = {}, const QDateTime& to = {},
                Tables tables = Tables::Both);

    enum class Step
    {
        Row,    // event() holds the next moment
        Done,   // no more
        Failed, // a read failed half-way (see error()): no end of the moments
    };
    Step next();
    // Valid until the next call of next().
    const RecordedEvent& event() const { return m_event; }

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
    void skip(const char* table, qint64 id, const QString& problem);
    QDateTime timeAt(qint64 utcMs, int offsetSeconds);
    bool fail(const Source& source);

    RecordingFile& m_file;
    std::unique_ptr<Source> m_thermometer;
    std::unique_ptr<Source> m_alarms;
    RecordedEvent m_event;
    RecordingFile::SkippedRows m_skipped;
    QString m_error;
    // The zone of the last alarm's offset: the same for most rows.
    int m_offsetSeconds = 0;
    QTimeZone m_zone{0};
};

} // namespace kelvara
