/*
 * Exercises the capture preview panel as a real window under an X server. Each test wires a
 * presenter, a Quick-based panel host and the service over them, and asks the service for a phase
 * (preview, uploading, upload failed, success). It then checks the window's geometry, flags,
 * focus, menu, buttons and dismissal through xdotool, xprop and accessibility. The presenter owns
 * the host, so m_host is only a view of it, and its window() is null once the panel is gone. The
 * pointer is parked at (10, 10) before each test because hovering the panel holds it.
 */
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QImage>
#include <QMenu>
#include <QProcess>
#include <QQmlEngine>
#include <QQuickItem>
#include <QRasterWindow>
#include <QTemporaryDir>
#include <QTest>

#include "feedback/ClickToCopy.h"
#include "feedback/MacOSCapturePreviewService.h"
#include "feedback/QuickPreviewPanelHost.h"
#include "support/QuickTestSupport.h"
#include "support/TestSupport.h"

using namespace glimra;

// The preview as a real window under the test X server, driven with xdotool.
class PreviewPanelTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void sizeAndPlace_data();
    void sizeAndPlace();
    void keepsTheFocusElsewhere();
    void pointerHoldsTheSuccess();
    void menuItemsPerPhase();
    void retryButton();
    void screenReaderPressesItsActions();
    void notAnImageKeepsThePanel();
    void screenshotsOfEachPhase();

private:
    QString image(int width, int height);
    QQuickItem *item(const QString &name) const;
    void moveTo(const QPoint &global);
    QStringList openMenu();
    void grab(const QString &name);

    QTemporaryDir m_dir;
    QQmlEngine m_engine;
    // Shared with the service and reset after it in cleanup.
    std::shared_ptr<MacOSCapturePreviewPresenter> m_presenter;
    // Points into the host the presenter owns; not owned here.
    QuickPreviewPanelHost *m_host = nullptr;
    std::unique_ptr<MacOSCapturePreviewService> m_service;
};

void PreviewPanelTest::initTestCase()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("needs an X server");
}

void PreviewPanelTest::init()
{
    m_presenter = std::make_shared<MacOSCapturePreviewPresenter>();
    auto host = std::make_unique<QuickPreviewPanelHost>(*m_presenter, m_engine);
    m_host = host.get();
    // The host's ownership moves to the presenter, leaving m_host as a plain pointer to it.
    m_presenter->setHost(std::move(host));
    m_presenter->setFallbackDismissDelay(300);
    m_service = std::make_unique<MacOSCapturePreviewService>(m_presenter);
    moveTo(QPoint(10, 10));
}

void PreviewPanelTest::cleanup()
{
    // A menu left open holds the panel, as menuItemsPerPhase shows, so it is closed before the
    // service and presenter go.
    if (QWidget *popup = QApplication::activePopupWidget())
        popup->close();
    m_service.reset();
    m_presenter.reset();
    // Lets the events queued by the teardown, such as deferred deletions, run before the next test
    // starts.
    QTest::qWait(50);
}

QString PreviewPanelTest::image(int width, int height)
{
    QImage picture(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            picture.setPixel(x, y, qRgb(x * 255 / width, y * 255 / height, 160));
    // The name carries the size, so pictures of different sizes do not overwrite each other.
    const QString path = m_dir.filePath(QStringLiteral("capture-%1x%2.png").arg(width).arg(height));
    picture.save(path);
    return path;
}

QQuickItem *PreviewPanelTest::item(const QString &name) const
{
    // Null once the panel is gone, so callers see a missing item instead of reading a window that
    // no longer exists.
    return m_host->window() ? m_host->window()->findChild<QQuickItem *>(name) : nullptr;
}

void PreviewPanelTest::moveTo(const QPoint &global)
{
    QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(global.x()), QString::number(global.y())});
    // A short pause lets the hover change reach the panel before the next step.
    QTest::qWait(80);
}

QStringList PreviewPanelTest::openMenu()
{
    moveTo(m_host->window()->geometry().center());
    // Button 3 is a right click at the panel's centre, which also leaves the pointer over the
    // panel.
    QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("click"), QStringLiteral("3")});
    // The menu is a widget popup. If none appears within 5 s, a single <no menu> entry is returned
    // so the comparison fails readably.
    if (!QTest::qWaitFor([] { return qobject_cast<QMenu *>(QApplication::activePopupWidget()); }, 5000))
        return {QStringLiteral("<no menu>")};
    QStringList titles;
    for (QAction *action : qobject_cast<QMenu *>(QApplication::activePopupWidget())->actions())
        titles.append(action->isSeparator() ? QStringLiteral("-") : action->text());
    return titles;
}

