/*
 * Turns temperature samples, run events and whole history tables into CSV bytes and hands them to
 * a ByteSink in large blocks. The three streams share one pattern: a Lines object starts its
 * buffer with the header, appends a line per add(), or per tick for the wide form, passes the
 * buffer on when it is full and remembers a failed sink. finish() has to be the last call, as
 * destroying a stream does not pass on what is still buffered. writeCsv() picks between a fast
 * writer for tables held in memory and a line-by-line walk for other tables, and writeCsvFile()
 * runs it inside an atomic save. Recorded texts go through putCsvField(), which does the quoting
 * and the formula guard.
 */
#include "export/csvfile.h"

#include "core/isotime.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kelvara {

namespace {

// The local UTC offset at a time. Offsets are whole quarter hours, change on
// quarter hours and stay for months: one look-up at the start of a span, one
// a day later, and a search by quarter hours only when they differ.
class LocalOffsets
{
public:
    // Answers from the cached span while the time lies in it, so rows in time order seldom ask Qt
    // for an offset. A time outside the span, earlier or later, starts a new span at its own
    // quarter hour.
    int at(qint64 utcMs)
    {
        // The span is half open, and at first it is empty (0 to 0), so the first call always looks
        // the offset up.
        if (utcMs >= m_from && utcMs < m_to)
            return m_offset;
        const qint64 start = floorDiv(utcMs, QuarterMs) * QuarterMs;
        m_offset = offsetAt(start);
        m_from = start;
        m_to = start + DayMs;
        // Equal offsets at both ends are taken to mean no change in between, and the whole day is
        // kept.
        if (offsetAt(m_to) != m_offset) {
            // The first quarter of the day with another offset.
            qint64 same = 0, other = DayMs / QuarterMs;
            // Halves the 96 quarters of the day. The quarter at `same` has the cached offset and
            // the one at `other` a different one, which holds until the two are neighbours. With a
            // change one hour after the start, `other` ends at 4.
            while (other - same > 1) {
                const qint64 middle = (same + other) / 2;
                (offsetAt(start + middle * QuarterMs) == m_offset ? same : other) = middle;
            }
            // Ends the span at the change itself, so the next time past it misses the cache and
            // gets the new offset.
            m_to = start + other * QuarterMs;
        }
        return m_offset;
    }

private:
    static constexpr qint64 QuarterMs = qint64{15} * 60 * 1000;
    static constexpr qint64 DayMs = qint64{24} * 60 * 60 * 1000;
    // Rounds down for times before 1970 too, where plain division rounds towards zero: -1 ms gives
    // quarter -1, not 0, and exactly -900000 ms gives -1 as well. Without it a span could start
    // after the time asked for.
    static qint64 floorDiv(qint64 a, qint64 b) { return a >= 0 ? a / b : (a + 1) / b - 1; }
    static int offsetAt(qint64 utcMs)
    {
        return QDateTime::fromMSecsSinceEpoch(utcMs).offsetFromUtc();
    }

