#pragma once

#include <QColor>
#include <QObject>
#include <QtQml/qqmlregistration.h>

#include "platform/PortalColorScheme.h"

class QPalette;

namespace glimra {

// The palette every window shares: nine entries, each a dark and a light sRGB value, resolved by
// the appearance in force. The appearance follows the desktop portal's colour scheme while the
// program runs; where the portal has no preference or does not answer, the lightness of the
// application palette's window colour decides. Sizes in the views are logical pixels, standing
// for the design's points.
class Theme : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool dark READ isDark NOTIFY appearanceChanged)
    Q_PROPERTY(QColor background READ background NOTIFY appearanceChanged)
    Q_PROPERTY(QColor surface READ surface NOTIFY appearanceChanged)
    Q_PROPERTY(QColor textPrimary READ textPrimary NOTIFY appearanceChanged)
    Q_PROPERTY(QColor textSecondary READ textSecondary NOTIFY appearanceChanged)
    Q_PROPERTY(QColor accent READ accent NOTIFY appearanceChanged)
    Q_PROPERTY(QColor onAccent READ onAccent NOTIFY appearanceChanged)
    Q_PROPERTY(QColor border READ border NOTIFY appearanceChanged)
    Q_PROPERTY(QColor surfaceRaised READ surfaceRaised NOTIFY appearanceChanged)
    Q_PROPERTY(QColor error READ error NOTIFY appearanceChanged)
    // Not a palette entry: the success green the design takes from the system.
    Q_PROPERTY(QColor systemGreen READ systemGreen NOTIFY appearanceChanged)

public:
    // An entry keeps both values; which one is drawn is decided when it is read.
    struct Entry
    {
        const char *dark;
        const char *light;
    };
    static constexpr Entry backgroundEntry{"131313", "ffffff"};
    static constexpr Entry surfaceEntry{"1b1b1c", "f7f7f7"};
    static constexpr Entry textPrimaryEntry{"e5e2e1", "1a1b1f"};
    static constexpr Entry textSecondaryEntry{"c1c6d7", "414755"};
    static constexpr Entry accentEntry{"adc6ff", "0058bc"};
    static constexpr Entry onAccentEntry{"002e69", "ffffff"};
    static constexpr Entry borderEntry{"414755", "c1c6d7"};
    static constexpr Entry surfaceRaisedEntry{"202020", "eeedf3"};
    static constexpr Entry errorEntry{"ffb4ab", "ba1a1a"};
    static constexpr Entry systemGreenEntry{"30d158", "1e8e3e"};

    explicit Theme(QObject *parent = nullptr);

    bool isDark() const { return m_dark; }
    QColor background() const { return dynamicColor(backgroundEntry); }
    QColor surface() const { return dynamicColor(surfaceEntry); }
    QColor textPrimary() const { return dynamicColor(textPrimaryEntry); }
    QColor textSecondary() const { return dynamicColor(textSecondaryEntry); }
    QColor accent() const { return dynamicColor(accentEntry); }
    QColor onAccent() const { return dynamicColor(onAccentEntry); }
    QColor border() const { return dynamicColor(borderEntry); }
    QColor surfaceRaised() const { return dynamicColor(surfaceRaisedEntry); }
    QColor error() const { return dynamicColor(errorEntry); }
    QColor systemGreen() const { return dynamicColor(systemGreenEntry); }

    QColor dynamicColor(const Entry &entry) const;

    // Opaque sRGB from hex text; never fails: characters other than letters and digits are
    // stripped from both ends, an optional 0x is skipped, the scan stops at the first non-hex
    // character, and the low 24 bits are red, green and blue. No digit at all is black.
    static QColor parseHexColor(const QString &text);
    // The portal's preference where it has one, else the palette's window lightness.
    static bool appearanceIsDark(PortalColorScheme::Scheme scheme, const QPalette &palette);

signals:
    void appearanceChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void updateAppearance();

    PortalColorScheme m_portal;
    bool m_dark = false;
};

} // namespace glimra
