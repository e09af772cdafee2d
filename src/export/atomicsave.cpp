#include "export/atomicsave.h"

#include "core/filelimits.h"
#include "export/outputnode.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

using namespace Qt::StringLiterals;

namespace kelvara {

namespace {

SaveStatus failed(QString* errorText, SaveStatus status, const QString& why)
{
    if (errorText)
        *errorText = why;
    return status;
}

// What kind of database the file at `path` is, if it is one: writing over
// it would lose it all.
QString databaseKind(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray header = file.read(72);
    if (!header.startsWith(QByteArrayView("SQLite format 3\0", 16)))
        return {};
    // The application id, big-endian at byte 68: "KLVR" for a recording.
    return header.mid(68) == "KLVR" ? u"Kelvara recording"_s : u"SQLite database"_s;
}

} // namespace

SaveStatus saveAtomically(const QString& path, const std::function<bool(const ByteSink&)>& produce,
                          QString* errorText)
{
    refuseOversizeWrites();
    if (path.isEmpty())
        return failed(errorText, SaveStatus::CannotCreate, u"no file name given"_s);
    switch (outputNodeAt(path)) {
    case OutputNode::Missing:
    case OutputNode::File:
        break;
    case OutputNode::Stream:
        // Replacing /dev/null or a pipe by a file would break whatever
        // else uses it.
        return writeToStream(path, produce, errorText);
    case OutputNode::Folder:
        return failed(errorText, SaveStatus::CannotCreate, path + u" is a folder"_s);
    case OutputNode::Other:
        return failed(errorText, SaveStatus::CannotCreate,
                      u"cannot write to "_s + path + u": not a file, device or pipe"_s);
    }
    const QFileInfo info(path);
    if (const QString database = info.exists() ? databaseKind(path) : QString();
        !database.isEmpty())
        return failed(errorText, SaveStatus::IsRecording,
                      path + u" is a "_s + database + u": it is not replaced"_s);
    // A read-only file is left alone: one we may not write, or one whose
    // write permissions are all off (which replacing it would ignore).
    constexpr auto anyWrite = QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther;
    if (info.exists() && (!info.isWritable() || !(info.permissions() & anyWrite)))
        return failed(errorText, SaveStatus::CannotCreate, path + u" is read-only"_s);
    QSaveFile file(path);
    file.setDirectWriteFallback(false);
    // Unbuffered: every write's count is checked here. Through the buffer, a
    // write cut short (a full disk, a file size limit) can pass unnoticed
    // and a truncated file be committed.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return failed(errorText, SaveStatus::CannotCreate,
                      u"cannot create "_s + path + u": "_s + file.errorString());
    bool writeFailed = false;
    const ByteSink sink = [&file, &writeFailed](const char* data, qsizetype size) {
        writeFailed = file.write(data, size) != size;
        return !writeFailed;
    };
    if (!produce(sink)) {
        const QString why =
            writeFailed ? u"writing "_s + path + u": "_s + file.errorString() : QString();
        file.cancelWriting();
        return failed(errorText, SaveStatus::WriteError, why);
    }
    if (!file.commit())
        return failed(errorText, SaveStatus::WriteError,
                      u"writing "_s + path + u": "_s + file.errorString());
    return SaveStatus::Saved;
}

} // namespace kelvara
