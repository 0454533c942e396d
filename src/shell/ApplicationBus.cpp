/*
 * Makes one process the holder of the session-bus name and lets any later start hand its request
 * to it. claim exports this object's scriptable slots, then asks for the name without queueing or
 * replacement. The static forward and forwardOpen build an ActivateAction, Activate or Open call
 * and block for the holder's reply. On the holding side, Activate, Open and ActivateAction check
 * their arguments and pass the request to the handlers, and the coroutine answer replies to a
 * delayed action call once the handler is done. A refusal travels as refusedError, so the
 * forwarding side can tell "reached but refused" apart from "not reached".
 */
#include "shell/ApplicationBus.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusVariant>
#include <QUrl>

#include "core/Async.h"
#include "core/CaptureDelay.h"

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
    // DontQueueService makes a held name fail at once instead of waiting for it; any other reply,
    // an invalid one included, counts as held by another.
    if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered)
        return Claim::claimed;
    // Withdrawn again so that this process serves nothing on the bus while another holds the name.
    bus.unregisterObject(objectPath);
    return Claim::heldByAnother;
}

ApplicationBus::Answer ApplicationBus::forward(ShellAction action, std::optional<int> delaySeconds)
{
    const std::optional<QString> name = actionName(action);
    // An action with a bus name goes as ActivateAction(name, parameter, platform data), one
    // without goes as Activate(platform data); the parameter list stays empty without a delay, and
    // a delay of 3 goes as the single uint 3.
    QDBusMessage call = QDBusMessage::createMethodCall(serviceName, objectPath, interfaceName,
                                                       name ? QStringLiteral("ActivateAction") : QStringLiteral("Activate"));
    QVariantList parameter;
    if (delaySeconds)
        parameter << QVariant::fromValue(uint(*delaySeconds));
    if (name)
        call << *name << parameter << QVariantMap();
    else
        call << QVariantMap();
    // Blocks up to five minutes; a timeout, or no process holding the name, comes back as an error
    // reply and so as reached false with its message.
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, kForwardTimeoutMs);
    if (reply.type() == QDBusMessage::ReplyMessage)
        return {true, std::nullopt, {}};
    if (reply.errorName() == refusedError)
        return {true, reply.errorMessage(), {}};
    return {false, std::nullopt, reply.errorMessage()};
}

void ApplicationBus::Activate(const QVariantMap &)
{
    // Activate gets no delayed reply, so the default-made message tells answer it is no method
    // call and nothing more is sent for it.
    runDetached(answer({}, ShellAction::activate), "bus activation");
}

ApplicationBus::Answer ApplicationBus::forwardOpen(const QString &path, bool importUploader)
{
    QDBusMessage call = QDBusMessage::createMethodCall(serviceName, objectPath, interfaceName, QStringLiteral("Open"));
    QVariantMap platformData;
    if (importUploader)
        platformData.insert(importUploaderKey, true);
    call << QStringList{QUrl::fromLocalFile(path).toString()} << platformData;
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, kForwardTimeoutMs);
    if (reply.type() == QDBusMessage::ReplyMessage)
        return {true, std::nullopt, {}};
    if (reply.errorName() == refusedError)
        return {true, reply.errorMessage(), {}};
    return {false, std::nullopt, reply.errorMessage()};
}

void ApplicationBus::Open(const QStringList &uris, const QVariantMap &platformData)
{
    // The import-uploader flag in the platform data picks which handler gets the files; an empty
    // list or an unset handler falls back to the activate action.
    const OpenHandler &handler = platformData.value(importUploaderKey).toBool() ? m_importHandler : m_openHandler;
    if (uris.isEmpty() || !handler) {
        runDetached(answer({}, ShellAction::activate), "bus activation");
        return;
    }
    // Only files of this computer: a remote address is nothing Glimra fetches.
    QStringList paths;
    // Every URI is checked before any file is handled, so one remote address refuses the whole
    // call and opens nothing.
    for (const QString &uri : uris) {
        const QUrl url(uri);
        if (!url.isLocalFile()) {
            sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("Only local files can be opened: ") + uri);
            return;
        }
        paths << url.toLocalFile();
    }
    // Files are handled in order; the first refusal ends the call with refusedError, leaving
    // earlier files opened and later ones untried.
    for (const QString &path : std::as_const(paths)) {
        if (const std::optional<QString> refusal = handler(path)) {
            sendErrorReply(refusedError, *refusal);
            return;
        }
    }
}

void ApplicationBus::ActivateAction(const QString &actionName, const QVariantList &parameter, const QVariantMap &)
{
    const std::optional<ShellAction> action = actionFromName(actionName);
    if (!action) {
        sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("No action named ") + actionName);
        return;
    }
    // A capture's parameter, when there is one, is its delay in whole seconds.
    std::optional<int> delaySeconds;
    if (!parameter.isEmpty()) {
        // A parameter may arrive wrapped in a QDBusVariant, so it is unwrapped before its type is
        // looked at.
        const QVariant value = parameter.first().canConvert<QDBusVariant>() ? parameter.first().value<QDBusVariant>().variant()
                                                                             : parameter.first();
        bool number = false;
        const uint seconds = value.toUInt(&number);
        // Only integer types count as whole, so a double 2.0 or the string "2" is refused even
        // where toUInt could convert it.
        const bool whole = value.typeId() == QMetaType::UInt || value.typeId() == QMetaType::Int
                           || value.typeId() == QMetaType::UShort || value.typeId() == QMetaType::UChar;
        if (!captureMode(*action) || parameter.size() > 1 || !whole || !number
            || seconds > uint(maxCaptureDelaySeconds)) {
            sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("The parameter of ") + actionName
                                                        + QStringLiteral(" is a delay of 0 to ")
                                                        + QString::number(maxCaptureDelaySeconds) + QStringLiteral(" seconds"));
            return;
        }
        delaySeconds = int(seconds);
    }
    // The reply waits for the action: message() is taken now, while the slot runs, and answer
    // sends the reply once the handler has finished.
    setDelayedReply(true);
    runDetached(answer(message(), *action, delaySeconds), "bus action");
}

QCoro::Task<> ApplicationBus::answer(QDBusMessage call, ShellAction action, std::optional<int> delaySeconds)
{
    const std::optional<QString> refusal = co_await m_handler(action, delaySeconds);
    // Activate was answered already; an action is answered once it is done or refused.
    if (call.type() != QDBusMessage::MethodCallMessage)
        co_return;
    // A refusal becomes refusedError carrying the handler's text; otherwise an empty reply says
    // the action is done.
    QDBusConnection::sessionBus().send(refusal ? call.createErrorReply(refusedError, *refusal) : call.createReply());
}

} // namespace glimra