void PreviewPanelTest::grab(const QString &name)
{
    // Screenshots go to GLIMRA_TEST_ARTIFACTS when it is set, else to the temp folder.
    const QString folder = qEnvironmentVariable("GLIMRA_TEST_ARTIFACTS", QDir::tempPath());
    QDir().mkpath(folder);
    QRect area = m_host->window()->geometry();
    if (QWidget *popup = QApplication::activePopupWidget()) {
        QVERIFY(QTest::qWaitForWindowExposed(popup));
        QTest::qWait(200); // painted, not only mapped
        // An open menu may reach past the panel, so the captured area covers both.
        area = area.united(popup->geometry());
    }
    // A 10-pixel margin on each side: a 336 by 216 panel at (1564, 844) is captured as 356 by 236
    // from (1554, 834).
    area.adjust(-10, -10, 10, 10);
    QProcess::execute(QStringLiteral(GLIMRA_SCREENCAPTURE),
                      {QStringLiteral("-R"),
                       QStringLiteral("%1,%2,%3,%4").arg(area.x()).arg(area.y()).arg(area.width()).arg(area.height()),
                       QDir(folder).filePath(name)});
}

void PreviewPanelTest::sizeAndPlace_data()
{
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QRect>("geometry");
    // Both rows share a right edge at 1564 + 336 = 1784 + 116 = 1900 and a bottom at 844 + 216 =
    // 1060. The height stays 216 and only the width follows the picture's shape.
    QTest::newRow("1600 x 1000") << QSize(1600, 1000) << QRect(1564, 844, 336, 216);
    QTest::newRow("400 x 800") << QSize(400, 800) << QRect(1784, 844, 116, 216);
}

void PreviewPanelTest::sizeAndPlace()
{
    QFETCH(QSize, picture);
    QFETCH(QRect, geometry);
    test::waitFor(m_service->showPreview(QUrl::fromLocalFile(image(picture.width(), picture.height()))));
    QQuickWindow *window = m_host->window();
    QVERIFY(window);
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QTRY_COMPARE(window->geometry(), geometry); // after the slide-in
    QTRY_COMPARE(window->opacity(), 1.0);
    // testFlags passes only when every listed flag is set.
    QVERIFY(window->flags().testFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint
                                      | Qt::WindowDoesNotAcceptFocus));
    // On every virtual desktop.
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(window->winId()), QStringLiteral("_NET_WM_DESKTOP")});
    QVERIFY(xprop.waitForFinished());
    // 4294967295 is 0xFFFFFFFF, the EWMH value for a window shown on all desktops.
    QCOMPARE(xprop.readAllStandardOutput().trimmed(), QByteArray("_NET_WM_DESKTOP(CARDINAL) = 4294967295"));
}