    qint64 m_from = 0;
    qint64 m_to = 0;
    int m_offset = 0;
};

// Whether a text is a decimal number below zero, as recorded: "-5", "-12.5".
bool isNegativeNumber(std::string_view text)
{
    const auto digitsFrom = [text](std::size_t from) {
        std::size_t end = from;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9')
            ++end;
        return end - from;
    };
    // The index just after the leading digits. For "-12.5" it is 3, where the point has to be; 1
    // means that no digit follows the sign, so a lone "-" is no number.
    const std::size_t point = 1 + digitsFrom(1);
    if (point == 1)
        return false;
    if (point == text.size())
        return true;
    // Here `point` is inside the text, so starting one past it is at most the text's end and
    // counts zero digits there. "-12.5" has one, and 3 + 1 + 1 matches its 5 bytes; "-5." and
    // "-5+2" fail.
    const std::size_t fraction = digitsFrom(point + 1);
    return text[point] == '.' && fraction > 0 && point + 1 + fraction == text.size();
}

// Spreadsheets may run a cell that starts with = + - @, a tab or a carriage
// return as a formula, which can fetch and start things. Such a recorded
// text gets a ' in front, which shows it as text; negative numbers stay
// numbers.
bool runsAsFormula(std::string_view text)
{
    // front() must not be called on an empty view.
    if (text.empty())
        return false;
    switch (text.front()) {
    case '=':
    case '+':
    case '@':
    case '\t':
    case '\r':
        return true;
    case '-':
        return !isNegativeNumber(text);
    default:
        return false;
    }
}

// A text as a CSV field. RFC 4180: quoted, quotes doubled, when the text
// holds a comma, a quote or a line break; a ' in front of one that a
// spreadsheet would run. At most 2 * size + 3 bytes.
char* putCsvField(char* p, std::string_view text)
{
    const bool guarded = runsAsFormula(text);
    bool plain = true;
    for (char c : text)
        plain = plain && c != ',' && c != '"' && c != '\r' && c != '\n';
    if (plain) {
        if (guarded)
            *p++ = '\'';
        // An empty view may hold a null pointer, which memcpy must not be given even for zero
        // bytes.
        if (!text.empty())
            std::memcpy(p, text.data(), text.size());
        return p + text.size();
    }
    *p++ = '"';
    // The guard goes inside the quotes, since a reader removes those first: =A1,2 becomes "'=A1,2"
    // with the quotes around it all.
    if (guarded)
        *p++ = '\'';
    for (char c : text) {
        if (c == '"')
            *p++ = '"';
        *p++ = c;
    }
    *p++ = '"';
    return p;
}

// Room a time's milliseconds take: ".250".
constexpr std::size_t MillisecondsSize = 4;

// A time as its CSV field(s) at `p`: "2026-12-15T08:14:39+01:00", or the
// local time and the offset in seconds, "2026-12-15T08:14:39,3600"; with
// milliseconds, ".250" after the seconds. At most IsoTimeWriter::Size + 1 +
// MillisecondsSize bytes, and up to 8 written past them.
char* putTime(char* p, IsoTimeWriter& writer, qint64 utcMs, int offsetSeconds, CsvTimes times,
              CsvTimePrecision precision)
{
    char* end = writer.put(p, utcMs, offsetSeconds);
    if (precision == CsvTimePrecision::Milliseconds) {
        char* offset = end - 6; // "+01:00"
        // The six bytes move by only four, so source and target overlap and memcpy would not do.
        // The gap this opens takes the point and three digits.
        std::memmove(offset + MillisecondsSize, offset, 6);
        // Of the local time, whose seconds are written: 0 to 999 before 1970
        // too.
        const qint64 local = utcMs + qint64(offsetSeconds) * 1000;
        // The remainder of a negative number is negative in C++, so 1000 is added and the
        // remainder taken again: -250 gives 750, and -1000 gives 0 instead of 1000.
        const int ms = int(((local % 1000) + 1000) % 1000);
        offset[0] = '.';
        offset[1] = char('0' + ms / 100);
        offset[2] = char('0' + ms / 10 % 10);
        offset[3] = char('0' + ms % 10);
        end += MillisecondsSize;
    }
    if (times == CsvTimes::LocalAndOffsetColumn) {
        // Steps back over the offset whether or not milliseconds were put in, since it is still
        // the last part of the text.
        end -= 6; // "+01:00"
        *end++ = ',';
        end = std::to_chars(end, end + 7, offsetSeconds).ptr; // "-50400"
    }
    return end;
}

// Writes lines into a byte array through a pointer.
class CsvLineWriter
{
public:
    CsvLineWriter(QByteArray& out, CsvTimes times,
                  CsvTimePrecision precision = CsvTimePrecision::Seconds)
        : m_out(out), m_times(times), m_precision(precision)
    {}

