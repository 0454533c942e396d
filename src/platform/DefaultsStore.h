#pragma once

#include <QByteArray>
#include <QMutex>
#include <QString>

#include <memory>
#include <optional>

class QSettings;

namespace glimra {

// Per-user key-value store of small settings, kept in the XDG config folder.
// Safe to use from any thread.
class DefaultsStore
{
public:
    // The store at defaultFilePath().
    DefaultsStore();
    explicit DefaultsStore(const QString &filePath);
    ~DefaultsStore();

    DefaultsStore(const DefaultsStore &) = delete;
    DefaultsStore &operator=(const DefaultsStore &) = delete;

    // $XDG_CONFIG_HOME/Glimra/Glimra.conf
    static QString defaultFilePath();

    QString filePath() const;

    // Each read gives none when the key is absent or holds a value of another type.
    std::optional<bool> boolValue(const QString &key) const;
    std::optional<QString> stringValue(const QString &key) const;
    std::optional<QByteArray> dataValue(const QString &key) const;

    void setBool(const QString &key, bool value);
    void setString(const QString &key, const QString &value);
    void setData(const QString &key, const QByteArray &value);
    void remove(const QString &key);
    bool contains(const QString &key) const;

private:
    mutable QMutex m_mutex;
    std::unique_ptr<QSettings> m_settings;
};

} // namespace glimra
