#include "export/outputnode.h"

#include <QFileInfo>

namespace kelvara {

// Windows names its devices without files in folders (NUL, CON): what is
// found at a path is a file, a folder or nothing to write to.
OutputNode outputNodeAt(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return OutputNode::Missing;
    if (info.isDir())
        return OutputNode::Folder;
    return info.isFile() ? OutputNode::File : OutputNode::Other;
}

bool standardOutputIs(const QString&)
{
    // No file identity to compare here; the recording is opened before any
    // output is written, and a redirection that truncated it is refused as
    // an empty file.
    return false;
}

SaveStatus writeToStream(const QString& path, const std::function<bool(const ByteSink&)>&,
                         QString* errorText)
{
    if (errorText)
        *errorText = QStringLiteral("cannot write to ") + path;
    return SaveStatus::CannotCreate;
}

void reportBrokenPipesAsErrors()
{
    // No such signal: a write to a closed pipe fails with EPIPE already.
}

} // namespace kelvara
