// Notices through org.freedesktop.Notifications on the session bus.
#include "ui/desktopnotifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFileInfo>
#include <QGuiApplication>
#include <QVariantMap>

using namespace Qt::StringLiterals;

namespace kelvara {

namespace {

// Whether a session bus was started for this desktop: without one, asking
// for the bus would start a daemon of its own (and wait for it), only to
// find no notification service there.
bool hasSessionBus()
{
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return true;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo::exists(runtime + u"/bus"_s);
}

} // namespace

DesktopNotifier::DesktopNotifier(QObject* parent) : QObject(parent) {}

bool DesktopNotifier::isAvailable()
{
    return hasSessionBus() && QDBusConnection::sessionBus().isConnected();
}

void DesktopNotifier::notify(const QString& key, const QString& summary, const QString& body,
                             bool urgent)
{
    if (!hasSessionBus())
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(
        u"org.freedesktop.Notifications"_s, u"/org/freedesktop/Notifications"_s,
        u"org.freedesktop.Notifications"_s, u"Notify"_s);
    const QVariantMap hints{{u"urgency"_s, QVariant::fromValue(uchar(urgent ? 2 : 1))},
                            {u"desktop-entry"_s, u"kelvara"_s}};
    call << QGuiApplication::applicationDisplayName() << m_shown.value(key, 0u) << u"kelvara"_s
         << summary << body << QStringList() << hints << int(urgent ? 0 : -1);
    // Asynchronous: a slow or missing service never holds up the window.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, key](QDBusPendingCallWatcher* finished) {
                const QDBusPendingReply<uint> reply = *finished;
                if (!reply.isError())
                    m_shown.insert(key, reply.value());
                finished->deleteLater();
            });
}

} // namespace kelvara
