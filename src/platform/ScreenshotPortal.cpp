#include "platform/ScreenshotPortal.h"

#include "platform/PortalRegistry.h"

#include <QCoroDBus>
#include <QCoroSignal>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QFile>
#include <QRandomGenerator>
#include <QUrl>
#include <QVariantMap>

#include <cerrno>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace glimra {

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kScreenshot = QStringLiteral("org.freedesktop.portal.Screenshot");
const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");

using Answer = ScreenshotPortal::Answer;

Answer answer(Answer::Outcome outcome, QString detail = {})
{
    Answer result;
    result.outcome = outcome;
    result.detail = std::move(detail);
    return result;
}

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

} // namespace

// Waits for the Response of one request, from the portal's own bus name only.
class PortalRequestListener : public QObject
{
    Q_OBJECT

public:
    PortalRequestListener(QDBusConnection bus, QString path) : m_bus(std::move(bus))
    {
        listen(std::move(path));
        // A portal that goes away mid-request would never answer.
        auto *watcher = new QDBusServiceWatcher(kService, m_bus, QDBusServiceWatcher::WatchForUnregistration, this);
        connect(watcher, &QDBusServiceWatcher::serviceUnregistered, this, [this] {
            finish(answer(Answer::Outcome::failed, QStringLiteral("The screenshot portal stopped before it answered")));
        });
    }
    ~PortalRequestListener() override { stopListening(); }

    void listen(QString path)
    {
        if (path == m_path)
            return;
        stopListening();
        m_path = std::move(path);
        m_bus.connect(kService, m_path, kRequest, QStringLiteral("Response"), this,
                      SLOT(onResponse(uint, QVariantMap)));
    }
    const QString &path() const { return m_path; }
    bool done() const { return m_done; }

    void finish(const Answer &result)
    {
        if (m_done)
            return;
        m_done = true;
        emit answered(result);
    }

signals:
    void answered(const glimra::ScreenshotPortal::Answer &result);

private slots:
    void onResponse(uint response, const QVariantMap &results)
    {
        switch (response) {
        case 0: {
            const QUrl uri(results.value(QStringLiteral("uri")).toString());
            if (!uri.isLocalFile()) {
                finish(answer(Answer::Outcome::failed,
                              QStringLiteral("The screenshot portal answered without a file")));
                return;
            }
            finish(ScreenshotPortal::takeFile(uri.toLocalFile()));
            return;
        }
        case 1:
            finish(answer(Answer::Outcome::cancelled));
            return;
        case 2:
            finish(answer(Answer::Outcome::refused, QStringLiteral("The desktop did not allow the screenshot")));
            return;
        default:
            finish(answer(Answer::Outcome::failed,
                          QStringLiteral("The screenshot portal gave an unknown answer (") + QString::number(response)
                              + u')'));
        }
    }

private:
    void stopListening()
    {
        if (!m_path.isEmpty())
            m_bus.disconnect(kService, m_path, kRequest, QStringLiteral("Response"), this,
                             SLOT(onResponse(uint, QVariantMap)));
    }

    QDBusConnection m_bus;
    QString m_path;
    bool m_done = false;
};

ScreenshotPortal::ScreenshotPortal(QDBusConnection bus) : m_bus(std::move(bus)) {}

ScreenshotPortal::~ScreenshotPortal() = default;

Answer ScreenshotPortal::takeFile(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return answer(Answer::Outcome::failed, QStringLiteral("The screenshot portal's file cannot be read: ")
                                                   + QString::fromLocal8Bit(std::strerror(errno)));
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::getuid()) {
        ::close(fd);
        return answer(Answer::Outcome::failed,
                      QStringLiteral("The screenshot portal's file is not a file of this user: ") + path);
    }
    QByteArray png;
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
    return names.contains(QStringLiteral("GNOME"), Qt::CaseInsensitive)
           || names.contains(QStringLiteral("KDE"), Qt::CaseInsensitive);
}

QCoro::Task<Answer> ScreenshotPortal::screenshot(bool interactive)
{
    // Listening before asking: the portal may answer before the call returns.
    const QString token = QStringLiteral("glimra") + QString::number(QRandomGenerator::global()->generate());
    const QString sender = m_bus.baseService().mid(1).replace(u'.', u'_');
    auto *listener = new PortalRequestListener(
        m_bus, QStringLiteral("/org/freedesktop/portal/desktop/request/") + sender + u'/' + token);
    std::unique_ptr<PortalRequestListener> owner(listener);
    m_pending = listener;

    auto waitForAnswer = qCoro(listener, &PortalRequestListener::answered);
    co_await PortalRegistry::registerOnce(m_bus, PortalRegistry::glimraAppId);
    if (listener->done()) {
        const Answer early = co_await std::move(waitForAnswer);
        co_return early;
    }

    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kScreenshot, QStringLiteral("Screenshot"));
    const QVariantMap options{{QStringLiteral("handle_token"), token},
                              {QStringLiteral("interactive"), interactive},
                              {QStringLiteral("modal"), true}};
    call.setArguments({QString(), options});
    QDBusPendingReply<QDBusObjectPath> reply = co_await m_bus.asyncCall(call);
    if (reply.isError()) {
        listener->finish(fromCallError(reply.error()));
    } else {
        // Portals before 0.9 name the request themselves.
        listener->listen(reply.value().path());
    }
    const Answer result = co_await std::move(waitForAnswer);
    co_return result;
}

void ScreenshotPortal::cancel()
{
    if (!m_pending)
        return;
    QDBusMessage close = QDBusMessage::createMethodCall(kService, m_pending->path(), kRequest, QStringLiteral("Close"));
    m_bus.asyncCall(close);
    m_pending->finish(answer(Answer::Outcome::cancelled));
}

QCoro::Task<bool> ScreenshotPortal::isAvailable()
{
    co_await PortalRegistry::registerOnce(m_bus, PortalRegistry::glimraAppId);
    QDBusMessage get = QDBusMessage::createMethodCall(kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get.setArguments({kScreenshot, QStringLiteral("version")});
    const QDBusMessage reply = co_await m_bus.asyncCall(get);
    co_return reply.type() == QDBusMessage::ReplyMessage;
}

} // namespace glimra

#include "ScreenshotPortal.moc"
