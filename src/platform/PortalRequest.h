#pragma once

#include <QCoroTask>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QVariantMap>

namespace glimra {

// One call of a desktop portal whose answer comes later as the Response of a request object
// (org.freedesktop.portal.Request). Listens before the call, to the portal's own bus name only;
// a portal that leaves the bus before it answers ends the wait. Main thread.
class PortalRequest : public QObject
{
    Q_OBJECT

public:
    struct Reply
    {
        enum class Kind {
            // The portal's Response: response 0 is success, 1 cancelled by the user, 2 otherwise ended.
            responded,
            // The call itself failed (error).
            callFailed,
            // The portal left the bus before it answered.
            portalGone,
            // close() ended it.
            closed,
        };
        Kind kind = Kind::closed;
        uint response = 0;
        QVariantMap results;
        QDBusError error;
    };

    explicit PortalRequest(QDBusConnection bus);
    ~PortalRequest() override;

    // Makes the call, whose last argument is its options (handle_token is added), and waits for
    // the answer. A request closed before does not call at all.
    QCoro::Task<Reply> call(QDBusMessage message);
    // Ends the request: the portal closes what it shows for it; the answer is closed.
    void close();

signals:
    void finished();

private slots:
    void onResponse(uint response, const QVariantMap &results);

private:
    void listen(const QString &path);
    void stopListening();
    void finish(Reply reply);

    QDBusConnection m_bus;
    QString m_path;
    bool m_done = false;
    Reply m_reply;
};

} // namespace glimra
