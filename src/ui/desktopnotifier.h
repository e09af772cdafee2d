// Notices on the desktop, where the desktop has a notification service (the
// freedesktop one over D-Bus); elsewhere they go nowhere. Never waits for
// the service.
#pragma once

#include <QHash>
#include <QObject>
#include <QString>

namespace kelvara {

class DesktopNotifier : public QObject
{
    Q_OBJECT
public:
    explicit DesktopNotifier(QObject* parent = nullptr);

    // Shows a notice; one with the same `key` as an earlier one replaces it.
    // `urgent` ones stay until dismissed.
    void notify(const QString& key, const QString& summary, const QString& body, bool urgent);

    // Whether this build can show notices at all.
    static bool isAvailable();

private:
    QHash<QString, uint> m_shown; // the service's id of each key's notice
};

} // namespace kelvara
