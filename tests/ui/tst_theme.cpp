/*
 * Tests Theme: parsing hex colours, choosing dark or light from a portal colour scheme and the
 * palette, and how rendered QML windows follow both. FakeSettingsPortal claims the desktop
 * portal's name on its own session-bus connection, so PortalColorScheme and Theme read the scheme
 * from it, and change() pushes a new scheme through SettingChanged. The rendering slots show a QML
 * window through showWindow, sample pixels with pixel, and wait with QTRY until the colours
 * settle. The whole test needs xcb and a session bus, and cleanup resets the application palette
 * after each slot.
 */
#include <QDBusConnection>
#include <QDir>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QPalette>
#include <QProcess>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include "support/QuickTestSupport.h"
#include "ui/Theme.h"

using namespace glimra;

namespace {

// The desktop portal's Settings interface as a desktop would serve it, on its own connection to
// the test bus; it answers Read with a variant inside a variant, as portals before 1.15 did.
class FakeSettingsPortal : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

public:
    // The object is exported before the well-known name is claimed. registered() reports whether
    // the claim succeeded, which fails if another owner already holds the name.
    explicit FakeSettingsPortal(QVariant answer) : m_answer(std::move(answer))
    {
        m_bus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), this,
                             QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals);
        m_registered = m_bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"));
    }
    // The name is released and the private connection closed, so the portal created by the next
    // slot can claim the name again.
    ~FakeSettingsPortal() override
    {
        m_bus.unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
        m_bus.unregisterObject(QStringLiteral("/org/freedesktop/portal/desktop"));
        QDBusConnection::disconnectFromBus(m_bus.name());
    }

    bool registered() const { return m_registered; }

    // The stored answer changes first, so a Read after the signal returns the new scheme. The
    // signal carries a single-level variant, unlike Read.
    void change(uint scheme)
    {
        m_answer = scheme;
        emit SettingChanged(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"),
                            QDBusVariant(scheme));
    }

public slots:
    // Any namespace or key other than the appearance colour scheme gets an empty string. The
    // scheme itself comes back wrapped twice.
    QDBusVariant Read(const QString &nameSpace, const QString &key)
    {
        if (nameSpace != QLatin1String("org.freedesktop.appearance") || key != QLatin1String("color-scheme"))
            return QDBusVariant(QString());
        return QDBusVariant(QVariant::fromValue(QDBusVariant(m_answer)));
    }

signals:
    void SettingChanged(const QString &nameSpace, const QString &key, const QDBusVariant &value);

private:
    // Declared before m_answer and m_registered, so the connection exists when the constructor
    // body registers on it.
    QDBusConnection m_bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-portal"));
    QVariant m_answer;
    bool m_registered = false;
};

// Only the Window role is set, and the rest is default, so any dark-or-light decision from the
// palette rests on this colour alone.
QPalette paletteWithWindow(const QColor &window)
{
    QPalette palette;
    palette.setColor(QPalette::Window, window);
    return palette;
}

const QColor darkWindow(0x30, 0x30, 0x30);
const QColor lightWindow(0xef, 0xef, 0xef);

} // namespace

class ThemeTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void parseHexColor_data();
    void parseHexColor();
    void portalAnswer_data();
    void portalAnswer();
    void appearance_data();
    void appearance();
    void followsThePortalWhileAWindowIsOpen();
    void followsThePaletteWithoutAPortal();
    void pressedLook_data();
    void pressedLook();

private:
    std::unique_ptr<QQuickWindow> showWindow(QQmlEngine &engine);
    static QColor pixel(QQuickWindow *window, QPoint at);
};

void ThemeTest::initTestCase()
{
    // A skip in initTestCase skips every slot, because the pixel and pointer tests need X.
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("needs an X server");
    QVERIFY2(QDBusConnection::sessionBus().isConnected(), "needs a session bus");
}

