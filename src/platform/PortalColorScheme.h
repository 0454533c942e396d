#pragma once

#include <QCoroTask>
#include <QDBusConnection>
#include <QDBusVariant>
#include <QObject>

namespace glimra {

// The desktop's light or dark preference, as the desktop portal's Settings interface tells it
// ("org.freedesktop.appearance" / "color-scheme"): read once, then followed through
// SettingChanged. The read is asynchronous so a portal that hangs never holds up a window.
class PortalColorScheme : public QObject
{
    Q_OBJECT

public:
    // unknown: no portal answered (yet), or it answered something unexpected.
    enum class Scheme { unknown, noPreference, dark, light };

    explicit PortalColorScheme(QDBusConnection bus = QDBusConnection::sessionBus(), QObject *parent = nullptr);

    Scheme scheme() const { return m_scheme; }

    // The portal's number (0 no preference, 1 dark, 2 light) inside however many variants
    // wrap it; older portals answer Read with a variant inside a variant.
    static Scheme schemeFromValue(const QVariant &value);

signals:
    void schemeChanged();

private slots:
    void onSettingChanged(const QString &nameSpace, const QString &key, const QDBusVariant &value);

private:
    QCoro::Task<> read(QDBusConnection bus);
    void setScheme(Scheme scheme);

    Scheme m_scheme = Scheme::unknown;
    bool m_heardChange = false;
};

} // namespace glimra
