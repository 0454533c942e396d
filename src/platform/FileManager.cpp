/*
 * Asks the session bus's file manager to select the file with ShowItems, waiting for its answer
 * without blocking the caller. On any answer other than a normal reply, it opens the file's
 * containing folder with the desktop's default handler instead.
 */
#include "platform/FileManager.h"

#include <QCoroDBusPendingCall>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

namespace glimra {

QCoro::Task<> revealInFileManager(QString filePath)
{
    const QUrl file = QUrl::fromLocalFile(filePath);
    QDBusMessage message = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // ShowItems takes a list of fully encoded file URIs and a startup id; the startup id is left
    // empty.
    message.setArguments({QStringList{file.toString(QUrl::FullyEncoded)}, QString()});
    const QDBusPendingCall call = QDBusConnection::sessionBus().asyncCall(message);
    const QDBusMessage reply = co_await call;
    if (reply.type() == QDBusMessage::ReplyMessage)
        co_return;
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(filePath).absolutePath()));
}

} // namespace glimra
