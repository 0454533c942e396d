/*
 * Talks to the desktop portal's global shortcuts interface over D-Bus using coroutines. probe()
 * reads the interface version into m_version, and createSession() refuses to run while that
 * version is 0. A successful createSession() stores the session path in m_session. listShortcuts,
 * bindShortcuts, configureShortcuts and both signal handlers refuse or ignore work until that path
 * is set. Each portal method goes through request(), which waits for the portal's Response and
 * turns any refusal into a reason string. A service watcher drops the session and version when the
 * portal leaves the bus, and the destructor closes a live session without waiting.
 */
#include "platform/GlobalShortcutsPortal.h"

#include "platform/PortalRegistry.h"
#include "platform/PortalRequest.h"

#include <QCoroDBus>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QRandomGenerator>

#include <memory>

namespace {

// One shortcut as the portal sends it: (sa{sv}).
struct PortalEntry
{
    QString id;
    QVariantMap properties;
};

// Writes the (sa{sv}) structure as the id then the property map; operator>> must read the fields
// in this same order.
QDBusArgument &operator<<(QDBusArgument &argument, const PortalEntry &entry)
{
    argument.beginStructure();
    argument << entry.id << entry.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, PortalEntry &entry)
{
    argument.beginStructure();
    argument >> entry.id >> entry.properties;
    argument.endStructure();
    return argument;
}

} // namespace

// Declared so QVariant and qdbus_cast can carry PortalEntry; registerTypes then makes it and its
// list known to D-Bus marshalling.
Q_DECLARE_METATYPE(PortalEntry)

namespace glimra {

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");

void registerTypes()
{
    // The static's initializer runs only once, so constructing several portals registers the D-Bus
    // types only the first time.
    static const bool registered = [] {
        qDBusRegisterMetaType<PortalEntry>();
        qDBusRegisterMetaType<QList<PortalEntry>>();
        return true;
    }();
    (void)registered;
}

QString newToken()
{
    // A random number suffix makes repeated createSession calls send different session handle
    // tokens.
    return QStringLiteral("glimra") + QString::number(QRandomGenerator::global()->generate());
}

QList<GlobalShortcutsPortal::Shortcut> fromEntries(const QVariant &value)
{
    QList<PortalEntry> entries;
    // A reply's array may arrive still marshalled as a QDBusArgument or already as the list type,
    // and both cases are handled. An entry missing description or trigger_description gets an
    // empty string.
    if (value.canConvert<QDBusArgument>())
        entries = qdbus_cast<QList<PortalEntry>>(value.value<QDBusArgument>());
    else
        entries = value.value<QList<PortalEntry>>();
    QList<GlobalShortcutsPortal::Shortcut> shortcuts;
    for (const PortalEntry &entry : std::as_const(entries)) {
        GlobalShortcutsPortal::Shortcut shortcut;
        shortcut.id = entry.id;
        shortcut.description = entry.properties.value(QStringLiteral("description")).toString();
        shortcut.triggerDescription = entry.properties.value(QStringLiteral("trigger_description")).toString();
        shortcuts.append(shortcut);
    }
    return shortcuts;
}

} // namespace

GlobalShortcutsPortal::GlobalShortcutsPortal(QDBusConnection bus, QObject *parent) : QObject(parent), m_bus(std::move(bus))
{
    registerTypes();
    // Only unregistration is watched. When the portal leaves, the session and version are dropped,
    // and gone is emitted only if a session existed.
    auto *watcher = new QDBusServiceWatcher(kService, m_bus, QDBusServiceWatcher::WatchForUnregistration, this);
    connect(watcher, &QDBusServiceWatcher::serviceUnregistered, this, [this] {
        const bool had = hasSession();
        m_session.clear();
        m_version = 0;
        if (had)
            emit gone();
    });
    // Both signals are subscribed for the whole portal object; the handlers drop those that belong
    // to other sessions.
    m_bus.connect(kService, kPath, interfaceName, QStringLiteral("Activated"), this, SLOT(onActivated(QDBusMessage)));
    m_bus.connect(kService, kPath, interfaceName, QStringLiteral("ShortcutsChanged"), this,
                  SLOT(onShortcutsChanged(QDBusMessage)));
}

GlobalShortcutsPortal::~GlobalShortcutsPortal()
{
    // NoBlock sends Close without waiting for a reply, so destruction does not stall on a slow or
    // absent portal.
    if (!m_session.isEmpty()) {
        QDBusMessage close = QDBusMessage::createMethodCall(kService, m_session, QStringLiteral("org.freedesktop.portal.Session"),
                                                            QStringLiteral("Close"));
        m_bus.call(close, QDBus::NoBlock);
    }
}

