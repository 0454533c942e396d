/*
 * Puts a capture on the clipboard and reports failures through desktop notifications. copyCapture
 * reads the PNG, builds one item with the text, hands it to the system clipboard and throws
 * clipboardFailed when there is no clipboard or it cannot be owned afterwards. The notification
 * service shows notices unless the setting turns them off, attaching a retry action whose token is
 * the capture's URL; invoking that action calls the retry handler with the URL parsed back.
 */
#include "feedback/MacOSClipboardService.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include "core/Logging.h"
#include "feedback/ClipboardItem.h"
#include "platform/DefaultsStore.h"
#include "platform/DesktopNotifications.h"

namespace glimra {

QCoro::Task<> MacOSClipboardService::copyCapture(QUrl imageFileURL, QString text)
{
    // readCaptureImage throws before anything is allocated.
    QMimeData *item = captureMimeData(readCaptureImage(imageFileURL), text);
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard) {
        // The item was never handed over, so it is still ours to free.
        delete item;
        throw AppError::clipboardFailed(QStringLiteral("NSPasteboard.writeObjects returned false"));
    }
    clipboard->setMimeData(item, QClipboard::Clipboard);
    // Where the clipboard supports a selection, not owning the clipboard right after setting it is
    // reported as a failure.
    if (clipboard->supportsSelection() && !clipboard->ownsClipboard())
        throw AppError::clipboardFailed(QStringLiteral("NSPasteboard.writeObjects returned false"));
    co_return;
}

MacOSNotificationService::MacOSNotificationService(DefaultsStore &defaults,
                                                   std::shared_ptr<DesktopNotifications> desktop)
    : m_defaults(defaults), m_desktop(std::move(desktop))
{
    // The lambda copies the shared handler pointer, so a handler set later through setRetryHandler
    // is the one called; an empty token or unset handler does nothing.
    QObject::connect(m_desktop.get(), &DesktopNotifications::actionInvoked, m_desktop.get(),
                     [retry = m_retry](const QString &token, const QString &action) {
                         if (action == retryAction && *retry && !token.isEmpty())
                             (*retry)(QUrl(token));
                     });
    QObject::connect(m_desktop.get(), &DesktopNotifications::showFailed, m_desktop.get(),
                     [](const QString &title, const QString &error) {
                         qCWarning(lcApp, "Notification not shown title=%s error=%s", qUtf8Printable(title),
                                   qUtf8Printable(error));
                     });
}

void MacOSNotificationService::notify(UserNotice notice)
{
    qCInfo(lcApp, "Notifying title=%s", qUtf8Printable(notice.title));
    // A missing setting counts as enabled.
    if (!m_defaults.boolValue(enabledKey).value_or(true))
        return;
    QStringList actions;
    QString token;
    if (notice.retryFile) {
        actions << retryAction << QStringLiteral("Retry");
        // The file URL travels as the notification's token and comes back in actionInvoked.
        token = notice.retryFile->toString();
    }
    m_desktop->show(notice.title, notice.body, actions, token);
}

} // namespace glimra
