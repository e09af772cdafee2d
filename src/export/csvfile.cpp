#include "export/csvfile.h"

#include <cstdio>
#include <string_view>

namespace kelvara {

namespace {

// RFC 4180: a field with a comma, a quote or a line break is quoted, its
// quotes doubled.
void appendField(QByteArray& out, std::string_view text)
{
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
        out.append(text.data(), qsizetype(text.size()));
        return;
    }
    out += '"';
    for (char c : text) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
}

Sample sampleOf(const HistoryModel& table, qsizetype i, int channel)
{
    const HistoryRecordView v = table.oldestFirst(i);
    return {table.sampleTime(i).toLocalTime(),
            channel,
            std::string(v.Type),
            std::string(v.LoHi),
            std::string(v.SetTemp),
            std::string(v.ReadTemp),
            std::string(v.Unit),
            std::to_string(table.status(i))};
}

} // namespace

QByteArray csvHeader()
{
    return QByteArrayLiteral("time,channel,type,lo_hi,set_point,temperature,unit,status\r\n");
}

QByteArray isoTimeWithOffset(const QDateTime& time)
{
    if (!time.isValid())
        return {};
    const QDate d = time.date();
    const QTime t = time.time();
    const int offset = time.offsetFromUtc() / 60;
    const int away = offset < 0 ? -offset : offset;
    char text[40];
    const int n = std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d",
                                d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second(),
                                offset < 0 ? '-' : '+', away / 60, away % 60);
    return QByteArray(text, n);
}

void appendCsvLine(QByteArray& out, const Sample& s)
{
    out += isoTimeWithOffset(s.time);
    out += ',';
    out += QByteArray::number(s.channel);
    for (const std::string* field :
         {&s.Type, &s.LoHi, &s.SetTemp, &s.ReadTemp, &s.Unit, &s.Status}) {
        out += ',';
        appendField(out, *field);
    }
    out += "\r\n";
}

QByteArray csvContent(const HistoryModel& table, int channel)
{
    QByteArray out = csvHeader();
    for (qsizetype i = 0, rows = table.size(); i < rows; ++i)
        appendCsvLine(out, sampleOf(table, i, channel));
    return out;
}

SaveStatus writeCsvFile(const QString& path, const HistoryModel& table, int channel)
{
    return saveAtomically(path, [&](const ByteSink& sink) {
        constexpr qsizetype ChunkSize = 1 << 20;
        QByteArray chunk = csvHeader();
        chunk.reserve(ChunkSize + 256);
        for (qsizetype i = 0, rows = table.size(); i < rows; ++i) {
            appendCsvLine(chunk, sampleOf(table, i, channel));
            if (chunk.size() >= ChunkSize) {
                if (!sink(chunk.constData(), chunk.size()))
                    return false;
                chunk.resize(0);
            }
        }
        return sink(chunk.constData(), chunk.size());
    });
}

} // namespace kelvara
