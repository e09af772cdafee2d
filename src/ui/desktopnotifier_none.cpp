// Where there is no notification service this program knows of.
#include "ui/desktopnotifier.h"

namespace kelvara {

DesktopNotifier::DesktopNotifier(QObject* parent) : QObject(parent) {}

bool DesktopNotifier::isAvailable()
{
    return false;
}

void DesktopNotifier::notify(const QString& key, const QString& summary, const QString& body,
                             bool urgent)
{
    Q_UNUSED(key);
    Q_UNUSED(summary);
    Q_UNUSED(body);
    Q_UNUSED(urgent);
}

} // namespace kelvara
