// Local times in ISO 8601 with their UTC offset, as the CSV files and the
// published messages write them: the time in the offset it was taken at.
#pragma once

#include <QDate>
#include <QDateTime>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <limits>

namespace kelvara {

namespace isotime {
constexpr qint64 DayMs = 86400000;
// The day since 1970-01-01 of a local time in milliseconds, rounded down.
constexpr qint64 dayOf(qint64 localMs)
{
    return localMs >= 0 ? localMs / DayMs : (localMs + 1) / DayMs - 1;
}
inline QDate dateOf(qint64 day)
{
    return QDate::fromJulianDay(2440588 + day); // 1970-01-01
}
// "+01:00" into `out`; returns what std::snprintf() does.
inline int writeOffset(char* out, std::size_t size, int offsetSeconds)
{
    const int away = (offsetSeconds < 0 ? -offsetSeconds : offsetSeconds) / 60;
    return std::snprintf(out, size, "%c%02d:%02d", offsetSeconds < 0 ? '-' : '+', away / 60,
                         away % 60);
}
} // namespace isotime

// "2026-12-15T08:14:39.000+01:00".
void appendIsoTime(QByteArray& out, const QDateTime& time);

// "2026-12-15T08:14:39+01:00" (25 bytes) for one time after another, with the
// date part and the offset text kept from the time before: a table's rows are
// mostly on the same day at the same offset. Writes up to 8 bytes past the
// text.
class IsoTimeWriter
{
public:
    static constexpr std::size_t Size = 25;

    // Writes the time at `p`; returns the end of the text.
    char* put(char* p, qint64 utcMs, int offsetSeconds)
    {
        const qint64 local = utcMs + qint64(offsetSeconds) * 1000;
        const qint64 days = isotime::dayOf(local);
        if (days != m_days) {
            m_days = days;
            const QDate d = isotime::dateOf(days);
            std::snprintf(m_date, sizeof m_date, "%04d-%02d-%02dT", d.year(), d.month(), d.day());
        }
        if (offsetSeconds != m_offsetSeconds) {
            m_offsetSeconds = offsetSeconds;
            isotime::writeOffset(m_offset, sizeof m_offset, offsetSeconds);
        }
        std::memcpy(p, m_date, 16);
        p += 11;
        const int second = int((local - days * isotime::DayMs) / 1000);
        p = two(p, second / 3600);
        *p++ = ':';
        p = two(p, second / 60 % 60);
        *p++ = ':';
        p = two(p, second % 60);
        std::memcpy(p, m_offset, 8);
        return p + 6;
    }

private:
    static char* two(char* p, int v)
    {
        *p++ = char('0' + v / 10);
        *p++ = char('0' + v % 10);
        return p;
    }

    qint64 m_days = std::numeric_limits<qint64>::min();
    int m_offsetSeconds = std::numeric_limits<int>::min();
    char m_date[32] = {};
    char m_offset[16] = {};
};

} // namespace kelvara
