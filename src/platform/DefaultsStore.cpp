/*
 * Wraps one QSettings ini file behind a mutex: every read and write locks it, and every write
 * syncs the file at once. Reads give a value only when the stored type matches the one asked for,
 * so a missing key and a key of another type look the same.
 */
#include "platform/DefaultsStore.h"

#include <QSettings>
#include <QStandardPaths>

namespace glimra {

DefaultsStore::DefaultsStore() : DefaultsStore(defaultFilePath()) {}

DefaultsStore::DefaultsStore(const QString &filePath)
    : m_settings(std::make_unique<QSettings>(filePath, QSettings::IniFormat))
{
}

DefaultsStore::~DefaultsStore() = default;

QString DefaultsStore::defaultFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
           + QStringLiteral("/Glimra/Glimra.conf");
}

QString DefaultsStore::filePath() const
{
    return m_settings->fileName();
}

std::optional<bool> DefaultsStore::boolValue(const QString &key) const
{
    QMutexLocker lock(&m_mutex);
    const QVariant value = m_settings->value(key);
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    // The ini format reads booleans back as text.
    if (value.typeId() == QMetaType::QString) {
        const QString text = value.toString();
        // Only the exact lowercase texts count; other text such as 1 or yes gives none.
        if (text == QLatin1String("true"))
            return true;
        if (text == QLatin1String("false"))
            return false;
    }
    return std::nullopt;
}

std::optional<QString> DefaultsStore::stringValue(const QString &key) const
{
    QMutexLocker lock(&m_mutex);
    const QVariant value = m_settings->value(key);
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

std::optional<QByteArray> DefaultsStore::dataValue(const QString &key) const
{
    QMutexLocker lock(&m_mutex);
    const QVariant value = m_settings->value(key);
    // QSettings' ini format stores byte arrays in a tagged form, so they read back as QByteArray.
    if (value.typeId() != QMetaType::QByteArray)
        return std::nullopt;
    return value.toByteArray();
}

void DefaultsStore::setBool(const QString &key, bool value)
{
    QMutexLocker lock(&m_mutex);
    m_settings->setValue(key, value);
    // Syncing on each write puts the value in the file before the call returns, where other stores
    // on the same file can read it.
    m_settings->sync();
}

void DefaultsStore::setString(const QString &key, const QString &value)
{
    QMutexLocker lock(&m_mutex);
    m_settings->setValue(key, value);
    m_settings->sync();
}

void DefaultsStore::setData(const QString &key, const QByteArray &value)
{
    QMutexLocker lock(&m_mutex);
    m_settings->setValue(key, value);
    m_settings->sync();
}

void DefaultsStore::remove(const QString &key)
{
    QMutexLocker lock(&m_mutex);
    // As in QSettings, removing a group key also removes the keys under it.
    m_settings->remove(key);
    m_settings->sync();
}

bool DefaultsStore::contains(const QString &key) const
{
    QMutexLocker lock(&m_mutex);
    return m_settings->contains(key);
}

} // namespace glimra
