/*
 * Resolves the shared palette's colours from the current appearance. The portal's scheme signal
 * and the application's palette changes both run updateAppearance, which recomputes the appearance
 * and emits appearanceChanged only when it flips. Each colour getter then parses the entry's hex
 * text for that appearance on every read.
 */
#include "ui/Theme.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPalette>

#include <limits>

namespace glimra {

namespace {

// Value 0–15 of one hex digit in either case; -1 ends the scan in parseHexColor.
int hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

} // namespace

Theme::Theme(QObject *parent) : QObject(parent)
{
    connect(&m_portal, &PortalColorScheme::schemeChanged, this, &Theme::updateAppearance);
    // The palette decides whenever the portal does not, so its changes count too.
    qGuiApp->installEventFilter(this);
    // Set directly, without a signal, since nothing can be bound to the object yet.
    m_dark = appearanceIsDark(m_portal.scheme(), QGuiApplication::palette());
}

bool Theme::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == qGuiApp && event->type() == QEvent::ApplicationPaletteChange)
        updateAppearance();
    // The base returns false, so the palette change still goes on to the application.
    return QObject::eventFilter(watched, event);
}

void Theme::updateAppearance()
{
    const bool dark = appearanceIsDark(m_portal.scheme(), QGuiApplication::palette());
    // A palette change that leaves the darkness as it was emits nothing, so views do not re-read
    // every colour.
    if (dark == m_dark)
        return;
    m_dark = dark;
    emit appearanceChanged();
}

bool Theme::appearanceIsDark(PortalColorScheme::Scheme scheme, const QPalette &palette)
{
    switch (scheme) {
    case PortalColorScheme::Scheme::dark:
        return true;
    case PortalColorScheme::Scheme::light:
        return false;
    case PortalColorScheme::Scheme::noPreference:
    case PortalColorScheme::Scheme::unknown:
        break;
    }
    // Window #131313 has lightness 19 and counts as dark; #f7f7f7 has 247 and counts as light.
    return palette.color(QPalette::Window).lightness() < 128;
}

QColor Theme::dynamicColor(const Entry &entry) const
{
    return parseHexColor(QString::fromLatin1(m_dark ? entry.dark : entry.light));
}

QColor Theme::parseHexColor(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    // Leading and trailing marks go, e.g. "#1b1b1c" becomes "1b1b1c".
    while (begin < end && !text.at(begin).isLetterOrNumber())
        ++begin;
    while (end > begin && !text.at(end - 1).isLetterOrNumber())
        --end;
    const QStringView rest = QStringView(text).mid(begin, end - begin);

    qsizetype i = 0;
    while (i < rest.size() && rest.at(i).isSpace())
        ++i;
    if (rest.mid(i, 2).compare(u"0x", Qt::CaseInsensitive) == 0)
        i += 2;
    quint64 value = 0;
    for (; i < rest.size(); ++i) {
        const int digit = hexDigit(rest.at(i));
        if (digit < 0)
            break;
        // An overflowing scan saturates, as the system scanner does.
        value = value > (std::numeric_limits<quint64>::max() >> 4) ? std::numeric_limits<quint64>::max()
                                                                     : (value << 4) | quint64(digit);
    }
    // "adc6ff" gives 0xadc6ff: red 173, green 198, blue 255. More than six digits keep only the
    // last six, so "ff0058bc" is 0, 88, 188; a saturated scan is white.
    return QColor(int((value >> 16) & 0xff), int((value >> 8) & 0xff), int(value & 0xff));
}

} // namespace glimra