void PreviewPanelTest::keepsTheFocusElsewhere()
{
    QRasterWindow editor;
    editor.setGeometry(100, 100, 400, 300);
    editor.show();
    editor.requestActivate();
    // An active window of the test's own, which must still hold focus after the panel appears.
    QVERIFY(QTest::qWaitForWindowActive(&editor));

    test::waitFor(m_service->showPreview(QUrl::fromLocalFile(image(800, 500))));
    QVERIFY(QTest::qWaitForWindowExposed(m_host->window()));
    // Gives any focus change time to happen before the check.
    QTest::qWait(300);
    QCOMPARE(QGuiApplication::focusWindow(), &editor);
    QProcess focus;
    focus.start(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus")});
    QVERIFY(focus.waitForFinished());
    // Focus is checked both in Qt and in the X server itself, where xdotool reports the focused
    // window's id; under xcb, winId() is that id.
    QCOMPARE(focus.readAllStandardOutput().trimmed().toULongLong(), quint64(editor.winId()));
}

void PreviewPanelTest::pointerHoldsTheSuccess()
{
    test::waitFor(m_service->showPreview(QUrl::fromLocalFile(image(800, 500))));
    QQuickWindow *window = m_host->window();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QTRY_COMPARE(window->opacity(), 1.0);
    // The pointer rests on the panel before success arrives, so the success panel is held.
    moveTo(window->geometry().center());
    test::waitFor(m_service->showSuccess(UploadResult{QStringLiteral("https://x.test/1"), UploadProviderType::customEndpoint}));
    QTest::qWait(600);
    QVERIFY(m_presenter->hasPanel());
    // The same window is kept, not a new one.
    QCOMPARE(m_host->window(), window);

    moveTo(QPoint(10, 10));
    // With the pointer gone, the panel dismisses itself and the host drops its window.
    QTRY_VERIFY(!m_presenter->hasPanel());
    QTRY_VERIFY(m_host->window() == nullptr);
}

void PreviewPanelTest::menuItemsPerPhase()
{
    const QUrl file = QUrl::fromLocalFile(image(800, 500));
    test::waitFor(m_service->showPreview(file));
    QVERIFY(QTest::qWaitForWindowExposed(m_host->window()));
    QTRY_COMPARE(m_host->window()->opacity(), 1.0);
    const QStringList common{"Copy Local Path", "Show in Folder", "Open Image", "Copy Image"};

    // An upload failure, even with no reason, adds Retry Upload after a separator.
    test::waitFor(m_service->showUploadFailed(file, QString()));
    QCOMPARE(openMenu(), common + QStringList({"-", "Retry Upload"}));
    QApplication::activePopupWidget()->close();

    test::waitFor(m_service->showSuccess(UploadResult{QStringLiteral("https://x.test/1"), UploadProviderType::customEndpoint}));
    // Success puts Copy Upload URL first and drops Retry.
    QCOMPARE(openMenu(), QStringList({"Copy Upload URL", "-"}) + common);
    grab(QStringLiteral("preview-menu.png"));
    // An open menu holds the panel even with the pointer gone.
    moveTo(QPoint(10, 10));
    QTest::qWait(500);
    QVERIFY(m_presenter->hasPanel());
    QApplication::activePopupWidget()->close();
    // Closing the menu, with the pointer already away, lets the panel go.
    QTRY_VERIFY(!m_presenter->hasPanel());
}

void PreviewPanelTest::retryButton()
{
    QList<QUrl> retried;
    // Records each retry, so a second click can be shown to do nothing.
    m_service->setRetryHandler([&](const QUrl &url) { retried.append(url); });
    const QUrl file = QUrl::fromLocalFile(image(800, 500));
    test::waitFor(m_service->showPreview(file));
    QVERIFY(QTest::qWaitForWindowExposed(m_host->window()));
    test::waitFor(m_service->showUploading());
    const QString reason =
        QStringLiteral("A network error occurred. Check your connection and try again.\nFailed to connect to "
                       "127.0.0.1 port 9: Connection refused");
    test::waitFor(m_service->showUploadFailed(file, reason));
    QTRY_COMPARE(m_host->window()->opacity(), 1.0);
    QQuickItem *button = item(QStringLiteral("retryButton"));
    QVERIFY(button);
    QTRY_VERIFY(button->isVisible());
    // The design's "Retry", with why it is needed for screen readers and under the pointer.
    QCOMPARE(button->property("text").toString(), QStringLiteral("Retry"));
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(button);
    QVERIFY(accessible);
    QCOMPARE(accessible->text(QAccessible::Description), reason);
    // The button's centre on screen. The pointer stays there, so the later xdotool clicks press
    // the button.
    const QPoint centre = button->mapToGlobal(QPointF(button->width() / 2, button->height() / 2)).toPoint();
    moveTo(centre);
    // Hovering shows the reason as text in the panel.
    QTRY_VERIFY(test::findByText(m_host->window()->contentItem(), reason));
    grab(QStringLiteral("preview-failed-light.png"));
    QPalette dark = QGuiApplication::palette();
    dark.setColor(QPalette::Window, QColor(0x30, 0x30, 0x30));
    dark.setColor(QPalette::WindowText, Qt::white);
    // A darker palette is applied to the running panel for the second picture, then reset to the
    // default.
    QGuiApplication::setPalette(dark);
    QTest::qWait(300);
    grab(QStringLiteral("preview-failed-dark.png"));
    QGuiApplication::setPalette(QPalette());
    QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("click"), QStringLiteral("1")});
    QTRY_COMPARE(retried, QList<QUrl>{file});
    // A pressed Retry disables itself, so the second click below does not retry again.
    QVERIFY(!button->isEnabled());
    QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("click"), QStringLiteral("1")});
    QTest::qWait(200);
    QCOMPARE(retried.size(), 1);
}

