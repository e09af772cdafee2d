// Samples as CSV with date and time: UTF-8 without BOM, RFC 4180 (CR LF line
// ends, quoted fields where needed), one header line, times as local ISO 8601
// with their UTC offset, "." as decimal point whatever the locale, the unit as
// C or F. A recorded text that a spreadsheet would run as a formula starts
// with a ' ("'=1+2").
#pragma once

#include "core/alarms.h"
#include "core/channels.h"
#include "core/history.h"
#include "core/sample.h"
#include "export/atomicsave.h"

#include <QByteArray>
#include <QDateTime>

#include <array>
#include <memory>
#include <string>
#include <string_view>

namespace kelvara {

// How a line gives its time: ISO 8601 with the UTC offset it was taken at
// ("2026-12-15T08:14:39+01:00", which spreadsheets import as text), or that
// local time alone ("2026-12-15T08:14:39", which LibreOffice Calc's import
// takes for a date and time even with "Detect special numbers" off) with the
// offset in seconds in a column of its own ("3600", a number in any locale).
enum class CsvTimes
{
    WithOffset,
    LocalAndOffsetColumn,
};

// How exact a line's time is: to the second ("2026-12-15T08:14:39+01:00"), as
// every CSV has it unless asked, or to the millisecond
// ("2026-12-15T08:14:39.250+01:00", "2026-12-15T08:14:39.250,3600").
enum class CsvTimePrecision
{
    Seconds,
    Milliseconds,
};

// Whether the lines end with the channel's name, as kelvara-export writes
// them (after every other column, so that readers by column name or
// position keep working).
enum class CsvNames
{
    None,
    Column,
};

// "time,channel,type,lo_hi,set_point,temperature,unit,status" and CR LF;
// "time,utc_offset_s,channel,..." with local times; ",name" before the CR LF
// with names.
QByteArray csvHeader(CsvTimes times = CsvTimes::WithOffset, CsvNames names = CsvNames::None);
// One sample as a line; its time as "2026-12-15T08:14:39+01:00" (or
// "2026-12-15T08:14:39,3600"), in the offset it was taken at.
void appendCsvLine(QByteArray& out, const Sample& sample, CsvTimes times = CsvTimes::WithOffset);
// The same with the channel's name at its end, for a header with names.
void appendNamedCsvLine(QByteArray& out, const Sample& sample, std::string_view name,
                        CsvTimes times = CsvTimes::WithOffset);
void appendCsvLine(QByteArray& out, qint64 utcMs, int offsetSeconds, int channel,
                   const HistoryRecordView& texts, int status,
                   CsvTimes times = CsvTimes::WithOffset);
// Lines one after another, the header first, through a buffer of a few
// megabytes that goes to `sink` when full: for millions of samples.
class CsvStream
{
public:
    CsvStream(const ByteSink& sink, CsvTimes times = CsvTimes::WithOffset,
              CsvTimePrecision precision = CsvTimePrecision::Seconds,
              CsvNames names = CsvNames::None);
    ~CsvStream();
    CsvStream(const CsvStream&) = delete;
    CsvStream& operator=(const CsvStream&) = delete;
    // False once the sink failed.
    // `name` goes in the name column, where there is one (as a recorded
    // text goes).
    bool add(qint64 utcMs, int offsetSeconds, int channel, const HistoryRecordView& texts,
             int status, std::string_view name = {});
    // What is buffered to the sink.
    bool finish();

private:
    class Lines;
    std::unique_ptr<Lines> m_lines;
};

// The moments of a run as CSV, one a line, with the same times as the
// samples': the thermometer lost and found, alarms' transitions, how runs
// of the alarm action ended and what a lab audits. Columns "time,event,
// channel,alarm,state,previous,severity,value,limit,unit,outcome,exit_code,
// setting,old_value,new_value,by,text" (after "time,utc_offset_s" with local
// times); `event` is "lost", "found", "alarm", "action" or an audit event's
// kind ("run_started", "setting_changed", "note", ...), the columns that do
// not apply to it are empty.
QByteArray eventsCsvHeader(CsvTimes times = CsvTimes::WithOffset);
// Lines one after another, the header first, through a buffer of a few
// megabytes that goes to `sink` when full, as CsvStream writes samples.
class EventCsvStream
{
public:
    EventCsvStream(const ByteSink& sink, CsvTimes times = CsvTimes::WithOffset,
                   CsvTimePrecision precision = CsvTimePrecision::Seconds);
    ~EventCsvStream();
    EventCsvStream(const EventCsvStream&) = delete;
    EventCsvStream& operator=(const EventCsvStream&) = delete;
    // "lost" or "found": recorded without its UTC offset, it is given in the
    // local one of that moment. False once the sink failed.
    bool add(qint64 utcMs, std::string_view kind);
    bool add(const AlarmTransition& transition);
    bool add(const AlarmActionResult& result);
    // An audit event: its kind's name as `event`, and the fields that apply.
    struct AuditFields
    {
        QDateTime time;
        QString event;
        int channel = 0; // 0: none
        std::optional<AlarmKind> alarm;
        QString setting, oldValue, newValue, by, text;
    };
    bool add(const AuditFields& audit);
    // What is buffered to the sink.
    bool finish();

private:
    class Lines;
    std::unique_ptr<Lines> m_lines;
};

// The names of the wide CSV's channel columns, by channel:
// "channel_1" ... "channel_10" unless others are given (each becomes a CSV
// field as a recorded text does).
using WideCsvColumns = std::array<std::string, ChannelCount>;
WideCsvColumns numberedWideCsvColumns();
// "time,channel_1,...,channel_10" (after "time,utc_offset_s" with local
// times) and CR LF.
QByteArray wideCsvHeader(CsvTimes times = CsvTimes::WithOffset,
                         const WideCsvColumns& columns = numberedWideCsvColumns());

// Samples one tick a line: the time, then each channel's temperature in its
// column, empty for a channel the tick did not sample (or whose sample holds
// no value). The samples of a tick are added one after another, sharing
// their time to the millisecond and offset; a sample at another time, or of
// a channel the line has already, starts the next line. Through a buffer of
// a few megabytes, as CsvStream.
class WideCsvStream
{
public:
    WideCsvStream(const ByteSink& sink, CsvTimes times = CsvTimes::WithOffset,
                  CsvTimePrecision precision = CsvTimePrecision::Seconds,
                  const WideCsvColumns& columns = numberedWideCsvColumns());
    ~WideCsvStream();
    WideCsvStream(const WideCsvStream&) = delete;
    WideCsvStream& operator=(const WideCsvStream&) = delete;
    // `temperature` as the tables show it; empty: none. A channel outside 1
    // to 10 is not added. False once the sink failed.
    bool add(qint64 utcMs, int offsetSeconds, int channel, std::string_view temperature);
    // The last line and what is buffered to the sink.
    bool finish();

private:
    class Lines;
    std::unique_ptr<Lines> m_lines;
};

// A channel's history table, oldest first, with the header.
QByteArray csvContent(const HistoryTable& table, int channel);
// The same, passed to `sink` a chunk at a time; false once the sink fails
// or a row cannot be read.
bool writeCsv(const ByteSink& sink, const HistoryTable& table, int channel);
SaveStatus writeCsvFile(const QString& path, const HistoryTable& table, int channel,
                        QString* errorText = nullptr);

} // namespace kelvara
