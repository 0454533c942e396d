/*
 * Registers the app ID with the portal's host Registry at most once per connection and portal
 * instance. registerOnce introspects the portal first, since that fixes no app ID. It keys a
 * process-wide map by the connection's name and the portal's unique name. The first caller for a
 * key calls Register and publishes the outcome through a QPromise, and later callers await its
 * QFuture.
 */
#include "platform/PortalRegistry.h"

#include <QCoroDBus>
#include <QCoroFuture>
#include <QDBusMessage>
#include <QFuture>
#include <QLoggingCategory>
#include <QPromise>
#include <QVariantMap>
#include <QXmlStreamReader>

#include <map>
#include <memory>

namespace glimra::PortalRegistry {

namespace {

Q_LOGGING_CATEGORY(lcPortal, "com.glimra.app.portal")

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");

// The promise belongs to the first caller; the future is what later callers for the same key
// await. The outcome travels as an int.
struct Registration
{
    QPromise<int> promise;
    QFuture<int> future;
};

// By our connection and the portal's unique name.
std::map<QString, std::shared_ptr<Registration>> &registrations()
{
    static std::map<QString, std::shared_ptr<Registration>> all;
    return all;
}

// Scans the introspection XML for an interface element whose name attribute is the Registry's
// interface name.
bool offersRegistry(const QString &introspection)
{
    QXmlStreamReader xml(introspection);
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == u"interface"
            && xml.attributes().value(QStringLiteral("name")) == interfaceName)
            return true;
    }
    return false;
}

} // namespace

QCoro::Task<Outcome> registerOnce(QDBusConnection bus, QString appId)
{
    // Introspection is no portal call: it fixes no app ID.
    const QDBusMessage introspect = QDBusMessage::createMethodCall(
        kService, kPath, QStringLiteral("org.freedesktop.DBus.Introspectable"), QStringLiteral("Introspect"));
    const QDBusMessage description = co_await bus.asyncCall(introspect);
    // No answer from the portal stores nothing, so a later call tries again.
    if (description.type() != QDBusMessage::ReplyMessage || description.arguments().isEmpty())
        co_return Outcome::notOffered;

    // A restarted portal has a new unique name, so it gets a fresh entry and a fresh Register.
    const QString key = bus.name() + u'\n' + description.service();
    auto &all = registrations();
    if (const auto found = all.find(key); found != all.end()) {
        const std::shared_ptr<Registration> earlier = found->second;
        co_return Outcome(co_await earlier->future);
    }
    auto registration = std::make_shared<Registration>();
    registration->future = registration->promise.future();
    // Started and stored before the first await below, so callers that arrive during Register find
    // the entry and wait for this answer instead of calling again.
    registration->promise.start();
    all.emplace(key, registration);

    Outcome outcome = Outcome::notOffered;
    if (offersRegistry(description.arguments().constFirst().toString())) {
        QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, interfaceName, QStringLiteral("Register"));
        call.setArguments({appId, QVariantMap()});
        const QDBusMessage reply = co_await bus.asyncCall(call);
        if (reply.type() == QDBusMessage::ReplyMessage) {
            outcome = Outcome::registered;
            qCInfo(lcPortal, "Registered with the desktop portal as %s", qUtf8Printable(appId));
        } else {
            outcome = Outcome::refused;
            qCWarning(lcPortal, "The desktop portal did not take the app ID %s: %s", qUtf8Printable(appId),
                      qUtf8Printable(reply.errorMessage()));
        }
    }
    registration->promise.addResult(int(outcome));
    registration->promise.finish();
    co_return outcome;
}

} // namespace glimra::PortalRegistry
