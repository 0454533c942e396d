#pragma once

#include <QMutex>

#include "app/Services.h"
#include "shortcuts/CaptureShortcutBindings.h"

namespace glimra {

class DefaultsStore;

// Compact JSON in member order selectedArea, fullScreen, window.
QByteArray encodeBindings(const CaptureShortcutBindings &bindings);
// None when the text is not the document above (any member order, unknown members ignored).
std::optional<CaptureShortcutBindings> decodeBindings(const QByteArray &json);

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
