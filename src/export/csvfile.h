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
// "2026-12-15T08:14:39+01:00": the time in its own UTC offset.
QByteArray isoTimeWithOffset(const QDateTime& time);
// One sample as a line.
void appendCsvLine(QByteArray& out, const Sample& sample);
// A channel's history table, oldest first, with the header.
QByteArray csvContent(const HistoryModel& table, int channel);
SaveStatus writeCsvFile(const QString& path, const HistoryModel& table, int channel);

} // namespace kelvara
