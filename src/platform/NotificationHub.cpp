/*
 * Carries named notifications within the process to observers connected to posted, delivered on
 * the hub's thread. From that thread post emits directly; from any other it queues a copy of the
 * notification over.
 */
#include "platform/NotificationHub.h"

#include <QCoreApplication>
#include <QThread>

namespace glimra {

NotificationHub::NotificationHub(QObject *parent) : QObject(parent)
{
    // Needed so Notification can travel through a queued connection.
    qRegisterMetaType<Notification>();
}

NotificationHub &NotificationHub::shared()
{
    static NotificationHub *hub = [] {
        auto *h = new NotificationHub;
        if (auto *app = QCoreApplication::instance())
            h->moveToThread(app->thread());
        return h;
    }();
    return *hub;
}

void NotificationHub::post(const QString &name, std::optional<QVariantMap> userInfo)
{
    Notification notification{name, std::move(userInfo)};
    if (QThread::currentThread() == thread()) {
        emit posted(notification);
        return;
    }
    QMetaObject::invokeMethod(
        this, [this, notification] { emit posted(notification); }, Qt::QueuedConnection);
}

} // namespace glimra
