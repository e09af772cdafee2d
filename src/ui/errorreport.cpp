/*
 * Turns what a handler throws into text for the caller's report callback, so that a failure does
 * not unwind further, and derives the title from the program's path.
 */
#include "ui/errorreport.h"

#include <QFileInfo>

namespace kelvara {

QString programTitle(const QString& programPath)
{
    QString name = QFileInfo(programPath).fileName();
    const auto dot = name.indexOf(u'.');
    if (dot >= 0)
        name.truncate(dot);
    if (name.isEmpty())
        return name;
    return name.left(1) + name.mid(1).toLower();
}

QString errorReportText(const QString& message)
{
    // "Busy!" and "Done." stay as they are; "Stream write error" gets a full stop.
    if (!message.isEmpty() && message.back() > u'.')
        return message + u'.';
    return message;
}

void runHandler(const std::function<void()>& handler,
                const std::function<void(const QString& text)>& report)
{
    try {
        handler();
    } catch (const std::exception& e) {
        report(errorReportText(QString::fromUtf8(e.what())));
    } catch (...) {
        report(QString());
    }
}

} // namespace kelvara
