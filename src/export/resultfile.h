// The result file: one channel's history as text, oldest sample first.
#pragma once

#include "core/history.h"
#include "export/atomicsave.h"

#include <QByteArray>
#include <QString>

namespace kelvara {

// The whole file: one line per row of the table, oldest first; a line is the
// six texts joined by four spaces, CR LF at the end, the unit as its Big5
// symbol (℃ A2 4A, ℉ A2 4B) or nothing.
QByteArray resultFileContent(const HistoryTable& table);
// Appends one such line to `out`.
void appendResultLine(QByteArray& out, const HistoryRecordView& row);

// Writes the file atomically: either the complete new content is in place,
// or an earlier file of that name is untouched and nothing else is left.
// An existing read-only file is not replaced, nor a recording (see
// saveAtomically()).
SaveStatus writeResultFile(const QString& path, const HistoryTable& table,
                           QString* errorText = nullptr);

} // namespace kelvara