QCoro::Task<uint> GlobalShortcutsPortal::probe()
{
    co_await PortalRegistry::registerOnce(m_bus, PortalRegistry::glimraAppId);
    QDBusMessage get = QDBusMessage::createMethodCall(kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get.setArguments({interfaceName, QStringLiteral("version")});
    const QDBusMessage reply = co_await m_bus.asyncCall(get);
    // m_version is reset before the reply is examined, so an error reply or an empty answer leaves
    // 0, which createSession treats as no portal.
    m_version = 0;
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
        m_version = reply.arguments().first().value<QDBusVariant>().variant().toUInt();
    co_return m_version;
}

QCoro::Task<std::optional<QString>> GlobalShortcutsPortal::request(QString method, QVariantList arguments,
                                                                    QVariantMap *results)
{
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, interfaceName, method);
    call.setArguments(arguments);
    PortalRequest request(m_bus);
    const PortalRequest::Reply reply = co_await request.call(call);
    // Only a Response continues. A rejected call reports the bus error's message, while a vanished
    // portal and a closed request share one reason.
    switch (reply.kind) {
    case PortalRequest::Reply::Kind::responded:
        break;
    case PortalRequest::Reply::Kind::callFailed:
        co_return QStringLiteral("The desktop portal refused ") + method + QStringLiteral(": ") + reply.error.message();
    case PortalRequest::Reply::Kind::portalGone:
    case PortalRequest::Reply::Kind::closed:
        co_return QStringLiteral("The desktop portal stopped before it answered");
    }
    // Response 0 is success, 1 a cancelled dialog, and anything else a refusal. results is written
    // only on success, so a caller's map stays untouched on failure.
    if (reply.response == 1)
        co_return QStringLiteral("The desktop's dialog was cancelled");
    if (reply.response != 0)
        co_return QStringLiteral("The desktop did not allow global shortcuts");
    if (results)
        *results = reply.results;
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> GlobalShortcutsPortal::createSession()
{
    if (m_version == 0)
        co_return QStringLiteral("The desktop portal has no global shortcuts");
    QVariantMap results;
    const QVariantMap options{{QStringLiteral("session_handle_token"), newToken()}};
    const QVariantList arguments{options};
    const std::optional<QString> failure = co_await request(QStringLiteral("CreateSession"), arguments, &results);
    if (failure)
        co_return failure;
    const QVariant handle = results.value(QStringLiteral("session_handle"));
    // session_handle may come as an object path or a plain string; either yields the path text,
    // and an empty path counts as failure.
    m_session = handle.canConvert<QDBusObjectPath>() ? handle.value<QDBusObjectPath>().path() : handle.toString();
    if (m_session.isEmpty())
        co_return QStringLiteral("The desktop portal made no session");
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> GlobalShortcutsPortal::listShortcuts(QList<Shortcut> *shortcuts)
{
    if (!hasSession())
        co_return QStringLiteral("No global shortcuts session");
    QVariantMap results;
    // ListShortcuts takes the session handle and an empty options map.
    const QVariantList arguments{QVariant::fromValue(QDBusObjectPath(m_session)), QVariantMap()};
    const std::optional<QString> failure = co_await request(QStringLiteral("ListShortcuts"), arguments, &results);
    if (!failure && shortcuts)
        *shortcuts = fromEntries(results.value(QStringLiteral("shortcuts")));
    co_return failure;
}

QCoro::Task<std::optional<QString>> GlobalShortcutsPortal::bindShortcuts(QList<Shortcut> wanted, QList<Shortcut> *bound)
{
    if (!hasSession())
        co_return QStringLiteral("No global shortcuts session");
    QList<PortalEntry> entries;
    for (const Shortcut &shortcut : std::as_const(wanted)) {
        // description is always sent, but preferred_trigger only when one was asked for, so an
        // empty trigger never reaches the portal.
        QVariantMap properties{{QStringLiteral("description"), shortcut.description}};
        if (!shortcut.preferredTrigger.isEmpty())
            properties.insert(QStringLiteral("preferred_trigger"), shortcut.preferredTrigger);
        entries.append({shortcut.id, properties});
    }
    QVariantMap results;
    // BindShortcuts takes the session handle, the shortcut array, an empty parent window
    // identifier and empty options.
    const QVariantList arguments{QVariant::fromValue(QDBusObjectPath(m_session)), QVariant::fromValue(entries), QString(),
                                 QVariantMap()};
    const std::optional<QString> failure = co_await request(QStringLiteral("BindShortcuts"), arguments, &results);
    // bound gets what the portal reported: triggerDescription tells which shortcuts received keys,
    // and preferredTrigger stays empty.
    if (!failure && bound)
        *bound = fromEntries(results.value(QStringLiteral("shortcuts")));
    co_return failure;
}

bool GlobalShortcutsPortal::configureShortcuts()
{
    if (!canConfigure() || !hasSession())
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, interfaceName, QStringLiteral("ConfigureShortcuts"));
    call.setArguments({QVariant::fromValue(QDBusObjectPath(m_session)), QString(), QVariantMap()});
    // send() only queues the message, so true means it was sent, not that the desktop opened its
    // settings.
    return m_bus.send(call);
}

void GlobalShortcutsPortal::onActivated(const QDBusMessage &message)
{
    const QVariantList arguments = message.arguments();
    // Signals for other sessions are dropped. The isEmpty check stops a signal whose path reads
    // empty from matching when no session exists.
    if (arguments.size() < 2 || arguments.at(0).value<QDBusObjectPath>().path() != m_session || m_session.isEmpty())
        return;
    emit activated(arguments.at(1).toString());
}

void GlobalShortcutsPortal::onShortcutsChanged(const QDBusMessage &message)
{
    const QVariantList arguments = message.arguments();
    if (arguments.size() < 2 || arguments.at(0).value<QDBusObjectPath>().path() != m_session || m_session.isEmpty())
        return;
    // The second argument is the new shortcut list, decoded the same way as method replies.
    emit shortcutsChanged(fromEntries(arguments.at(1)));
}

} // namespace glimra

