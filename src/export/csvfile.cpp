#include "export/csvfile.h"

#include "core/numbers.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string_view>

namespace kelvara {

namespace {

// The local UTC offset at a time. Offsets are whole quarter hours and change
// on quarter hours, so one look-up serves a quarter of an hour of samples.
class LocalOffsets
{
public:
    int at(qint64 utcMs)
    {
        const qint64 quarter = utcMs >= 0 ? utcMs / QuarterMs : (utcMs + 1) / QuarterMs - 1;
        if (quarter != m_quarter) {
            m_quarter = quarter;
            m_offset = QDateTime::fromMSecsSinceEpoch(quarter * QuarterMs).offsetFromUtc();
        }
        return m_offset;
    }

private:
    static constexpr qint64 QuarterMs = 15 * 60 * 1000;
    qint64 m_quarter = std::numeric_limits<qint64>::min();
    int m_offset = 0;
};

// Writes lines into a byte array through a pointer, with the date part of the
// time and the offset text kept from the line before: a table's rows are
// mostly on the same day at the same offset.
class CsvLineWriter
{
public:
    explicit CsvLineWriter(QByteArray& out) : m_out(out) {}

    void add(qint64 utcMs, int offsetSeconds, int channel, const HistoryRecordView& t, int status)
    {
        constexpr qint64 DayMs = 86400000;
        const qint64 local = utcMs + qint64(offsetSeconds) * 1000;
        const qint64 days = local >= 0 ? local / DayMs : (local + 1) / DayMs - 1;
        if (days != m_days) {
            m_days = days;
            const QDate d = QDate::fromJulianDay(2440588 + days); // 1970-01-01
            std::snprintf(m_date, sizeof m_date, "%04d-%02d-%02dT", d.year(), d.month(), d.day());
        }
        if (offsetSeconds != m_offsetSeconds) {
            m_offsetSeconds = offsetSeconds;
            const int away = (offsetSeconds < 0 ? -offsetSeconds : offsetSeconds) / 60;
            std::snprintf(m_offset, sizeof m_offset, "%c%02d:%02d", offsetSeconds < 0 ? '-' : '+',
                          away / 60, away % 60);
        }
        std::size_t length = 11 + 8 + 6 + 1 + 3 + 1 + 3 + 2;
        for (std::string_view f : {t.Type, t.LoHi, t.SetTemp, t.ReadTemp, t.Unit})
            length += 1 + 2 * f.size() + 2;
        const qsizetype used = m_out.size();
        m_out.resize(used + qsizetype(length));
        char* p = m_out.data() + used;
        p = put(p, std::string_view(m_date, 11));
        const int second = int((local - days * DayMs) / 1000);
        p = two(p, second / 3600);
        *p++ = ':';
        p = two(p, second / 60 % 60);
        *p++ = ':';
        p = two(p, second % 60);
        p = put(p, std::string_view(m_offset, 6));
        *p++ = ',';
        p = number(p, channel);
        for (std::string_view f : {t.Type, t.LoHi, t.SetTemp, t.ReadTemp, t.Unit}) {
            *p++ = ',';
            p = field(p, f);
        }
        *p++ = ',';
        p = number(p, status);
        *p++ = '\r';
        *p++ = '\n';
        m_out.truncate(p - m_out.constData());
    }

private:
    static char* put(char* p, std::string_view text)
    {
        if (!text.empty())
            std::memcpy(p, text.data(), text.size());
        return p + text.size();
    }
    static char* two(char* p, int v)
    {
        *p++ = char('0' + v / 10);
        *p++ = char('0' + v % 10);
        return p;
    }
    static char* number(char* p, int v)
    {
        const auto [end, ec] = std::to_chars(p, p + 11, v);
        Q_UNUSED(ec);
        return end;
    }
    // RFC 4180: quoted, quotes doubled, when the text holds a comma, a quote
    // or a line break.
    static char* field(char* p, std::string_view text)
    {
        bool plain = true;
        for (char c : text)
            plain = plain && c != ',' && c != '"' && c != '\r' && c != '\n';
        if (plain)
            return put(p, text);
        *p++ = '"';
        for (char c : text) {
            if (c == '"')
                *p++ = '"';
            *p++ = c;
        }
        *p++ = '"';
        return p;
    }

    QByteArray& m_out;
    qint64 m_days = std::numeric_limits<qint64>::min();
    int m_offsetSeconds = std::numeric_limits<int>::min();
    char m_date[32] = {};
    char m_offset[16] = {};
};

void appendTableRows(QByteArray& out, const HistoryModel& table, qsizetype first, qsizetype end,
                     int channel, LocalOffsets& offsets)
{
    CsvLineWriter lines(out);
    for (qsizetype i = first; i < end; ++i) {
        const qint64 ms = table.sampleUtcMs(i).value_or(0);
        lines.add(ms, offsets.at(ms), channel, table.oldestFirst(i), table.status(i));
    }
}

} // namespace

QByteArray csvHeader()
{
    return QByteArrayLiteral("time,channel,type,lo_hi,set_point,temperature,unit,status\r\n");
}

void appendCsvLine(QByteArray& out, qint64 utcMs, int offsetSeconds, int channel,
                   const HistoryRecordView& t, int status)
{
    CsvLineWriter(out).add(utcMs, offsetSeconds, channel, t, status);
}

void appendCsvLine(QByteArray& out, const Sample& s)
{
    const auto status = parseWholeNumber(s.Status);
    CsvLineWriter(out).add(s.time.toMSecsSinceEpoch(), s.time.offsetFromUtc(), s.channel,
                           {{}, s.Type, s.LoHi, s.SetTemp, s.ReadTemp, s.Unit},
                           status ? int(*status) : 0);
}

QByteArray csvContent(const HistoryModel& table, int channel)
{
    QByteArray out = csvHeader();
    LocalOffsets offsets;
    appendTableRows(out, table, 0, table.size(), channel, offsets);
    return out;
}

SaveStatus writeCsvFile(const QString& path, const HistoryModel& table, int channel)
{
    return saveAtomically(path, [&](const ByteSink& sink) {
        // A chunk of rows at a time: memory stays small, the chunk is still
        // in the cache when it is written.
        constexpr qsizetype RowsPerChunk = 16384;
        QByteArray chunk = csvHeader();
        chunk.reserve(RowsPerChunk * 64);
        LocalOffsets offsets;
        for (qsizetype first = 0, rows = table.size(); first < rows; first += RowsPerChunk) {
            appendTableRows(chunk, table, first, std::min(rows, first + RowsPerChunk), channel,
                            offsets);
            if (!sink(chunk.constData(), chunk.size()))
                return false;
            chunk.resize(0);
        }
        return sink(chunk.constData(), chunk.size());
    });
}

} // namespace kelvara