// Retry and "Click to copy" through their accessible Press action, the way AT-SPI's doAction
// reaches them: each does what its click does.
void PreviewPanelTest::screenReaderPressesItsActions()
{
    // Fails the test if the item has no accessible Press action, then triggers that action as a
    // screen reader would.
    const auto press = [](QQuickItem *button) {
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(button);
        QVERIFY(accessible && accessible->actionInterface());
        QVERIFY(accessible->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
        accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    };
    auto clickToCopy = std::make_shared<ClickToCopy>();
    // The presenter gets the helper whose offer() below brings up the Click to copy button.
    m_presenter->setClickToCopy(clickToCopy);
    QList<QUrl> retried;
    m_service->setRetryHandler([&](const QUrl &url) { retried.append(url); });
    const QUrl file = QUrl::fromLocalFile(image(800, 500));
    test::waitFor(m_service->showPreview(file));
    QVERIFY(QTest::qWaitForWindowExposed(m_host->window()));
    test::waitFor(m_service->showUploading());
    test::waitFor(m_service->showUploadFailed(file, QStringLiteral("HTTP 503: busy")));
    QQuickItem *retry = item(QStringLiteral("retryButton"));
    QVERIFY(retry);
    QTRY_VERIFY(retry->isVisible());
    press(retry);
    QTRY_COMPARE(retried, QList<QUrl>{file});

    test::waitFor(m_service->showSuccess(UploadResult{QStringLiteral("https://x.test/2"), UploadProviderType::customEndpoint}));
    // After offer() the helper waits for a press; pressing copies the URL and ends the wait.
    clickToCopy->offer(QByteArray("png"), QStringLiteral("https://x.test/2"));
    QQuickItem *copy = item(QStringLiteral("clickToCopyButton"));
    QVERIFY(copy);
    QTRY_VERIFY(copy->isVisible());
    QCOMPARE(copy->property("text").toString(), QStringLiteral("Click to copy"));
    press(copy);
    QTRY_VERIFY(!clickToCopy->isWaiting());
    QTRY_COMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("https://x.test/2"));
}

void PreviewPanelTest::notAnImageKeepsThePanel()
{
    test::waitFor(m_service->showPreview(QUrl::fromLocalFile(image(800, 500))));
    QQuickWindow *window = m_host->window();
    QVERIFY(window);
    // A file with a .png name but text inside, which cannot be read as an image.
    QFile text(m_dir.filePath(QStringLiteral("notes.png")));
    QVERIFY(text.open(QIODevice::WriteOnly));
    text.write("plain text");
    text.close();
    test::waitFor(m_service->showPreview(QUrl::fromLocalFile(text.fileName())));
    // The panel is neither closed nor replaced: the same window stays visible.
    QCOMPARE(m_host->window(), window);
    QVERIFY(window->isVisible());
}

void PreviewPanelTest::screenshotsOfEachPhase()
{
    const QUrl file = QUrl::fromLocalFile(image(1600, 1000));
    test::waitFor(m_service->showPreview(file));
    QVERIFY(QTest::qWaitForWindowExposed(m_host->window()));
    QTRY_COMPARE(m_host->window()->opacity(), 1.0);
    // The resting y is awaited so the pictures are taken after the slide-in.
    QTRY_COMPARE(m_host->window()->y(), 844);
    test::waitFor(m_service->showUploading());
    QTest::qWait(300);
    grab(QStringLiteral("preview-uploading.png"));
    test::waitFor(m_service->showUploadFailed(file, QString()));
    QTest::qWait(300);
    grab(QStringLiteral("preview-failed.png"));
    moveTo(m_host->window()->geometry().center()); // hold the success panel for its picture
    test::waitFor(m_service->showSuccess(UploadResult{QStringLiteral("https://x.test/1"), UploadProviderType::customEndpoint}));
    QTest::qWait(300);
    grab(QStringLiteral("preview-success.png"));
    // The success panel is still there after its picture, held by the pointer.
    QVERIFY(m_presenter->hasPanel());
}

// The menu checks use QApplication, which QTEST_MAIN provides when the test links widgets.
QTEST_MAIN(PreviewPanelTest)
#include "tst_previewpanel.moc"
