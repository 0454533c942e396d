/*
 * Makes one portal call whose result arrives as a Response signal on a request object. call adds a
 * handle_token, listens on the request path it predicts, sends the message and waits for finished.
 * A Response, a call error, the portal leaving the bus or close each end the request through
 * finish. Only the first reply counts, and it is kept in m_reply.
 */
#include "platform/PortalRequest.h"

#include <QCoroDBus>
#include <QCoroSignal>
#include <QDBusObjectPath>
#include <QDBusServiceWatcher>
#include <QRandomGenerator>

namespace glimra {

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");

} // namespace

PortalRequest::PortalRequest(QDBusConnection bus) : m_bus(std::move(bus))
{
    // Only the unregistration of the portal's name is watched; it ends the request as portalGone.
    auto *watcher = new QDBusServiceWatcher(kService, m_bus, QDBusServiceWatcher::WatchForUnregistration, this);
    connect(watcher, &QDBusServiceWatcher::serviceUnregistered, this, [this] {
        Reply gone;
        gone.kind = Reply::Kind::portalGone;
        finish(gone);
    });
}

PortalRequest::~PortalRequest()
{
    stopListening();
}

QCoro::Task<PortalRequest::Reply> PortalRequest::call(QDBusMessage message)
{
    // A request already ended, by close() for example, returns the stored reply without calling.
    if (m_done)
        co_return m_reply;
    const QString token = QStringLiteral("glimra") + QString::number(QRandomGenerator::global()->generate());
    QVariantList arguments = message.arguments();
    // The options map is taken off the end and put back with handle_token; with no arguments it
    // becomes the only argument.
    QVariantMap options = arguments.isEmpty() ? QVariantMap() : arguments.takeLast().toMap();
    options.insert(QStringLiteral("handle_token"), token);
    arguments.append(options);
    message.setArguments(arguments);
    // The portal may answer before the call returns.
    const QString sender = m_bus.baseService().mid(1).replace(u'.', u'_');
    listen(QStringLiteral("/org/freedesktop/portal/desktop/request/") + sender + u'/' + token);
    auto waitForAnswer = qCoro(this, &PortalRequest::finished);
    const QDBusMessage reply = co_await m_bus.asyncCall(message);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        Reply failed;
        failed.kind = Reply::Kind::callFailed;
        failed.error = QDBusError(reply);
        finish(failed);
    } else if (!m_done && !reply.arguments().isEmpty()) {
        // Portals before 0.9 name the request themselves.
        listen(reply.arguments().constFirst().value<QDBusObjectPath>().path());
    }
    // If finish already ran during the call, m_done is set and there is nothing to wait for.
    if (!m_done)
        co_await std::move(waitForAnswer);
    co_return m_reply;
}

void PortalRequest::close()
{
    if (m_done)
        return;
    if (!m_path.isEmpty())
        m_bus.asyncCall(QDBusMessage::createMethodCall(kService, m_path, kRequest, QStringLiteral("Close")));
    finish(Reply{});
}

void PortalRequest::onResponse(uint response, const QVariantMap &results)
{
    Reply answer;
    answer.kind = Reply::Kind::responded;
    answer.response = response;
    answer.results = results;
    finish(answer);
}

void PortalRequest::listen(const QString &path)
{
    // The same or an empty path keeps the current subscription. Otherwise the old one is dropped
    // first, so only one Response match is live.
    if (path == m_path || path.isEmpty())
        return;
    stopListening();
    m_path = path;
    m_bus.connect(kService, m_path, kRequest, QStringLiteral("Response"), this, SLOT(onResponse(uint, QVariantMap)));
}

void PortalRequest::stopListening()
{
    if (!m_path.isEmpty())
        m_bus.disconnect(kService, m_path, kRequest, QStringLiteral("Response"), this, SLOT(onResponse(uint, QVariantMap)));
}

void PortalRequest::finish(Reply reply)
{
    if (m_done)
        return;
    m_done = true;
    m_reply = std::move(reply);
    emit finished();
}

} // namespace glimra