void ThemeTest::cleanup()
{
    // Resets the palette, so a dark palette set by one slot does not carry into the next.
    QGuiApplication::setPalette(QPalette());
}

void ThemeTest::parseHexColor_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QColor>("colour");
    QTest::newRow("bare") << "0058bc" << QColor(0x00, 0x58, 0xbc);
    QTest::newRow("number sign") << "#0058bc" << QColor(0x00, 0x58, 0xbc);
    QTest::newRow("spaces around") << "  0058bc \n" << QColor(0x00, 0x58, 0xbc);
    QTest::newRow("0x prefix") << "0x0058BC" << QColor(0x00, 0x58, 0xbc);
    // A text with no leading hex digit parses to black.
    QTest::newRow("no hex digit") << "zz" << QColor(0, 0, 0);
    QTest::newRow("empty") << "" << QColor(0, 0, 0);
    // The scan stops at "g", so only "ff" is read, giving 0x0000ff, which is blue.
    QTest::newRow("stops at a non-hex character") << "ffg000" << QColor(0, 0, 0xff);
    // Only the low 24 bits are kept: 0x120058bc becomes 0x0058bc.
    QTest::newRow("only the low 24 bits") << "120058bc" << QColor(0x00, 0x58, 0xbc);
    QTest::newRow("inner space stops the scan") << "ab cdef" << QColor(0, 0, 0xab);
    // Seventeen hex digits exceed the range and give white instead of wrapping.
    QTest::newRow("overflow saturates") << "123456789abcdef01" << QColor(0xff, 0xff, 0xff);
}

void ThemeTest::parseHexColor()
{
    QFETCH(QString, text);
    QFETCH(QColor, colour);
    const QColor parsed = Theme::parseHexColor(text);
    // Names are compared instead of colours, so only the RGB value counts. The parsed colour must
    // also be opaque and of the Rgb spec.
    QCOMPARE(parsed.name(), colour.name());
    QCOMPARE(parsed.alphaF(), 1.0f);
    QCOMPARE(parsed.spec(), QColor::Rgb);
}

void ThemeTest::portalAnswer_data()
{
    QTest::addColumn<QVariant>("answer");
    QTest::addColumn<PortalColorScheme::Scheme>("scheme");
    QTest::newRow("no preference") << QVariant(0u) << PortalColorScheme::Scheme::noPreference;
    QTest::newRow("dark") << QVariant(1u) << PortalColorScheme::Scheme::dark;
    QTest::newRow("light") << QVariant(2u) << PortalColorScheme::Scheme::light;
}

void ThemeTest::portalAnswer()
{
    QFETCH(QVariant, answer);
    QFETCH(PortalColorScheme::Scheme, scheme);
    FakeSettingsPortal portal(answer);
    QVERIFY(portal.registered());
    PortalColorScheme watcher;
    // QTRY polls, so a scheme that arrives after the watcher is built still passes within the
    // timeout.
    QTRY_COMPARE(watcher.scheme(), scheme);
}

void ThemeTest::appearance_data()
{
    QTest::addColumn<PortalColorScheme::Scheme>("scheme");
    QTest::addColumn<QColor>("window");
    QTest::addColumn<bool>("dark");
    using S = PortalColorScheme::Scheme;
    // A dark or light scheme from the portal wins over the palette. With no preference or no
    // portal, the palette decides.
    QTest::newRow("portal dark over a light palette") << S::dark << lightWindow << true;
    QTest::newRow("portal light over a dark palette") << S::light << darkWindow << false;
    QTest::newRow("no preference, dark palette") << S::noPreference << darkWindow << true;
    QTest::newRow("no preference, light palette") << S::noPreference << lightWindow << false;
    QTest::newRow("no portal, dark palette") << S::unknown << darkWindow << true;
    QTest::newRow("no portal, light palette") << S::unknown << lightWindow << false;
    // A grey of 128 on each channel counts as light.
    QTest::newRow("no portal, mid grey") << S::unknown << QColor(128, 128, 128) << false;
}

