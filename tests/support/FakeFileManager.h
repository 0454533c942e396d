#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QStringList>

namespace glimra::test {

// Stands in for the desktop's file manager on the session bus while it lives.
class FakeFileManager : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public:
    FakeFileManager()
    {
        m_registered = m_bus.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), this,
                                            QDBusConnection::ExportAllSlots)
                       && m_bus.registerService(QStringLiteral("org.freedesktop.FileManager1"));
    }
    ~FakeFileManager() override
    {
        m_bus.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
        m_bus.unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
    }

    bool registered() const { return m_registered; }

    // The URIs asked to be shown, in order.
    QStringList shown;

public slots:
    void ShowItems(const QStringList &uris, const QString &) { shown += uris; }

private:
    QDBusConnection m_bus = QDBusConnection::sessionBus();
    bool m_registered = false;
};

} // namespace glimra::test
