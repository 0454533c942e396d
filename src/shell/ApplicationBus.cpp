#include "shell/ApplicationBus.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>

#include "core/Async.h"

namespace glimra {

namespace {

// The running Glimra answers once it has restored its settings: a keyring that asks for its
// password first may take the user a while.
constexpr int kForwardTimeoutMs = 5 * 60 * 1000;

} // namespace

ApplicationBus::ApplicationBus(Handler handler, QObject *parent) : QObject(parent), m_handler(std::move(handler)) {}

ApplicationBus::Claim ApplicationBus::claim()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return Claim::noBus;
    // Served before the name is ours, so that no call can find the name without the object.
    bus.registerObject(objectPath, interfaceName, this, QDBusConnection::ExportScriptableSlots);
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply = bus.interface()->registerService(
        serviceName, QDBusConnectionInterface::DontQueueService, QDBusConnectionInterface::DontAllowReplacement);
    if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered)
        return Claim::claimed;
    bus.unregisterObject(objectPath);
    return Claim::heldByAnother;
}

ApplicationBus::Answer ApplicationBus::forward(ShellAction action)
{
    const std::optional<QString> name = actionName(action);
    QDBusMessage call = QDBusMessage::createMethodCall(serviceName, objectPath, interfaceName,
                                                       name ? QStringLiteral("ActivateAction") : QStringLiteral("Activate"));
    if (name)
        call << *name << QVariantList() << QVariantMap();
    else
        call << QVariantMap();
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, kForwardTimeoutMs);
    if (reply.type() == QDBusMessage::ReplyMessage)
        return {true, std::nullopt, {}};
    if (reply.errorName() == refusedError)
        return {true, reply.errorMessage(), {}};
    return {false, std::nullopt, reply.errorMessage()};
}

void ApplicationBus::Activate(const QVariantMap &)
{
    runDetached(answer({}, ShellAction::activate), "bus activation");
}

void ApplicationBus::Open(const QStringList &, const QVariantMap &)
{
    runDetached(answer({}, ShellAction::activate), "bus activation");
}

void ApplicationBus::ActivateAction(const QString &actionName, const QVariantList &, const QVariantMap &)
{
    const std::optional<ShellAction> action = actionFromName(actionName);
    if (!action) {
        sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("No action named ") + actionName);
        return;
    }
    setDelayedReply(true);
    runDetached(answer(message(), *action), "bus action");
}

QCoro::Task<> ApplicationBus::answer(QDBusMessage call, ShellAction action)
{
    const std::optional<QString> refusal = co_await m_handler(action);
    // Activate was answered already; an action is answered once it is done or refused.
    if (call.type() != QDBusMessage::MethodCallMessage)
        co_return;
    QDBusConnection::sessionBus().send(refusal ? call.createErrorReply(refusedError, *refusal) : call.createReply());
}

} // namespace glimra
