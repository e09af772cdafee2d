// Regular files on Windows: devices and pipes are named outside the folders,
// so what a path names is a file, a folder or nothing.
#include "core/regularfile.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace kelvara {

bool openRegularFile(const QString& path, QFile& file, QString* error, QIODevice::OpenMode mode)
{
    const auto fail = [error](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    const QFileInfo info(path);
    if (info.exists() && !info.isFile())
        return fail(QCoreApplication::translate("kelvara::RegularFile", "not a regular file"));
    file.setFileName(path);
    if (!file.open(mode | QIODevice::ReadOnly))
        return fail(file.errorString());
    return true;
}

} // namespace kelvara
