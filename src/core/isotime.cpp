/*
 * Formats a date-time as ISO 8601 text with milliseconds, in the time's own UTC offset rather than
 * in UTC.
 */
#include "core/isotime.h"

namespace kelvara {

void appendIsoTime(QByteArray& out, const QDateTime& time)
{
    const int offset = time.offsetFromUtc();
    const qint64 localMs = time.toMSecsSinceEpoch() + qint64(offset) * 1000;
    // Rounding down keeps `ms` within 0 to 86399999 before 1970 too: a local time of -1 is day -1
    // at 23:59:59.999.
    const qint64 days = isotime::dayOf(localMs);
    const QDate date = isotime::dateOf(days);
    const qint64 ms = localMs - days * isotime::DayMs;
    char offsetText[16];
    isotime::writeOffset(offsetText, sizeof offsetText, offset);
    char text[48];
    const int n =
        std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%s", date.year(),
                      date.month(), date.day(), int(ms / 3600000), int(ms / 60000 % 60),
                      int(ms / 1000 % 60), int(ms % 1000), offsetText);
    out.append(text, n);
}

} // namespace kelvara