    // Appends one complete line after what the array already holds. It first grows the array by
    // the most the line can take, writes through a raw pointer, then cuts off what was not used.
    void add(qint64 utcMs, int offsetSeconds, int channel, const HistoryRecordView& t, int status,
             const std::string_view* name = nullptr)
    {
        // The parts in order: time, comma, milliseconds, 8 bytes that the time writer may touch
        // past its end, comma, channel, comma, status and CR LF. The channel counts as 11
        // characters, the longest int, and the status as at most three.
        std::size_t length = IsoTimeWriter::Size + 1 + MillisecondsSize + 8 + 1 + 11 + 1 + 3 + 2;
        if (name)
            length += 1 + 2 * name->size() + 3;
        const std::string_view unit = unitLetter(t.unit);
        // Each field counts its comma and the upper bound of putCsvField(), so a text of 4 bytes
        // reserves 12.
        for (std::string_view f : {t.Type, t.LoHi, t.SetTemp, t.ReadTemp, unit})
            length += 1 + 2 * f.size() + 3;
        const qsizetype used = m_out.size();
        m_out.resize(used + qsizetype(length));
        // Taken after the resize, which may move the array's bytes.
        char* const start = m_out.data() + used;
        char* p = putTime(start, m_time, utcMs, offsetSeconds, m_times, m_precision);
        *p++ = ',';
        p = number(p, channel);
        for (std::string_view f : {t.Type, t.LoHi, t.SetTemp, t.ReadTemp, unit}) {
            *p++ = ',';
            p = putCsvField(p, f);
        }
        *p++ = ',';
        p = number(p, status);
        if (name) {
            *p++ = ',';
            p = putCsvField(p, *name);
        }
        *p++ = '\r';
        *p++ = '\n';
        m_out.truncate(p - m_out.constData());
    }

private:
    static char* number(char* p, int v)
    {
        const auto [end, ec] = std::to_chars(p, p + 11, v);
        Q_UNUSED(ec);
        return end;
    }
    QByteArray& m_out;
    CsvTimes m_times;
    CsvTimePrecision m_precision;
    IsoTimeWriter m_time;
};

// Writes a table's rows through a buffer handed to a sink when full. Each
// distinct text of the table becomes its CSV field once (the comma before it
// included, quoted where needed) in a fixed slot that one 32-byte copy moves,
// so a row costs a few copies whatever its texts.
class TableCsvWriter
{
public:
    // Prepares the fields that do not depend on a row's texts: the channel, the 256 status values
    // and the three unit cases. Texts are converted later, when a row first uses them.
    TableCsvWriter(const HistoryModel& table, int channel, const ByteSink& sink)
        : m_table(table), m_sink(sink), m_slotOf(size_t(table.textCount()), NoSlot),
          m_buffer(std::make_unique_for_overwrite<char[]>(BufferSize + Slack))
    {
        m_channel.size =
            std::uint8_t(std::to_chars(m_channel.bytes + 1, m_channel.bytes + 12, channel).ptr -
                         m_channel.bytes);
        m_channel.bytes[0] = ',';
        // The status is the last column, so its field carries the line end too: status 7 is a
        // comma, "7", CR and LF, with a size of 4.
        for (int status = 0; status < 256; ++status) {
            Field& f = m_status[size_t(status)];
            f.bytes[0] = ',';
            char* end = std::to_chars(f.bytes + 1, f.bytes + 4, status).ptr;
            *end++ = '\r';
            *end++ = '\n';
            f.size = std::uint8_t(end - f.bytes);
        }
        for (const std::optional<Unit> unit : {std::optional<Unit>(), std::optional(Unit::Celsius),
                                               std::optional(Unit::Fahrenheit)}) {
            Field& f = m_unit[size_t(unitCode(unit))];
            f.bytes[0] = ',';
            const std::string_view letter = unitLetter(unit);
            std::copy(letter.begin(), letter.end(), f.bytes + 1); // none for no unit
            f.size = std::uint8_t(1 + letter.size());
        }
    }

    // Walks the rows in table order and copies ready-made fields one behind the other. False means
    // that the sink refused a block, and nothing more is passed after that.
    bool write()
    {
        const QByteArray header = csvHeader();
        char* p = put(m_buffer.get(), std::string_view(header.constData(), size_t(header.size())));
        LocalOffsets offsets;
        for (qsizetype i = 0, rows = m_table.size(); i < rows; ++i) {
            // A row without a time is written with the start of 1970.
            const qint64 ms = m_table.sampleUtcMs(i).value_or(0);
            p = m_time.put(p, ms, offsets.at(ms));
            p = putField(p, m_channel);
            const std::uint32_t* ids = m_table.textIds(i);
            for (int column = HistoryModel::TypeColumn; column <= HistoryModel::ReadTempColumn;
                 ++column) {
                // The reference points into m_fields, which the next call of field() may move, so
                // it is used up before the loop goes on.
                const Field& f = field(ids[column]);
                if (f.size != Long) {
                    p = putField(p, f);
                } else {
                    p = putLong(p, f);
                    if (!p)
                        return false;
                }
            }
            p = putField(p, m_unit[size_t(unitCode(m_table.unit(i)))]);
            // The status picks an entry of the table directly, so it has to lie within 0 to 255.
            p = putField(p, m_status[size_t(m_table.status(i))]);
            // Checked once a row, not once a field: a row starts below BufferSize, and Slack takes
            // what its short fields write beyond. The buffer goes out with its real length, which
            // can exceed BufferSize.
            if (p - m_buffer.get() >= BufferSize) {
                if (!m_sink(m_buffer.get(), p - m_buffer.get()))
                    return false;
                p = m_buffer.get();
            }
        }
        // Passes on the rest, which for an empty table is the header alone. If the last row has
        // just emptied the buffer, the sink gets a block of zero bytes.
        return m_sink(m_buffer.get(), p - m_buffer.get());
    }

private:
    // A field of up to 31 bytes, or `Long` with the index of its text in
    // m_long in its first bytes.
    struct Field
    {
        char bytes[31];
        std::uint8_t size;
    };
    // Cannot be mistaken for a real size, as a short field has at most 31 bytes.
    static constexpr std::uint8_t Long = 255;
    static constexpr std::int32_t NoSlot = -1;
    static constexpr qsizetype BufferSize = qsizetype(1) << 20;
    // Room after a full buffer for one more line of short fields.
    static constexpr qsizetype Slack = 512;

