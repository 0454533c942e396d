/*
 * Sends notifications to the desktop's notification server over D-Bus and routes their action
 * presses back by token. show records the server's id for each notification given a token;
 * ActionInvoked for a recorded id emits actionInvoked with that token, and NotificationClosed
 * forgets the id.
 */
#include "platform/DesktopNotifications.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace glimra {

namespace {

const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

} // namespace

DesktopNotifications::DesktopNotifications(QDBusConnection bus, QObject *parent) : QObject(parent), m_bus(bus)
{
    // These subscriptions receive the signals for every notification of the server;
    // onActionInvoked keeps only recorded ids.
    m_bus.connect(serviceName, objectPath, kInterface, QStringLiteral("ActionInvoked"), this,
                  SLOT(onActionInvoked(uint, QString)));
    m_bus.connect(serviceName, objectPath, kInterface, QStringLiteral("NotificationClosed"), this,
                  SLOT(onClosed(uint, uint)));
}

void DesktopNotifications::show(const QString &summary, const QString &body, const QStringList &actions,
                                const QString &token)
{
    QDBusMessage call = QDBusMessage::createMethodCall(serviceName, objectPath, kInterface, QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("com.glimra.app"));
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(1)));
    // Bodies are markup to many servers: the failure's words are shown as they are.
    QString plain = body.toHtmlEscaped();
    // The Notify arguments in order: app name, id to replace (0 for a new one), icon, summary,
    // body, actions as key and label pairs, hints, and timeout (-1 leaves it to the server).
    call << QStringLiteral("Glimra") << uint(0) << QStringLiteral("com.glimra.app") << summary << plain << actions
         << hints << int(-1);
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, token, summary](QDBusPendingCallWatcher *w) {
        // The watcher deletes itself once the reply is read; a failure reports the summary and the
        // D-Bus error text.
        w->deleteLater();
        const QDBusPendingReply<uint> reply = *w;
        if (reply.isError()) {
            emit showFailed(summary, reply.error().message());
            return;
        }
        // Without a token nothing is recorded, so actions on that notification are ignored.
        if (!token.isEmpty())
            m_tokens.insert(reply.value(), token);
    });
}

void DesktopNotifications::onActionInvoked(uint id, const QString &actionKey)
{
    const auto found = m_tokens.constFind(id);
    if (found == m_tokens.constEnd())
        return; // another program's notification
    emit actionInvoked(*found, actionKey);
}

void DesktopNotifications::onClosed(uint id, uint)
{
    // The close reason is ignored; forgetting the id keeps the map to open notifications.
    m_tokens.remove(id);
}

} // namespace glimra
