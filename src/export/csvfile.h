// Samples as CSV with date and time: UTF-8 without BOM, RFC 4180 (CR LF line
// ends, quoted fields where needed), one header line, times as local ISO 8601
// with their UTC offset, "." as decimal point whatever the locale, the unit as
// C or F.
#pragma once

#include "core/history.h"
#include "core/sample.h"
#include "export/atomicsave.h"

#include <QByteArray>
#include <QDateTime>

namespace kelvara {

// "time,channel,type,lo_hi,set_point,temperature,unit,status" and CR LF.
QByteArray csvHeader();
// One sample as a line; its time as "2026-12-15T08:14:39+01:00", in the
// offset it was taken at.
void appendCsvLine(QByteArray& out, const Sample& sample);
void appendCsvLine(QByteArray& out, qint64 utcMs, int offsetSeconds, int channel,
                   const HistoryRecordView& texts, int status);
// A channel's history table, oldest first, with the header.
QByteArray csvContent(const HistoryModel& table, int channel);
// The same, passed to `sink` a chunk at a time; false once the sink fails.
bool writeCsv(const ByteSink& sink, const HistoryModel& table, int channel);
SaveStatus writeCsvFile(const QString& path, const HistoryModel& table, int channel,
                        QString* errorText = nullptr);

} // namespace kelvara
