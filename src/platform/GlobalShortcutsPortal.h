#pragma once

#include <QCoroTask>
#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QString>

#include <optional>

namespace glimra {

// The desktop portal's global shortcuts (org.freedesktop.portal.GlobalShortcuts): a session whose
// shortcuts the desktop binds to keys it chooses, and tells when they are pressed. Version 1 has
// sessions, binding, listing and the signals; version 2 adds ConfigureShortcuts. Nothing is
// called that the version read at probe() lacks. Main thread.
class GlobalShortcutsPortal : public QObject
{
    Q_OBJECT

public:
    static inline const QString interfaceName = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");

    struct Shortcut
    {
        QString id;
        QString description;
        // Asked for: the portal's key syntax ("CTRL+SHIFT+4"); empty: none.
        QString preferredTrigger;
        // Answered: the key as the desktop describes it; empty: not bound.
        QString triggerDescription;

        friend bool operator==(const Shortcut &, const Shortcut &) = default;
    };

    explicit GlobalShortcutsPortal(QDBusConnection bus = QDBusConnection::sessionBus(), QObject *parent = nullptr);
    ~GlobalShortcutsPortal() override;

    // The interface's version, 0 when no portal offers it.
    QCoro::Task<uint> probe();
    uint version() const { return m_version; }
    bool canConfigure() const { return m_version >= 2; }

    // Each returns the failure's reason (the desktop refused, the portal went away), or none.
    QCoro::Task<std::optional<QString>> createSession();
    // What earlier sessions of this program bound.
    QCoro::Task<std::optional<QString>> listShortcuts(QList<Shortcut> *shortcuts);
    QCoro::Task<std::optional<QString>> bindShortcuts(QList<Shortcut> wanted, QList<Shortcut> *bound);
    // Version 2: the desktop's own settings for this program's shortcuts. False when the version
    // lacks it or the call failed.
    bool configureShortcuts();
    bool hasSession() const { return !m_session.isEmpty(); }

signals:
    void activated(const QString &id);
    void shortcutsChanged(const QList<glimra::GlobalShortcutsPortal::Shortcut> &shortcuts);
    // The portal left the bus: the session is gone with it.
    void gone();

private slots:
    void onActivated(const QDBusMessage &message);
    void onShortcutsChanged(const QDBusMessage &message);

private:
    // A call whose answer comes as the Response of a request: the results, or the reason.
    QCoro::Task<std::optional<QString>> request(QString method, QVariantList arguments, QVariantMap *results);

    QDBusConnection m_bus;
    uint m_version = 0;
    QString m_session;
};

} // namespace glimra

Q_DECLARE_METATYPE(glimra::GlobalShortcutsPortal::Shortcut)
