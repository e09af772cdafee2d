#include "export/atomicsave.h"

#include "core/filelimits.h"

#include <QFileInfo>
#include <QSaveFile>

namespace kelvara {

SaveStatus saveAtomically(const QString& path, const std::function<bool(const ByteSink&)>& produce)
{
    refuseOversizeWritesQuietly();
    // A read-only file is left alone: one we may not write, or one whose
    // write permissions are all off (which replacing it would ignore).
    const QFileInfo info(path);
    constexpr auto anyWrite = QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther;
    if (path.isEmpty() || info.isDir() ||
        (info.exists() && (!info.isWritable() || !(info.permissions() & anyWrite))))
        return SaveStatus::CannotCreate;
    QSaveFile file(path);
    file.setDirectWriteFallback(false);
    // Unbuffered: every write's count is checked here. Through the buffer, a
    // write cut short (a full disk, a file size limit) can pass unnoticed
    // and a truncated file be committed.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return SaveStatus::CannotCreate;
    const ByteSink sink = [&file](const char* data, qsizetype size) {
        return file.write(data, size) == size;
    };
    if (!produce(sink)) {
        file.cancelWriting();
        return SaveStatus::WriteError;
    }
    return file.commit() ? SaveStatus::Saved : SaveStatus::WriteError;
}

} // namespace kelvara