    static int unitCode(std::optional<Unit> unit)
    {
        return !unit ? 0 : *unit == Unit::Celsius ? 1 : 2;
    }
    static char* put(char* p, std::string_view text)
    {
        if (!text.empty())
            std::memcpy(p, text.data(), text.size());
        return p + text.size();
    }
    // Copies the whole 32 bytes, a fixed size that needs no loop or branch, and moves on by the
    // used part only. The bytes behind it are overwritten by the next field, so the buffer needs
    // room for 32 bytes even for a short one.
    static char* putField(char* p, const Field& f)
    {
        std::memcpy(p, &f, sizeof f);
        return p + f.size;
    }

    // Looks a text's field up by id and makes it on first use. Later rows with the same id get the
    // stored field without quoting it again.
    const Field& field(std::uint32_t id)
    {
        std::int32_t& slot = m_slotOf[id];
        if (slot == NoSlot) {
            const std::string_view plain = m_table.text(id);
            // One byte for the comma and 2 * size + 3 for the field. Filling with commas already
            // puts the leading one in place; "12.5" ends up as 5 bytes.
            std::string text(2 * plain.size() + 4, ',');
            text.resize(size_t(putCsvField(text.data() + 1, plain) - text.data()));
            Field f{};
            if (text.size() <= sizeof f.bytes) {
                std::memcpy(f.bytes, text.data(), text.size());
                f.size = std::uint8_t(text.size());
            } else {
                const std::size_t index = m_long.size();
                // A long text stays in m_long, and its index takes the place of the bytes.
                // putLong() reads it back the same way, with memcpy because `bytes` has no
                // alignment for a size_t.
                std::memcpy(f.bytes, &index, sizeof index);
                f.size = Long;
                m_long.push_back(std::move(text));
            }
            // The slot is the index the field gets from the push_back that follows.
            slot = std::int32_t(m_fields.size());
            m_fields.push_back(f);
        }
        return m_fields[size_t(slot)];
    }

    // A long field: what is buffered goes first when it would not fit.
    char* putLong(char* p, const Field& f)
    {
        std::size_t index = 0;
        std::memcpy(&index, f.bytes, sizeof index);
        const std::string& text = m_long[index];
        // Slack cancels out: the text has to end within BufferSize, which leaves all of Slack for
        // the rest of the line. With 1048000 bytes buffered, a text of 600 would end at 1048600,
        // past 1048576, so the buffer goes first. A block can therefore end in the middle of a
        // line.
        if (p - m_buffer.get() + qsizetype(text.size()) + Slack > BufferSize + Slack) {
            if (!m_sink(m_buffer.get(), p - m_buffer.get()))
                return nullptr;
            p = m_buffer.get();
            // A text larger than the whole buffer goes to the sink directly. What was buffered has
            // gone before it, so the order of the bytes is kept.
            if (qsizetype(text.size()) > BufferSize)
                return m_sink(text.data(), qsizetype(text.size())) ? p : nullptr;
        }
        return put(p, text);
    }