void ThemeTest::appearance()
{
    QFETCH(PortalColorScheme::Scheme, scheme);
    QFETCH(QColor, window);
    QFETCH(bool, dark);
    QCOMPARE(Theme::appearanceIsDark(scheme, paletteWithWindow(window)), dark);
}

std::unique_ptr<QQuickWindow> ThemeTest::showWindow(QQmlEngine &engine)
{
    // The icon names are the resource file names without ".svg". They feed the Repeater's required
    // icons property, so every icon is drawn.
    QStringList icons = QDir(QStringLiteral(":/Glimra/ui/icons")).entryList();
    icons.replaceInStrings(QStringLiteral(".svg"), QString());
    return test::showQml(engine, R"(
        import QtQuick
        import Glimra
        Window {
            required property list<string> icons
            width: 480; height: 420
            color: Theme.background
            Row {
                x: 10; y: 10; spacing: 8
                PrimaryButtonStyle { objectName: "primary"; text: "Continue" }
                GhostButtonStyle { objectName: "ghost"; text: "Skip Setup" }
                OutlinedButtonStyle { text: "Choose Folder" }
            }
            OnboardingStepHeader {
                y: 60; width: parent.width
                iconSystemName: "command"
                title: "Global Shortcuts"
                subtitle: "Click a shortcut field and press your preferred key combination."
                subtitleMaxWidth: 360
            }
            Flow {
                // Every icon of the program, for the screenshots.
                x: 10; y: 260; width: parent.width - 20; spacing: 12
                Repeater {
                    model: icons
                    SymbolIcon { required property string modelData; symbol: modelData; size: 24; color: Theme.textPrimary }
                }
            }
        }
    )", {{QStringLiteral("icons"), icons}});
}

QColor ThemeTest::pixel(QQuickWindow *window, QPoint at)
{
    // Grabs the rendered frame, so the colour is what the scene graph actually drew.
    return window->grabWindow().pixelColor(at);
}

void ThemeTest::followsThePortalWhileAWindowIsOpen()
{
    // The answer starts at 2, light, while the palette set below is dark.
    FakeSettingsPortal portal(2u);
    QVERIFY(portal.registered());
    // The palette says dark, so each step below is the portal's doing.
    QGuiApplication::setPalette(paletteWithWindow(darkWindow));
    QQmlEngine engine;
    const std::unique_ptr<QQuickWindow> holder = showWindow(engine);
    QQuickWindow *window = holder.get();
    QVERIFY(window);
    auto *primary = window->findChild<QQuickItem *>(QStringLiteral("primary"));
    QVERIFY(primary);
    // The point lies 10 px from the right edge of the 480-wide window and is expected to show the
    // window's background colour.
    const QPoint corner(470, 10);
    // Four pixels in from the button's left edge, at half its height: inside the fill.
    const QPoint insideButton = primary->mapToScene(QPointF(4, primary->height() / 2)).toPoint();

    QTRY_COMPARE(pixel(window, corner).name(), QStringLiteral("#ffffff"));
    QCOMPARE(pixel(window, insideButton).name(), QStringLiteral("#0058bc"));

    test::saveScreenshot(window, QStringLiteral("theme-light.png"));

    // After each change, QTRY waits for the background to repaint; the button fill is then checked
    // once against the same frame state.
    portal.change(1);
    QTRY_COMPARE(pixel(window, corner).name(), QStringLiteral("#131313"));
    QCOMPARE(pixel(window, insideButton).name(), QStringLiteral("#adc6ff"));
    test::saveScreenshot(window, QStringLiteral("theme-dark.png"));

    portal.change(2);
    QTRY_COMPARE(pixel(window, corner).name(), QStringLiteral("#ffffff"));
    QCOMPARE(pixel(window, insideButton).name(), QStringLiteral("#0058bc"));
}

