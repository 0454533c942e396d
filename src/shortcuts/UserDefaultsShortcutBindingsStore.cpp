/*
 * Loads and saves the capture shortcut bindings as encoded bytes under one key of the defaults
 * store. Both coroutines take the mutex and finish without suspending, so a load and a save
 * through this object never overlap.
 */
#include "shortcuts/UserDefaultsShortcutBindingsStore.h"

#include "platform/DefaultsStore.h"

namespace glimra {

UserDefaultsShortcutBindingsStore::UserDefaultsShortcutBindingsStore(DefaultsStore &defaults, QString storageKey)
    : m_defaults(defaults), m_storageKey(std::move(storageKey))
{
}

QCoro::Task<CaptureShortcutBindings> UserDefaultsShortcutBindingsStore::loadBindings()
{
    QMutexLocker lock(&m_mutex);
    const std::optional<QByteArray> stored = m_defaults.dataValue(m_storageKey);
    // Bytes that fail to decode fall back to the defaults, as a missing key does; nothing is
    // written back, so they stay until the next save.
    co_return stored ? decodeBindings(*stored).value_or(CaptureShortcutBindings::defaults())
                     : CaptureShortcutBindings::defaults();
}

QCoro::Task<> UserDefaultsShortcutBindingsStore::saveBindings(CaptureShortcutBindings bindings)
{
    QMutexLocker lock(&m_mutex);
    m_defaults.setData(m_storageKey, encodeBindings(bindings));
    co_return;
}

} // namespace glimra
