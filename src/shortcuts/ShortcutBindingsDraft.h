#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

#include "shortcuts/CaptureShortcutBindings.h"

namespace glimra {

class PortalShortcutService;
class ShortcutBindingsStore;

// The three shortcuts being edited and the message about them. The page that validates and saves
// (settings, onboarding) owns one and reads it back; the editor views only change it.
// Main thread.
class ShortcutBindingsDraft : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the page that validates and saves the shortcuts")
    Q_PROPERTY(QString conflictMessage READ conflictMessageText NOTIFY conflictMessageChanged)
    Q_PROPERTY(bool hasConflictMessage READ hasConflictMessage NOTIFY conflictMessageChanged)
    // Where the desktop binds the keys (its portal): each capture's key as the desktop describes
    // it, in the order window, area, full screen, and whether its settings can be opened from here.
    Q_PROPERTY(bool desktopBinds READ desktopBinds NOTIFY desktopShortcutsChanged)
    Q_PROPERTY(QStringList desktopTriggers READ desktopTriggers NOTIFY desktopShortcutsChanged)
    Q_PROPERTY(QStringList desktopTriggerTitles READ desktopTriggerTitles CONSTANT)
    Q_PROPERTY(bool canConfigureInDesktop READ canConfigureInDesktop NOTIFY desktopShortcutsChanged)

public:
    // The store is where loadStored() reads from; the defaults until then.
    explicit ShortcutBindingsDraft(ShortcutBindingsStore *store = nullptr, QObject *parent = nullptr);

    CaptureShortcutBindings bindings() const { return m_bindings; }
    void setBindings(const CaptureShortcutBindings &bindings);
    void setShortcut(CaptureMode mode, const KeyboardShortcut &shortcut);

    std::optional<QString> conflictMessage() const { return m_conflictMessage; }
    void setConflictMessage(std::optional<QString> message);
    QString conflictMessageText() const { return m_conflictMessage.value_or(QString()); }
    bool hasConflictMessage() const { return m_conflictMessage.has_value(); }

    // A recorder of these bindings started or stopped recording.
    void recorderRecording(bool recording);
    bool isRecording() const { return m_recorders > 0; }

    // Replaces the bindings with the stored ones once the store answers.
    Q_INVOKABLE void loadStored();

    // The service of a desktop that binds the keys itself; none elsewhere.
    void setDesktopShortcuts(PortalShortcutService *service);
    bool desktopBinds() const;
    QStringList desktopTriggers() const;
    QStringList desktopTriggerTitles() const;
    bool canConfigureInDesktop() const;
    // "Change in System Settings": the desktop's own settings for these shortcuts.
    Q_INVOKABLE void configureInDesktop();

signals:
    void bindingsChanged();
    void conflictMessageChanged();
    // Whether any of its recorders records now.
    void recordingChanged(bool recording);
    void desktopShortcutsChanged();

private:
    ShortcutBindingsStore *m_store;
    CaptureShortcutBindings m_bindings = CaptureShortcutBindings::defaults();
    std::optional<QString> m_conflictMessage;
    int m_recorders = 0;
    QPointer<PortalShortcutService> m_desktop;
};

} // namespace glimra
