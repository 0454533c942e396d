/*
 * Takes screenshots through the desktop portal. screenshot registers the app ID and sends
 * Screenshot with its options through a PortalRequest, then turns the request's reply kind into an
 * Answer. A Response goes through fromResponse, which reads the portal's file with takeFile; a
 * call error goes through fromCallError; a closed request becomes cancelled. The pending request
 * is held through a QPointer, so cancel can close it while it lasts.
 */
#include "platform/ScreenshotPortal.h"

#include "platform/PortalRegistry.h"
#include "platform/PortalRequest.h"

#include <QCoroDBus>
#include <QDBusMessage>
#include <QFile>
#include <QUrl>
#include <QVariantMap>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace glimra {

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kScreenshot = QStringLiteral("org.freedesktop.portal.Screenshot");

using Answer = ScreenshotPortal::Answer;

Answer answer(Answer::Outcome outcome, QString detail = {})
{
    Answer result;
    result.outcome = outcome;
    result.detail = std::move(detail);
    return result;
}

// Permission errors become refused. Errors meaning no portal or no Screenshot interface become
// failed with install advice, and anything else becomes failed with the bus message.
Answer fromCallError(const QDBusError &error)
{
    const QString name = error.name();
    if (name == u"org.freedesktop.portal.Error.NotAllowed" || name == u"org.freedesktop.DBus.Error.AccessDenied")
        return answer(Answer::Outcome::refused, error.message());
    if (name == u"org.freedesktop.DBus.Error.ServiceUnknown" || name == u"org.freedesktop.DBus.Error.UnknownMethod"
        || name == u"org.freedesktop.DBus.Error.UnknownInterface"
        || name == u"org.freedesktop.DBus.Error.UnknownObject")
        return answer(Answer::Outcome::failed,
                      QStringLiteral("No desktop portal offers screenshots here. Install xdg-desktop-portal "
                                     "and the portal of your desktop (for example xdg-desktop-portal-gnome, "
                                     "-kde or -wlr)."));
    return answer(Answer::Outcome::failed, QStringLiteral("The screenshot portal failed: ") + error.message());
}

Answer fromResponse(uint response, const QVariantMap &results)
{
    // Response codes: 0 is success with a uri in results, 1 cancelled by the user, 2 refused by
    // the desktop.
    switch (response) {
    case 0: {
        const QUrl uri(results.value(QStringLiteral("uri")).toString());
        // A uri that is missing or is not a file URL gives failed rather than a read.
        if (!uri.isLocalFile())
            return answer(Answer::Outcome::failed, QStringLiteral("The screenshot portal answered without a file"));
        return ScreenshotPortal::takeFile(uri.toLocalFile());
    }
    case 1:
        return answer(Answer::Outcome::cancelled);
    case 2:
        return answer(Answer::Outcome::refused, QStringLiteral("The desktop did not allow the screenshot"));
    default:
        return answer(Answer::Outcome::failed,
                      QStringLiteral("The screenshot portal gave an unknown answer (") + QString::number(response) + u')');
    }
}

} // namespace

ScreenshotPortal::ScreenshotPortal(QDBusConnection bus) : m_bus(std::move(bus)) {}

ScreenshotPortal::~ScreenshotPortal() = default;

Answer ScreenshotPortal::takeFile(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    // O_NOFOLLOW refuses a symbolic link as the last component. O_NONBLOCK keeps a FIFO at that
    // name from blocking the open before fstat rejects it.
    const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return answer(Answer::Outcome::failed, QStringLiteral("The screenshot portal's file cannot be read: ")
                                                   + QString::fromLocal8Bit(std::strerror(errno)));
    struct stat info {};
    // fstat on the open descriptor checks the very file that will be read: it must be regular and
    // owned by the real user id.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::getuid()) {
        ::close(fd);
        return answer(Answer::Outcome::failed,
                      QStringLiteral("The screenshot portal's file is not a file of this user: ") + path);
    }
    QByteArray png;
    // st_size only sizes the buffer; the loop reads to end of file whatever the size turns out to
    // be.
    png.reserve(qsizetype(info.st_size));
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count > 0) {
            png.append(buffer, count);
        } else if (count == 0) {
            break;
        } else if (errno != EINTR) {
            const QString reason = QString::fromLocal8Bit(std::strerror(errno));
            ::close(fd);
            return answer(Answer::Outcome::failed, QStringLiteral("The screenshot portal's file cannot be read: ")
                                                       + reason);
        }
    }
    ::close(fd);
    // Nobody else is to find it there.
    ::unlink(name.constData());
    Answer result = answer(Answer::Outcome::saved);
    result.png = std::move(png);
    return result;
}

bool ScreenshotPortal::interactivePicksWindows(const QString &currentDesktops)
{
    const QStringList names = currentDesktops.split(u':', Qt::SkipEmptyParts);
    // For example, XDG_CURRENT_DESKTOP ubuntu:GNOME gives true and sway gives false. The match
    // ignores case but needs a whole entry.
    return names.contains(QStringLiteral("GNOME"), Qt::CaseInsensitive)
           || names.contains(QStringLiteral("KDE"), Qt::CaseInsensitive);
}

QCoro::Task<Answer> ScreenshotPortal::screenshot(bool interactive)
{
    PortalRequest request(m_bus);
    // The request lives in this coroutine's frame. The QPointer turns null when the request is
    // destroyed, so a later cancel does nothing.
    m_pending = &request;
    // Registration comes before any portal call. A cancel during it closes the request, so call
    // below returns closed without sending.
    co_await PortalRegistry::registerOnce(m_bus, PortalRegistry::glimraAppId);
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kScreenshot, QStringLiteral("Screenshot"));
    const QVariantMap options{{QStringLiteral("interactive"), interactive}, {QStringLiteral("modal"), true}};
    // The empty first argument is the parent window identifier.
    call.setArguments({QString(), options});
    const PortalRequest::Reply reply = co_await request.call(call);
    switch (reply.kind) {
    case PortalRequest::Reply::Kind::responded:
        co_return fromResponse(reply.response, reply.results);
    case PortalRequest::Reply::Kind::callFailed:
        co_return fromCallError(reply.error);
    case PortalRequest::Reply::Kind::portalGone:
        co_return answer(Answer::Outcome::failed, QStringLiteral("The screenshot portal stopped before it answered"));
    // close() from cancel ends here and reads as cancelled.
    case PortalRequest::Reply::Kind::closed:
        break;
    }
    co_return answer(Answer::Outcome::cancelled);
}

void ScreenshotPortal::cancel()
{
    if (m_pending)
        m_pending->close();
}

QCoro::Task<bool> ScreenshotPortal::isAvailable()
{
    co_await PortalRegistry::registerOnce(m_bus, PortalRegistry::glimraAppId);
    QDBusMessage get = QDBusMessage::createMethodCall(kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get.setArguments({kScreenshot, QStringLiteral("version")});
    const QDBusMessage reply = co_await m_bus.asyncCall(get);
    // Any reply to the version property counts, whatever the version.
    co_return reply.type() == QDBusMessage::ReplyMessage;
}

} // namespace glimra

