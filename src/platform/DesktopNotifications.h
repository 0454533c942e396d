#pragma once

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

namespace glimra {

// The desktop's notification server (org.freedesktop.Notifications on the session bus): shows a
// notification with actions and reports the action the user chose. Calls never block: a server
// that is missing or slow loses the notification, not the caller's time.
class DesktopNotifications : public QObject
{
    Q_OBJECT

public:
    static inline const QString serviceName = QStringLiteral("org.freedesktop.Notifications");
    static inline const QString objectPath = QStringLiteral("/org/freedesktop/Notifications");

    explicit DesktopNotifications(QDBusConnection bus = QDBusConnection::sessionBus(), QObject *parent = nullptr);

    // Actions are pairs of key and label. The token comes back with actionInvoked.
    void show(const QString &summary, const QString &body, const QStringList &actions, const QString &token);

signals:
    void actionInvoked(const QString &token, const QString &actionKey);
    // No server took the notification (none runs, or it answered an error).
    void showFailed(const QString &summary, const QString &error);

private slots:
    void onActionInvoked(uint id, const QString &actionKey);
    void onClosed(uint id, uint reason);

private:
    QDBusConnection m_bus;
    QHash<uint, QString> m_tokens;
};

} // namespace glimra
