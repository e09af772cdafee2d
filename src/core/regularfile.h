// Opening a file that must be a regular one: a fifo without a writer, or a
// device, would keep whoever opens or reads it waiting for ever.
#pragma once

#include <QFile>
#include <QString>

namespace kelvara {

// Opens `path` into `file` to read when it is a regular file (links
// followed). Anything else is refused without waiting on it, and without
// reading from it. False with `error` saying why (without the path): "not a
// regular file", or the system's reason. `mode` adds to ReadOnly
// (QIODevice::Unbuffered, ...).
bool openRegularFile(const QString& path, QFile& file, QString* error,
                     QIODevice::OpenMode mode = QIODevice::ReadOnly);

} // namespace kelvara
