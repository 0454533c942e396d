#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace glimra {

struct Notification
{
    QString name;
    // Absent when the poster gave no user info at all.
    std::optional<QVariantMap> userInfo;
};

// In-process notifications. Observers are always called on the hub's (main) thread.
class NotificationHub : public QObject
{
    Q_OBJECT

public:
    explicit NotificationHub(QObject *parent = nullptr);

    // The process-wide hub, living on the main thread.
    static NotificationHub &shared();

    // From the hub's thread observers run before post returns; from elsewhere they run later on
    // the hub's thread.
    void post(const QString &name, std::optional<QVariantMap> userInfo = std::nullopt);

signals:
    void posted(const glimra::Notification &notification);
};

} // namespace glimra

Q_DECLARE_METATYPE(glimra::Notification)