void ThemeTest::followsThePaletteWithoutAPortal()
{
    // No FakeSettingsPortal is created here, so the colours are expected to follow the palette
    // alone.
    QGuiApplication::setPalette(paletteWithWindow(lightWindow));
    QQmlEngine engine;
    const std::unique_ptr<QQuickWindow> holder = showWindow(engine);
    QQuickWindow *window = holder.get();
    QVERIFY(window);
    const QPoint corner(470, 10);
    QTRY_COMPARE(pixel(window, corner).name(), QStringLiteral("#ffffff"));

    QGuiApplication::setPalette(paletteWithWindow(darkWindow));
    QTRY_COMPARE(pixel(window, corner).name(), QStringLiteral("#131313"));
    QGuiApplication::setPalette(paletteWithWindow(lightWindow));
    QTRY_COMPARE(pixel(window, corner).name(), QStringLiteral("#ffffff"));
}

void ThemeTest::pressedLook_data()
{
    QTest::addColumn<QString>("button");
    // The pressed primary colour is 0x0058bc at 85 % over white: red 0 × 0.85 + 255 × 0.15 = 38.25
    // ≈ 0x26, green 88 × 0.85 + 38.25 = 113.05 ≈ 0x71, blue 188 × 0.85 + 38.25 = 198.05 ≈ 0xc6.
    QTest::addColumn<QColor>("atRest");
    QTest::addColumn<QColor>("pressed");
    // Over the white background: the primary button at 85 % opacity, the ghost's 5 % black wash.
    QTest::newRow("primary") << "primary" << QColor(0x00, 0x58, 0xbc) << QColor(0x26, 0x71, 0xc6);
    // A 5 % black wash over white gives 255 × 0.95 = 242.25 ≈ 0xf2 on each channel.
    QTest::newRow("ghost") << "ghost" << QColor(0xff, 0xff, 0xff) << QColor(0xf2, 0xf2, 0xf2);
}

void ThemeTest::pressedLook()
{
    QFETCH(QString, button);
    QFETCH(QColor, atRest);
    QFETCH(QColor, pressed);
    QGuiApplication::setPalette(paletteWithWindow(lightWindow));
    QQmlEngine engine;
    const std::unique_ptr<QQuickWindow> holder = showWindow(engine);
    QQuickWindow *window = holder.get();
    QVERIFY(window);
    QQuickItem *item = test::findByName(window->contentItem(), button);
    QVERIFY(item);
    // Inside the fill, clear of the label.
    const QPoint inside = item->mapToScene(QPointF(3, 3)).toPoint();
    // xdotool works in screen coordinates, so the press point is the button centre mapped to
    // global, while the sample point stays in scene coordinates for grabWindow.
    const QPoint global = item->mapToGlobal(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    // A tolerance of 2 per channel absorbs rounding, such as 38.25 being drawn as 0x26 or 0x27.
    auto near = [](const QColor &a, const QColor &b) {
        return qAbs(a.red() - b.red()) <= 2 && qAbs(a.green() - b.green()) <= 2 && qAbs(a.blue() - b.blue()) <= 2;
    };
    QTRY_VERIFY2(near(pixel(window, inside), atRest), qPrintable(pixel(window, inside).name()));
    // The pointer moves and presses in one xdotool call. Each look is then awaited with QTRY,
    // because the press reaches the window asynchronously.
    QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(global.x()),
                                                  QString::number(global.y()), QStringLiteral("mousedown"), QStringLiteral("1")});
    QTRY_VERIFY2(near(pixel(window, inside), pressed), qPrintable(pixel(window, inside).name()));
    // Releasing the button must return the fill to its resting colour.
    QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("mouseup"), QStringLiteral("1")});
    QTRY_VERIFY2(near(pixel(window, inside), atRest), qPrintable(pixel(window, inside).name()));
}

QTEST_MAIN(ThemeTest)
#include "tst_theme.moc"
