// Where the installed documentation is, for the programs' help to name it.
#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QString>

namespace kelvara {

// `name` (such as "docs/alarms.md") in the installed documentation: beside
// the program as installed (from any prefix), or else where this build
// installs it.
inline QString installedDocument(const QString& name)
{
    QString besideProgram =
        QDir::cleanPath(QCoreApplication::applicationDirPath() + u'/' +
                        QStringLiteral(KELVARA_DOCDIR_FROM_BINDIR) + u'/' + name);
    if (QFileInfo::exists(besideProgram))
        return besideProgram;
    return QDir::cleanPath(QStringLiteral(KELVARA_DOCDIR) + u'/' + name);
}

} // namespace kelvara
