#pragma once

#include <QMutex>

#include "core/Services.h"
#include "shortcuts/ShortcutBindingsJson.h"

namespace glimra {

class DefaultsStore;

// Keeps the bindings as JSON bytes in the defaults store; reads them anew on every load.
class UserDefaultsShortcutBindingsStore : public ShortcutBindingsStore
{
public:
    static inline const QString defaultStorageKey = QStringLiteral("com.glimra.shortcutBindings");

    UserDefaultsShortcutBindingsStore(DefaultsStore &defaults, QString storageKey = defaultStorageKey);

    // Stored bindings, or the defaults when none are stored or they do not decode.
    QCoro::Task<CaptureShortcutBindings> loadBindings() override;
    QCoro::Task<> saveBindings(CaptureShortcutBindings bindings) override;

private:
    DefaultsStore &m_defaults;
    const QString m_storageKey;
    mutable QMutex m_mutex;
};

} // namespace glimra
