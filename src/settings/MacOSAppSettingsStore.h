#pragma once

#include "core/Services.h"

namespace glimra {

class DefaultsStore;

// Launch at login as an XDG autostart entry for the installed program.
class MacOSAppSettingsStore : public AppSettingsStore
{
public:
    static inline const QString launchAtLoginKey = QStringLiteral("com.glimra.settings.launchAtLogin");

    // $XDG_CONFIG_HOME/autostart/com.glimra.app.desktop
    static QString defaultEntryPath();

    MacOSAppSettingsStore(DefaultsStore &defaults, QString programPath, QString entryPath = defaultEntryPath());

    // The entry exists and is not hidden.
    QCoro::Task<bool> isLaunchAtLoginEnabled() override;
    // Failures are logged only; the defaults key holds the request either way.
    QCoro::Task<> setLaunchAtLogin(bool enabled) override;

    // The desktop entry text that starts programPath.
    static QByteArray desktopEntry(const QString &programPath);

private:
    DefaultsStore &m_defaults;
    QString m_programPath;
    QString m_entryPath;
};

} // namespace glimra
