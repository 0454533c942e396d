/*
 * Turns a finished capture's state into a one-line outcome and carries that outcome over the
 * session bus to a process that waits for it. A later start calls forward, which blocks for up to
 * a day on CaptureAndWait or CaptureAndWaitDelayed at the holder of the application's bus name.
 * There, once serve has exported this object, start checks the mode, delays the reply and lets
 * answer send it when the handler's capture ends. The status travels as a plain reply or as one of
 * two error names, and forward maps them back, counting any other error as a holder that did not
 * answer.
 */
#include "shell/CaptureOutcome.h"

#include <QDBusConnection>
#include <QDBusMessage>

#include "core/Async.h"
#include "core/PlatformWords.h"
#include "core/CaptureDelay.h"
#include "shell/ApplicationBus.h"

namespace glimra {

namespace {

// A capture waits for the user (an area to choose, a keyring to unlock): the caller waits as long.
constexpr int kWaitTimeoutMs = 24 * 60 * 60 * 1000;

QString failureLine(const AppError &error)
{
    // Description, then reason: a description "Upload failed" with reason "timeout" gives "Upload
    // failed: timeout"; without a reason the user message takes its place.
    const QString reason = error.reason();
    return error.errorDescription() + QStringLiteral(": ") + (reason.isEmpty() ? error.userMessage() : reason);
}

} // namespace

std::optional<CaptureOutcome> outcomeOf(const CaptureState &state)
{
    using Status = CaptureOutcome::Status;
    switch (state.kind()) {
    case CaptureState::Case::success:
        return CaptureOutcome{Status::delivered, clipboardText(*state.result())};
    case CaptureState::Case::failed:
        return CaptureOutcome{Status::failed, failureLine(*state.error())};
    case CaptureState::Case::permissionRequired:
        return CaptureOutcome{Status::failed, failureLine(AppError::permissionDenied(*state.permission()))};
    case CaptureState::Case::uploadPendingRetry: {
        // Without a stored error a generic upload failure stands in; the saved file's path is
        // added so the waiting caller can still find the capture.
        const AppError error = state.error().value_or(AppError::uploadFailed(QString()));
        return CaptureOutcome{Status::failed, failureLine(error) + QStringLiteral(" (the capture is saved as ")
                                                  + state.fileURL()->toLocalFile() + u')'};
    }
    case CaptureState::Case::cancelled:
        return CaptureOutcome{Status::cancelled, QStringLiteral("the capture was cancelled")};
    // Any other state gives no outcome.
    default:
        return std::nullopt;
    }
}

CaptureWaitBus::CaptureWaitBus(Handler handler, QObject *parent) : QObject(parent), m_handler(std::move(handler)) {}

bool CaptureWaitBus::serve()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    return bus.isConnected()
           && bus.registerObject(objectPath, interfaceName, this, QDBusConnection::ExportScriptableSlots);
}

CaptureOutcome CaptureWaitBus::forward(CaptureMode mode, std::optional<int> delaySeconds)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        ApplicationBus::serviceName, objectPath, interfaceName,
        delaySeconds ? QStringLiteral("CaptureAndWaitDelayed") : QStringLiteral("CaptureAndWait"));
    // The mode goes as its raw string and the delay as an int, matching the two slots' signatures.
    call << rawValue(mode);
    if (delaySeconds)
        call << *delaySeconds;
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, kWaitTimeoutMs);
    // A delivered capture's text is the reply's first argument, or an empty string when the reply
    // has none.
    if (reply.type() == QDBusMessage::ReplyMessage)
        return {CaptureOutcome::Status::delivered, reply.arguments().value(0).toString()};
    if (reply.errorName() == cancelledError)
        return {CaptureOutcome::Status::cancelled, reply.errorMessage()};
    // A refusal by the holder's own handler counts as a failure and keeps its message.
    if (reply.errorName() == failedError || reply.errorName() == ApplicationBus::refusedError)
        return {CaptureOutcome::Status::failed, reply.errorMessage()};
    return {CaptureOutcome::Status::failed, QStringLiteral("the running Glimra did not answer: ") + reply.errorMessage()};
}

QString CaptureWaitBus::CaptureAndWait(const QString &mode)
{
    return start(mode, std::nullopt);
}

QString CaptureWaitBus::CaptureAndWaitDelayed(const QString &mode, int seconds)
{
    // The int comes straight off the bus and may be negative; after sendErrorReply the empty
    // return value is not sent as a reply.
    if (seconds < 0 || seconds > maxCaptureDelaySeconds) {
        sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("The delay is 0 to ")
                                                    + QString::number(maxCaptureDelaySeconds) + QStringLiteral(" seconds"));
        return {};
    }
    return start(mode, seconds);
}

QString CaptureWaitBus::start(const QString &mode, std::optional<int> delaySeconds)
{
    const std::optional<CaptureMode> captureMode = captureModeFromRawValue(mode);
    if (!captureMode) {
        sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("No capture mode named ") + mode);
        return {};
    }
    // The reply waits for the capture: the message is taken while the slot runs, and the empty
    // string returned here is never sent.
    setDelayedReply(true);
    runDetached(answer(message(), *captureMode, delaySeconds), "capture and wait");
    return {};
}

QCoro::Task<> CaptureWaitBus::answer(QDBusMessage call, CaptureMode mode, std::optional<int> delaySeconds)
{
    const CaptureOutcome outcome = co_await m_handler(mode, delaySeconds);
    QDBusMessage reply;
    switch (outcome.status) {
    case CaptureOutcome::Status::delivered:
        reply = call.createReply(outcome.text);
        break;
    case CaptureOutcome::Status::failed:
        reply = call.createErrorReply(failedError, outcome.text);
        break;
    case CaptureOutcome::Status::cancelled:
        reply = call.createErrorReply(cancelledError, outcome.text);
        break;
    }
    // The switch covers every status, so exactly one reply or error reply is sent per call.
    QDBusConnection::sessionBus().send(reply);
}

} // namespace glimra