    const HistoryModel& m_table;
    const ByteSink& m_sink;
    std::vector<std::int32_t> m_slotOf; // by text id: index in m_fields
    std::vector<Field> m_fields;
    std::vector<std::string> m_long;
    Field m_channel{};
    std::array<Field, 256> m_status{};
    std::array<Field, 3> m_unit{}; // by unitCode()
    std::unique_ptr<char[]> m_buffer;
    IsoTimeWriter m_time;
};

// A time as its CSV field(s), as CsvLineWriter writes it, through a writer
// that keeps the date and offset texts of the line before.
void appendTime(QByteArray& out, IsoTimeWriter& writer, qint64 utcMs, int offsetSeconds,
                CsvTimes times, CsvTimePrecision precision)
{
    // The 16 spare bytes cover the comma and the 8 bytes that may be written past the time.
    char text[IsoTimeWriter::Size + MillisecondsSize + 16];
    const char* end = putTime(text, writer, utcMs, offsetSeconds, times, precision);
    out.append(text, end - text);
}

// The fields after the time, each with the comma before it; empty ones are
// the columns that do not apply.
struct EventFields
{
    std::string_view event;
    QByteArray channel, alarm, state, previous, severity, value, limit, unit, outcome, exitCode;
    // Of an audit event: texts given by someone, quoted and guarded as CSV
    // fields.
    QByteArray setting, oldValue, newValue, by, text;
};

// Appends the fields as they are; those that need quoting have been through textField() before.
void appendEventFields(QByteArray& out, const EventFields& f)
{
    out.append(',').append(f.event.data(), qsizetype(f.event.size()));
    // The order has to match the column names in eventsCsvHeader().
    for (const QByteArray* field :
         {&f.channel, &f.alarm, &f.state, &f.previous, &f.severity, &f.value, &f.limit, &f.unit,
          &f.outcome, &f.exitCode, &f.setting, &f.oldValue, &f.newValue, &f.by, &f.text})
        out.append(',').append(*field);
    out.append("\r\n");
}

// Reserves the upper bound of putCsvField() for the UTF-8 bytes, not for the QString's length,
// since one character can take several bytes.
QByteArray textField(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    QByteArray field(utf8.size() * 2 + 3, Qt::Uninitialized);
    char* const end =
        putCsvField(field.data(), std::string_view(utf8.constData(), std::size_t(utf8.size())));
    field.truncate(end - field.constData());
    return field;
}

QByteArray numberField(std::optional<double> value)
{
    if (!value)
        return {};
    char text[32];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, *value);
    return ec == std::errc() ? QByteArray(text, end - text) : QByteArray();
}

QByteArray numberField(int value)
{
    char text[16];
    return QByteArray(text, std::to_chars(text, text + sizeof text, value).ptr - text);
}

// The overload for events that have just a time and a kind; the caller supplies the offset, and
// the columns after the event stay empty. The overloads below take the offset from the event's own
// time.
void appendEventCsvLine(QByteArray& out, IsoTimeWriter& writer, qint64 utcMs, int offsetSeconds,
                        std::string_view kind, CsvTimes times, CsvTimePrecision precision)
{
    appendTime(out, writer, utcMs, offsetSeconds, times, precision);
    EventFields f;
    f.event = kind;
    appendEventFields(out, f);
}

void appendEventCsvLine(QByteArray& out, IsoTimeWriter& writer, const AlarmTransition& t,
                        CsvTimes times, CsvTimePrecision precision)
{
    appendTime(out, writer, t.time.toMSecsSinceEpoch(), t.time.offsetFromUtc(), times, precision);
    const std::string_view unit = unitLetter(t.unit);
    EventFields f;
    f.event = "alarm";
    f.channel = numberField(t.channel);
    f.alarm = alarmKindName(t.kind).toUtf8();
    f.state = alarmStateName(t.state).toUtf8();
    f.previous = alarmStateName(t.previous).toUtf8();
    f.severity = alarmSeverityName(t.severity).toUtf8();
    f.value = numberField(t.value);
    f.limit = numberField(t.limit);
    f.unit = QByteArray(unit.data(), qsizetype(unit.size()));
    appendEventFields(out, f);
}

void appendEventCsvLine(QByteArray& out, IsoTimeWriter& writer, const AlarmActionResult& r,
                        CsvTimes times, CsvTimePrecision precision)
{
    appendTime(out, writer, r.time.toMSecsSinceEpoch(), r.time.offsetFromUtc(), times, precision);
    EventFields f;
    f.event = "action";
    f.channel = numberField(r.channel);
    f.alarm = alarmKindName(r.kind).toUtf8();
    f.outcome = alarmActionOutcomeName(r.outcome).toUtf8();
    // A status only for a program that exited.
    if (r.outcome == AlarmActionResult::Outcome::Exited)
        f.exitCode = numberField(r.exitCode);
    appendEventFields(out, f);
}

void appendEventCsvLine(QByteArray& out, IsoTimeWriter& writer,
                        const EventCsvStream::AuditFields& a, CsvTimes times,
                        CsvTimePrecision precision)
{
    appendTime(out, writer, a.time.toMSecsSinceEpoch(), a.time.offsetFromUtc(), times, precision);
    // A named variable, because `f.event` points into its bytes until the line is appended.
    const QByteArray event = a.event.toUtf8();
    EventFields f;
    f.event = std::string_view(event.constData(), std::size_t(event.size()));
    // Channel 0 stands for none and leaves the column empty instead of writing "0".
    if (a.channel > 0)
        f.channel = numberField(a.channel);
    if (a.alarm)
        f.alarm = alarmKindName(*a.alarm).toUtf8();
    f.setting = textField(a.setting);
    f.oldValue = textField(a.oldValue);
    f.newValue = textField(a.newValue);
    f.by = textField(a.by);
    f.text = textField(a.text);
    appendEventFields(out, f);
}

} // namespace

