/*
 * Binds the capture shortcuts through the desktop's GlobalShortcuts portal. registerShortcuts
 * probes the portal, opens a session, reads the shortcuts bound before, and then asks for the
 * three ids, with triggers translated from the stored key positions into the portal's key syntax.
 * The desktop decides the actual keys, so the triggers it reports (listed, bound or changed later)
 * are merged into m_triggers and announced with changedNotification. An activation becomes the
 * same hot key id and notification the MacOS service posts, so capture handling is shared.
 */
#include "shortcuts/PortalShortcutService.h"

#include <array>
#include <utility>

#include "core/Logging.h"
#include "platform/NotificationHub.h"
#include "shortcuts/MacOSShortcutService.h"

namespace glimra {

namespace {

// Key names that differ in the portal's syntax (xkb key names).
constexpr std::array<std::pair<const char *, const char *>, 23> kKeysymNames{{
    {"=", "equal"}, {"-", "minus"}, {"]", "bracketright"}, {"[", "bracketleft"}, {"'", "apostrophe"},
    {";", "semicolon"}, {"\\", "backslash"}, {",", "comma"}, {"/", "slash"}, {".", "period"}, {"`", "grave"},
    {"*", "KP_Multiply"}, {"+", "KP_Add"}, {"Home", "Home"}, {"End", "End"}, {"PgUp", "Prior"}, {"PgDn", "Next"},
    {"\u2190", "Left"}, {"\u2192", "Right"}, {"\u2193", "Down"}, {"\u2191", "Up"}, {"Print", "Print"},
    {"\u2326", "Delete"},
}};

// Letters are lowercased ("A" becomes "a"), digits and function keys are kept, and every other
// name is looked up in kKeysymNames.
QString keysymName(const QString &keyName)
{
    if (keyName.size() == 1 && keyName.at(0).isLetter())
        return keyName.toLower();
    if (keyName.size() == 1 && keyName.at(0).isDigit())
        return keyName;
    // "F5" passes because "5" parses to 5. A name like "Fn" parses to 0 and falls through to the
    // table.
    if (keyName.size() >= 2 && keyName.startsWith(u'F') && keyName.mid(1).toInt() > 0)
        return keyName;
    for (const auto &[name, keysym] : kKeysymNames) {
        if (keyName == QString::fromUtf8(name))
            return QString::fromLatin1(keysym);
    }
    // An empty result means the portal has no name for the key, and portalTrigger then gives up.
    return {};
}

// The portal shows the same label as the settings page.
QString description(CaptureMode mode)
{
    return shortcutLabel(mode);
}

} // namespace

// The modifiers are always emitted in the order CTRL, ALT, SHIFT, LOGO, whatever the mask; for
// example controlKey|shiftKey with key "4" gives "CTRL+SHIFT+4". cmdKey maps to LOGO.
QString portalTrigger(const KeyboardShortcut &shortcut)
{
    const QString key = keysymName(KeyboardShortcut::keyName(shortcut.keyCode));
    // No trigger is built from the modifiers alone.
    if (key.isEmpty())
        return {};
    QStringList parts;
    if (shortcut.carbonModifiers & KeyboardShortcut::controlKey)
        parts.append(QStringLiteral("CTRL"));
    if (shortcut.carbonModifiers & KeyboardShortcut::optionKey)
        parts.append(QStringLiteral("ALT"));
    if (shortcut.carbonModifiers & KeyboardShortcut::shiftKey)
        parts.append(QStringLiteral("SHIFT"));
    if (shortcut.carbonModifiers & KeyboardShortcut::cmdKey)
        parts.append(QStringLiteral("LOGO"));
    parts.append(key);
    return parts.join(u'+');
}

// fullScreen breaks out to the shared return, so a value outside the enum also gets
// "capture-full".
QString portalShortcutId(CaptureMode mode)
{
    switch (mode) {
    case CaptureMode::selectedArea:
        return QStringLiteral("capture-area");
    case CaptureMode::window:
        return QStringLiteral("capture-window");
    case CaptureMode::fullScreen:
        break;
    }
    return QStringLiteral("capture-full");
}

// This is the inverse of portalShortcutId, found by searching; any other id gives none.
std::optional<CaptureMode> modeFromPortalShortcutId(const QString &id)
{
    for (const CaptureMode mode : allCaptureModes()) {
        if (portalShortcutId(mode) == id)
            return mode;
    }
    return std::nullopt;
}

PortalShortcutService::PortalShortcutService(std::shared_ptr<ShortcutBindingsStore> bindingsStore,
                                             std::shared_ptr<GlobalShortcutsPortal> portal)
    : m_bindingsStore(std::move(bindingsStore)), m_portal(std::move(portal))
{
    // Without a portal nothing is connected, and registerShortcuts later logs the fallback advice.
    if (!m_portal)
        return;
    connect(m_portal.get(), &GlobalShortcutsPortal::activated, this, &PortalShortcutService::onActivated);
    connect(m_portal.get(), &GlobalShortcutsPortal::shortcutsChanged, this, [this](const auto &shortcuts) {
        qCInfo(lcShortcut, "The desktop changed the global shortcuts");
        takeTriggers(shortcuts);
    });
    // The triggers and m_bound are cleared, and the settings are told to read the now empty
    // triggers.
    connect(m_portal.get(), &GlobalShortcutsPortal::gone, this, [this] {
        qCWarning(lcShortcut, "The desktop portal went away: its global shortcuts are gone until Glimra starts again");
        m_bound = false;
        m_triggers.clear();
        NotificationHub::shared().post(changedNotification, std::nullopt);
    });
}

QCoro::Task<> PortalShortcutService::registerShortcuts()
{
    // Once the bind succeeds, repeat calls do nothing.
    if (m_bound)
        co_return;
    // A missing portal and version 0 are treated alike, as no GlobalShortcuts.
    const uint version = m_portal ? co_await m_portal->probe() : 0;
    if (version == 0) {
        qCInfo(lcShortcut, "Global hotkeys are not available in a Wayland session; bind \"glimra --capture area\", "
                           "\"--capture full\" and \"--capture window\" in the desktop's keyboard settings");
        co_return;
    }
    if (const std::optional<QString> failure = co_await m_portal->createSession()) {
        qCCritical(lcShortcut, "Global shortcuts session refused by the desktop portal: %s", qUtf8Printable(*failure));
        co_return;
    }
    QList<GlobalShortcutsPortal::Shortcut> earlier;
    // A failed listing only warns; binding goes on with an empty list.
    if (const std::optional<QString> failure = co_await m_portal->listShortcuts(&earlier))
        qCWarning(lcShortcut, "The desktop portal did not list the shortcuts bound before: %s", qUtf8Printable(*failure));
    // This posts changedNotification even when the list is empty.
    takeTriggers(earlier);

    // Without a store the defaults are requested.
    const CaptureShortcutBindings bindings =
        m_bindingsStore ? co_await m_bindingsStore->loadBindings() : CaptureShortcutBindings::defaults();
    QList<GlobalShortcutsPortal::Shortcut> wanted;
    for (const CaptureMode mode : {CaptureMode::selectedArea, CaptureMode::fullScreen, CaptureMode::window})
        wanted.append({portalShortcutId(mode), description(mode), portalTrigger(bindings.shortcut(mode)), {}});
    QList<GlobalShortcutsPortal::Shortcut> bound;
    if (const std::optional<QString> failure = co_await m_portal->bindShortcuts(wanted, &bound)) {
        qCCritical(lcShortcut, "Global shortcuts not bound by the desktop portal: %s", qUtf8Printable(*failure));
        co_return;
    }
    // m_bound is set only after a successful bind, so a failed attempt can be retried by calling
    // again.
    m_bound = true;
    // The desktop's answer may differ from the keys asked for, so its triggers are the ones kept.
    takeTriggers(bound);
    qCInfo(lcShortcut, "Global shortcuts bound through the desktop portal (version %u, %d shortcuts)", version,
           int(bound.size()));
}

QCoro::Task<> PortalShortcutService::reloadBindings()
{
    // The desktop owns the keys once they are bound; the user changes them in its settings.
    co_return;
}

QCoro::Task<std::optional<QString>> PortalShortcutService::validateBindings(CaptureShortcutBindings candidate)
{
    // The probe reports every key as free, so only the checks conflictMessage makes without
    // probing apply.
    co_return conflictMessage(candidate, [](const KeyboardShortcut &) { return true; });
}

bool PortalShortcutService::configureInDesktop()
{
    return m_portal && m_portal->configureShortcuts();
}

// insert overwrites per mode; modes missing from the list keep their earlier trigger, and unknown
// ids are skipped. The notification is posted even if nothing changed.
void PortalShortcutService::takeTriggers(const QList<GlobalShortcutsPortal::Shortcut> &shortcuts)
{
    for (const GlobalShortcutsPortal::Shortcut &shortcut : shortcuts) {
        if (const std::optional<CaptureMode> mode = modeFromPortalShortcutId(shortcut.id))
            m_triggers.insert(*mode, shortcut.triggerDescription);
    }
    NotificationHub::shared().post(changedNotification, std::nullopt);
}

void PortalShortcutService::onActivated(const QString &id)
{
    // For example, "capture-window" becomes window and is posted as id 3.
    const std::optional<CaptureMode> mode = modeFromPortalShortcutId(id);
    if (!mode) {
        qCWarning(lcShortcut, "The desktop portal activated an unknown shortcut %s", qUtf8Printable(id));
        return;
    }
    // The path of the X11 hot key: the same notification, the same handling.
    NotificationHub::shared().post(MacOSShortcutService::triggeredNotification,
                                   QVariantMap{{QStringLiteral("shortcutID"), MacOSShortcutService::hotKeyId(*mode)}});
}

} // namespace glimra
