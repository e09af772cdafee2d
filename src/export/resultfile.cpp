#include "resultfile.h"

#include <QFileInfo>
#include <QSaveFile>

namespace kelvara {

namespace {
constexpr std::string_view Separator = "    ";

void append(QByteArray& out, std::string_view text)
{
    out.append(text.data(), qsizetype(text.size()));
}
} // namespace

void AppendResultLine(QByteArray& out, const ResultRow& row)
{
    for (std::string_view field : {row.Time, row.Type, row.LoHi, row.SetTemp, row.ReadTemp}) {
        append(out, field);
        append(out, Separator);
    }
    if (row.Unit == "C")
        append(out, "\xA2\x4A");
    else if (row.Unit == "F")
        append(out, "\xA2\x4B");
    append(out, "\r\n");
}

QByteArray ResultFileContent(qsizetype rows, const RowAt& rowAt)
{
    QByteArray out;
    if (rows > 0) {
        // Size the buffer from the first line, so a large table is built
        // with few reallocations.
        AppendResultLine(out, rowAt(0));
        out.reserve(out.size() * rows + rows * 4);
        for (qsizetype i = 1; i < rows; ++i)
            AppendResultLine(out, rowAt(i));
    }
    return out;
}

SaveStatus WriteResultFile(const QString& path, qsizetype rows, const RowAt& rowAt)
{
    const QFileInfo info(path);
    if (path.isEmpty() || info.isDir() || (info.exists() && !info.isWritable()))
        return SaveStatus::CannotCreate;
    QSaveFile file(path);
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly))
        return SaveStatus::CannotCreate;
    const QByteArray content = ResultFileContent(rows, rowAt);
    if (file.write(content) != content.size()) {
        file.cancelWriting();
        return SaveStatus::WriteError;
    }
    return file.commit() ? SaveStatus::Saved : SaveStatus::WriteError;
}

} // namespace kelvara