QByteArray eventsCsvHeader(CsvTimes times)
{
    return (times == CsvTimes::LocalAndOffsetColumn ? QByteArrayLiteral("time,utc_offset_s")
                                                    : QByteArrayLiteral("time")) +
           QByteArrayLiteral(",event,channel,alarm,state,previous,severity,value,limit,unit,"
                             "outcome,exit_code,setting,old_value,new_value,by,text\r\n");
}

// The columns are in the order in which CsvLineWriter and TableCsvWriter write them; a column
// added here needs the same change in both.
QByteArray csvHeader(CsvTimes times, CsvNames names)
{
    QByteArray header =
        times == CsvTimes::LocalAndOffsetColumn
            ? QByteArrayLiteral(
                  "time,utc_offset_s,channel,type,lo_hi,set_point,temperature,unit,status")
            : QByteArrayLiteral("time,channel,type,lo_hi,set_point,temperature,unit,status");
    if (names == CsvNames::Column)
        header += ",name";
    return header + "\r\n";
}

// Makes a new line writer for each call, so nothing is kept from one line to the next. CsvStream
// keeps one for all its lines.
void appendCsvLine(QByteArray& out, qint64 utcMs, int offsetSeconds, int channel,
                   const HistoryRecordView& t, int status, CsvTimes times)
{
    CsvLineWriter(out, times).add(utcMs, offsetSeconds, channel, t, status);
}

void appendCsvLine(QByteArray& out, const Sample& s, CsvTimes times)
{
    // Kept in a variable, as the view passed to add() points into its texts. The view's first
    // member stays empty: add() does not read it and takes the time from its own arguments.
    const HistoryRecord r = historyRecordOf(s, {});
    CsvLineWriter(out, times)
        .add(s.time.toMSecsSinceEpoch(), s.time.offsetFromUtc(), s.channel,
             {{}, r.Type, r.LoHi, r.SetTemp, r.ReadTemp, r.unit}, s.status);
}

void appendNamedCsvLine(QByteArray& out, const Sample& s, std::string_view name, CsvTimes times)
{
    const HistoryRecord r = historyRecordOf(s, {});
    CsvLineWriter(out, times)
        .add(s.time.toMSecsSinceEpoch(), s.time.offsetFromUtc(), s.channel,
             {{}, r.Type, r.LoHi, r.SetTemp, r.ReadTemp, r.unit}, s.status, &name);
}

// Keeps the sink by reference, so the caller's function object has to live as long as the stream.
// m_line in turn refers to m_buffer.
class CsvStream::Lines
{
public:
    static constexpr qsizetype BufferSize = qsizetype(4) << 20;

    Lines(const ByteSink& sink, CsvTimes times, CsvTimePrecision precision, CsvNames names)
        : m_sink(sink), m_line(m_buffer, times, precision), m_names(names)
    {
        // Room past the size for the line that fills it: lines of short
        // texts never make it grow.
        m_buffer.reserve(BufferSize + 4096);
        m_buffer.append(csvHeader(times, names));
    }
    bool add(qint64 utcMs, int offsetSeconds, int channel, const HistoryRecordView& texts,
             int status, std::string_view name)
    {
        if (!m_written)
            return false;
        // The name is passed on only if the header has its column; otherwise it is dropped, so
        // header and lines agree.
        m_line.add(utcMs, offsetSeconds, channel, texts, status,
                   m_names == CsvNames::Column ? &name : nullptr);
        // True while there is room; at 4 MiB or more the answer is that of the sink.
        return m_buffer.size() < BufferSize || flush();
    }
    bool flush()
    {
        // Once false, m_written stays false and the sink is not called again, so no later block
        // can follow a gap.
        m_written = m_written && m_sink(m_buffer.constData(), m_buffer.size());
        // Unlike clear(), resize(0) keeps the reserved memory for the next lines. This also
        // happens after a failure, when the bytes are dropped.
        m_buffer.resize(0);
        return m_written;
    }

private:
    const ByteSink& m_sink;
    QByteArray m_buffer;
    CsvLineWriter m_line;
    CsvNames m_names;
    bool m_written = true;
};

class EventCsvStream::Lines
{
public:
    static constexpr qsizetype BufferSize = qsizetype(4) << 20;

