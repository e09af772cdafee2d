// The result file: one channel's history as text, oldest sample first.
#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <string_view>

namespace kelvara {

// The six texts of a row, as recorded.
struct ResultRow
{
    std::string_view Time, Type, LoHi, SetTemp, ReadTemp, Unit;
};

// Row i of a table, i = 0 being the oldest sample.
using RowAt = std::function<ResultRow(qsizetype)>;

// The whole file: one line per row, oldest first; a line is the six fields
// joined by four spaces, CR LF at the end, the unit as its Big5 symbol
// (℃ A2 4A, ℉ A2 4B) or nothing.
QByteArray ResultFileContent(qsizetype rows, const RowAt& rowAt);

enum class SaveStatus
{
    Saved,
    CannotCreate, // the file cannot be created (missing folder, read-only...)
    WriteError,   // writing or committing the content failed
};

// Makes a write past the system's file size limit fail as a write error
// instead of ending the process (where there is such a limit). Once per
// process; the writers below call it.
void RefuseOversizeWritesQuietly();

// Writes the file atomically: either the complete new content is in place,
// or an earlier file of that name is untouched and nothing else is left.
// An existing read-only file is not replaced.
SaveStatus WriteResultFile(const QString& path, qsizetype rows, const RowAt& rowAt);

} // namespace kelvara
