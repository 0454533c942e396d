/*
 * Tracks the desktop's colour scheme through the portal's Settings interface. The constructor
 * subscribes to SettingChanged first, then starts an asynchronous Read that it does not wait for.
 * Both paths decode the value with schemeFromValue and pass it to setScheme, which emits
 * schemeChanged only when the scheme changes. m_heardChange lets a change signal win over a Read
 * answer that arrives after it.
 */
#include "platform/PortalColorScheme.h"

#include <QCoroDBus>
#include <QDBusMessage>
#include <QPointer>

#include "platform/PortalRegistry.h"

namespace glimra {

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kNamespace = QStringLiteral("org.freedesktop.appearance");
const QString kKey = QStringLiteral("color-scheme");

} // namespace

PortalColorScheme::PortalColorScheme(QDBusConnection bus, QObject *parent) : QObject(parent)
{
    bus.connect(kService, kPath, kInterface, QStringLiteral("SettingChanged"), this,
                SLOT(onSettingChanged(QString, QString, QDBusVariant)));

    // Not awaited: the read finishes later on its own.
    read(std::move(bus));
}

QCoro::Task<> PortalColorScheme::read(QDBusConnection bus)
{
    // The object may be destroyed while the task is suspended. self then turns null, and the task
    // stops before touching members.
    const QPointer<PortalColorScheme> self(this);
    // A portal fixes the app ID at the first call: the registration goes first.
    co_await PortalRegistry::registerOnce(bus, PortalRegistry::glimraAppId);
    if (!self)
        co_return;
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Read"));
    call.setArguments({kNamespace, kKey});
    const QDBusMessage reply = co_await bus.asyncCall(call);
    // A SettingChanged that came first is newer than this answer.
    if (self && !m_heardChange && reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
        setScheme(schemeFromValue(reply.arguments().constFirst()));
}

PortalColorScheme::Scheme PortalColorScheme::schemeFromValue(const QVariant &value)
{
    QVariant inner = value;
    // Unwraps any depth. For example, a Read answer of variant(variant(uint 1)) gives 1, hence
    // dark, and a non-uint such as a string gives unknown.
    while (inner.userType() == qMetaTypeId<QDBusVariant>())
        inner = inner.value<QDBusVariant>().variant();
    if (inner.userType() != QMetaType::UInt)
        return Scheme::unknown;
    switch (inner.toUInt()) {
    case 0:
        return Scheme::noPreference;
    case 1:
        return Scheme::dark;
    case 2:
        return Scheme::light;
    default:
        return Scheme::unknown;
    }
}

void PortalColorScheme::onSettingChanged(const QString &nameSpace, const QString &key, const QDBusVariant &value)
{
    if (nameSpace != kNamespace || key != kKey)
        return;
    m_heardChange = true;
    setScheme(schemeFromValue(value.variant()));
}

void PortalColorScheme::setScheme(Scheme scheme)
{
    if (scheme == m_scheme)
        return;
    m_scheme = scheme;
    emit schemeChanged();
}

} // namespace glimra