    Lines(const ByteSink& sink, CsvTimes times, CsvTimePrecision precision)
        : m_sink(sink), m_times(times), m_precision(precision)
    {
        m_buffer.reserve(BufferSize + 4096);
        m_buffer.append(eventsCsvHeader(times));
    }
    // Overload resolution picks the line format from the event's type: a transition, an action
    // result or an audit event. Each of them brings its own offset.
    template <typename Event> bool add(const Event& event)
    {
        if (!m_written)
            return false;
        appendEventCsvLine(m_buffer, m_time, event, m_times, m_precision);
        return m_buffer.size() < BufferSize || flush();
    }
    // For events known by their UTC time alone; the offset comes from the cached look-up of the
    // local zone.
    bool add(qint64 utcMs, std::string_view kind)
    {
        if (!m_written)
            return false;
        appendEventCsvLine(m_buffer, m_time, utcMs, m_offsets.at(utcMs), kind, m_times,
                           m_precision);
        return m_buffer.size() < BufferSize || flush();
    }
    bool flush()
    {
        m_written = m_written && m_sink(m_buffer.constData(), m_buffer.size());
        m_buffer.resize(0);
        return m_written;
    }

private:
    const ByteSink& m_sink;
    CsvTimes m_times;
    CsvTimePrecision m_precision;
    QByteArray m_buffer;
    LocalOffsets m_offsets;
    IsoTimeWriter m_time;
    bool m_written = true;
};

EventCsvStream::EventCsvStream(const ByteSink& sink, CsvTimes times, CsvTimePrecision precision)
    : m_lines(std::make_unique<Lines>(sink, times, precision))
{}

EventCsvStream::~EventCsvStream() = default;

bool EventCsvStream::add(qint64 utcMs, std::string_view kind)
{
    return m_lines->add(utcMs, kind);
}

bool EventCsvStream::add(const AlarmTransition& transition)
{
    return m_lines->add(transition);
}

bool EventCsvStream::add(const AlarmActionResult& result)
{
    return m_lines->add(result);
}

bool EventCsvStream::add(const AuditFields& audit)
{
    return m_lines->add(audit);
}

bool EventCsvStream::finish()
{
    return m_lines->flush();
}

CsvStream::CsvStream(const ByteSink& sink, CsvTimes times, CsvTimePrecision precision,
                     CsvNames names)
    : m_lines(std::make_unique<Lines>(sink, times, precision, names))
{}

CsvStream::~CsvStream() = default;

bool CsvStream::add(qint64 utcMs, int offsetSeconds, int channel, const HistoryRecordView& texts,
                    int status, std::string_view name)
{
    return m_lines->add(utcMs, offsetSeconds, channel, texts, status, name);
}

bool CsvStream::finish()
{
    return m_lines->flush();
}

WideCsvColumns numberedWideCsvColumns()
{
    WideCsvColumns columns;
    for (int channel = 1; channel <= ChannelCount; ++channel)
        columns[channelIndex(channel)] = "channel_" + std::to_string(channel);
    return columns;
}

QByteArray wideCsvHeader(CsvTimes times, const WideCsvColumns& columns)
{
    QByteArray out = times == CsvTimes::LocalAndOffsetColumn
                         ? QByteArrayLiteral("time,utc_offset_s")
                         : QByteArrayLiteral("time");
    // Names are quoted and guarded like recorded texts, so a name with a comma still makes one
    // column.
    for (const std::string& name : columns) {
        std::string field(2 * name.size() + 3, '\0');
        field.resize(size_t(putCsvField(field.data(), name) - field.data()));
        out.append(',').append(field.data(), qsizetype(field.size()));
    }
    return out.append("\r\n");
}

// Gathers one line in m_cells until a sample arrives that does not belong to it. The line reaches
// the buffer only then, or in finish().
class WideCsvStream::Lines
{
public:
    static constexpr qsizetype BufferSize = qsizetype(4) << 20;

    Lines(const ByteSink& sink, CsvTimes times, CsvTimePrecision precision,
          const WideCsvColumns& columns)
        : m_sink(sink), m_times(times), m_precision(precision)
    {
        m_buffer.reserve(BufferSize + 4096);
        m_buffer.append(wideCsvHeader(times, columns));
    }
    bool add(qint64 utcMs, int offsetSeconds, int channel, std::string_view temperature)
    {
        if (!m_written)
            return false;
        // Skipped with true, as false would tell the caller that the sink failed. The check also
        // keeps the array index below within range.
        if (!isChannel(channel))
            return true;
        const std::size_t i = channelIndex(channel);
        // Another time, another offset or a channel that is already filled ends the line. Channels
        // 1 and 2 at 1000 ms share one; channel 1 again, even at 1000 ms, starts the next.
        if (m_open && (utcMs != m_utcMs || offsetSeconds != m_offsetSeconds || m_filled[i]) &&
            !endLine())
            return false;
        if (!m_open) {
            m_open = true;
            m_utcMs = utcMs;
            m_offsetSeconds = offsetSeconds;
        }
        // Set for an empty temperature too: the channel counts as seen, and its next sample starts
        // a new line.
        m_filled[i] = true;
        // Copies the text, because the line is written in a later call, when the caller's view may
        // be gone.
        m_cells[i].assign(temperature);
        return true;
    }
    // The open line has to go into the buffer before the flush. Without any sample the header is
    // still passed on.
    bool finish() { return (!m_open || endLine()) && flush(); }

private:
    // The line of the tick so far, into the buffer.
    bool endLine()
    {
        appendTime(m_buffer, m_time, m_utcMs, m_offsetSeconds, m_times, m_precision);
        for (std::size_t i = 0; i < m_cells.size(); ++i) {
            m_buffer.append(',');
            // The flag is needed as well as the text, since the cells keep their old texts after a
            // line has ended.
            if (!m_filled[i] || m_cells[i].empty())
                continue;
            const qsizetype used = m_buffer.size();
            m_buffer.resize(used + 2 * qsizetype(m_cells[i].size()) + 3);
            m_buffer.truncate(putCsvField(m_buffer.data() + used, m_cells[i]) - m_buffer.data());
        }
        m_buffer.append("\r\n");
        m_open = false;
        // Clearing the flags is enough to empty the line; the strings keep their memory for the
        // next one.
        m_filled.fill(false);
        return m_buffer.size() < BufferSize || flush();
    }
    bool flush()
    {
        m_written = m_written && m_sink(m_buffer.constData(), m_buffer.size());
        m_buffer.resize(0);
        return m_written;
    }

    const ByteSink& m_sink;
    CsvTimes m_times;
    CsvTimePrecision m_precision;
    QByteArray m_buffer;
    IsoTimeWriter m_time;
    bool m_written = true;
    // The line being gathered: its time, and the channels it has.
    bool m_open = false;
    qint64 m_utcMs = 0;
    int m_offsetSeconds = 0;
    std::array<bool, ChannelCount> m_filled{};
    std::array<std::string, ChannelCount> m_cells;
};

WideCsvStream::WideCsvStream(const ByteSink& sink, CsvTimes times, CsvTimePrecision precision,
                             const WideCsvColumns& columns)
    : m_lines(std::make_unique<Lines>(sink, times, precision, columns))
{}

WideCsvStream::~WideCsvStream() = default;

bool WideCsvStream::add(qint64 utcMs, int offsetSeconds, int channel, std::string_view temperature)
{
    return m_lines->add(utcMs, offsetSeconds, channel, temperature);
}

bool WideCsvStream::finish()
{
    return m_lines->finish();
}

// Collects the blocks in memory through a sink that accepts everything. The reserve is an estimate
// of 64 bytes a row, and longer rows just make the array grow.
QByteArray csvContent(const HistoryTable& table, int channel)
{
    QByteArray out;
    out.reserve(64 + table.size() * 64);
    const ByteSink append = [&out](const char* data, qsizetype size) {
        out.append(data, size);
        return true;
    };
    writeCsv(append, table, channel);
    return out;
}

bool writeCsv(const ByteSink& sink, const HistoryTable& table, int channel)
{
    // A HistoryModel gives its texts by id, which TableCsvWriter needs to convert each one once.
    // Other tables offer their rows through walk().
    if (const auto* inMemory = dynamic_cast<const HistoryModel*>(&table))
        return TableCsvWriter(*inMemory, channel, sink).write();
    // A table read as it is walked: line by line, a chunk at a time.
    constexpr qsizetype ChunkSize = qsizetype(1) << 20;
    QByteArray chunk = csvHeader();
    LocalOffsets offsets;
    bool written = true;
    const bool walked = table.walk([&](const HistoryRowView& row) {
        const qint64 ms = row.utcMs.value_or(0);
        appendCsvLine(chunk, ms, offsets.at(ms), channel, row.texts, row.status);
        if (chunk.size() < ChunkSize)
            return true;
        written = sink(chunk.constData(), chunk.size());
        chunk.clear();
        // False stops the walk at the first block that the sink refuses.
        return written;
    });
    // The last chunk goes out only if every row was read and each earlier chunk was taken;
    // otherwise the result is false without another call of the sink.
    return walked && written && sink(chunk.constData(), chunk.size());
}

SaveStatus writeCsvFile(const QString& path, const HistoryTable& table, int channel,
                        QString* errorText)
{
    // A row that cannot be read makes writeCsv() return false just as a failed write does, so the
    // save is given up in both cases.
    return saveAtomically(
        path, [&](const ByteSink& sink) { return writeCsv(sink, table, channel); }, errorText);
}

} // namespace kelvara
