/*
 * Tests the display chooser opened by QtCapturePlatform::chooseDisplay. Each test starts a
 * coroutine that awaits the choice, finds the visible Quick window, and answers with a mouse click
 * on a button or with Escape sent through xdotool. The result is an optional inside an optional:
 * the outer one is set once the coroutine finishes, and the inner one holds the chosen display's
 * index, or is empty on cancel. The helpers scan all top-level windows and the whole item tree, so
 * each test expects the dialog to be the only visible Quick window.
 */
#include <QGuiApplication>
#include <QProcess>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include "capture/QtCapturePlatform.h"
#include "support/TestSupport.h"

using namespace glimra;

// The display choice as the user sees it: a dialog with one button per display and "Cancel".
class DisplayChoiceDialogTest : public QObject
{
    Q_OBJECT

private slots:
    void buttonsChooseOrCancel_data();
    void buttonsChooseOrCancel();
    void escapeCancels();
    void secondRequestBringsTheOpenChoiceForward();

private:
    static QQuickWindow *dialog();
    static int visibleDialogs();
    static void pressButton(QQuickWindow *window, const QString &title);
    static QList<QQuickItem *> buttons(QQuickItem *root);
};

// Returns the first visible Quick top-level window, or null when there is none.
QQuickWindow *DisplayChoiceDialogTest::dialog()
{
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        if (auto *quick = qobject_cast<QQuickWindow *>(window); quick && quick->isVisible())
            return quick;
    }
    return nullptr;
}

// Counts visible Quick top-level windows, each match adding the bool's 0 or 1.
int DisplayChoiceDialogTest::visibleDialogs()
{
    int count = 0;
    for (QWindow *window : QGuiApplication::topLevelWindows())
        count += qobject_cast<QQuickWindow *>(window) && window->isVisible();
    return count;
}

// Clicks the centre, in scene coordinates, of the first button whose text equals title. Fails the
// test when no button matches.
void DisplayChoiceDialogTest::pressButton(QQuickWindow *window, const QString &title)
{
    for (QQuickItem *button : buttons(window->contentItem())) {
        if (button->property("text").toString() == title) {
            const QPoint centre = button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint();
            QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre);
            return;
        }
    }
    QFAIL(qPrintable(QStringLiteral("no button ") + title));
}

// Collects every item inheriting QQuickButton, depth first in child order, so titles come out in
// item-tree order.
QList<QQuickItem *> DisplayChoiceDialogTest::buttons(QQuickItem *root)
{
    QList<QQuickItem *> found;
    for (QQuickItem *child : root->childItems()) {
        if (child->inherits("QQuickButton"))
            found.append(child);
        found += buttons(child);
    }
    return found;
}

void DisplayChoiceDialogTest::buttonsChooseOrCancel_data()
{
    QTest::addColumn<QString>("press");
    QTest::addColumn<int>("result"); // -1: cancelled
    QTest::newRow("second display") << "Display 2: Right" << 1;
    QTest::newRow("first display") << "Display 1: Left" << 0;
    QTest::newRow("cancel") << "Cancel" << -1;
}

void DisplayChoiceDialogTest::buttonsChooseOrCancel()
{
    QFETCH(QString, press);
    QFETCH(int, result);
    QQmlEngine engine;
    QtCapturePlatform platform(engine);
    // The Left display starts at a negative x. The buttons still follow the list's order, so Left
    // is index 0 and Right is index 1.
    const QList<DisplayInfo> displays{{QStringLiteral("Left"), QRectF(-1280, 0, 1280, 1024)},
                                      {QStringLiteral("Right"), QRectF(0, 0, 1920, 1080)}};
    std::optional<std::optional<int>> chosen;
    auto run = [&]() -> QCoro::Task<> { chosen = co_await platform.chooseDisplay(displays); };
    // The task is kept in a local so it lives through the waits below until the dialog is
    // answered.
    auto task = run();

    QTRY_VERIFY(dialog());
    QQuickWindow *window = dialog();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QStringList titles;
    QQuickItem *target = nullptr;
    for (QQuickItem *button : buttons(window->contentItem())) {
        titles.append(button->property("text").toString());
        if (titles.last() == press)
            target = button;
    }
    QCOMPARE(titles, (QStringList{"Display 1: Left", "Display 2: Right", "Cancel"}));
    QVERIFY(target);
    const QPoint centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint();
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre);
    QTRY_VERIFY(chosen.has_value());
    // value_or(-1) turns a cancel into -1, matching the data column.
    QCOMPARE(chosen->value_or(-1), result);
}

// The key as the user presses it, through the X server to the focused dialog.
void DisplayChoiceDialogTest::escapeCancels()
{
    QQmlEngine engine;
    QtCapturePlatform platform(engine);
    const QList<DisplayInfo> displays{{QStringLiteral("Left"), QRectF(0, 0, 1280, 1024)},
                                      {QStringLiteral("Right"), QRectF(1280, 0, 1920, 1080)}};
    std::optional<std::optional<int>> chosen;
    auto run = [&]() -> QCoro::Task<> { chosen = co_await platform.chooseDisplay(displays); };
    auto task = run();
    QTRY_VERIFY(dialog());
    QQuickWindow *window = dialog();
    // Waits for the window to be active, not just exposed, so the key event from the X server
    // reaches it.
    QVERIFY(QTest::qWaitForWindowActive(window));
    // xdotool must exit with status 0.
    QCOMPARE(QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Escape")}), 0);
    QTRY_VERIFY(chosen.has_value());
    QCOMPARE(*chosen, std::nullopt);
    QTRY_COMPARE(visibleDialogs(), 0);
}

// The full-screen hot key pressed again while the choice is open: no second dialog; the one open
// comes forward and its answer goes to the newer request.
void DisplayChoiceDialogTest::secondRequestBringsTheOpenChoiceForward()
{
    QQmlEngine engine;
    QtCapturePlatform platform(engine);
    const QList<DisplayInfo> displays{{QStringLiteral("Left"), QRectF(0, 0, 1280, 1024)},
                                      {QStringLiteral("Right"), QRectF(1280, 0, 1920, 1080)}};
    std::optional<std::optional<int>> first;
    std::optional<std::optional<int>> second;
    auto runFirst = [&]() -> QCoro::Task<> { first = co_await platform.chooseDisplay(displays); };
    auto firstTask = runFirst();
    QTRY_VERIFY(dialog());
    QQuickWindow *window = dialog();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    auto runSecond = [&]() -> QCoro::Task<> { second = co_await platform.chooseDisplay(displays); };
    auto secondTask = runSecond();
    // A short fixed wait gives a wrongly opened second dialog time to appear before the count is
    // checked.
    QTest::qWait(100);
    QCOMPARE(visibleDialogs(), 1);
    QCOMPARE(dialog(), window);
    pressButton(window, QStringLiteral("Display 2: Right"));
    QTRY_VERIFY(second.has_value());
    QCOMPARE(second->value_or(-1), 1);
    QTRY_COMPARE(visibleDialogs(), 0);

    // Once answered, a new request opens a new choice.
    std::optional<std::optional<int>> third;
    auto runThird = [&]() -> QCoro::Task<> { third = co_await platform.chooseDisplay(displays); };
    auto thirdTask = runThird();
    // The earlier dialog has closed, so exactly one new window must appear.
    QTRY_COMPARE(visibleDialogs(), 1);
    pressButton(dialog(), QStringLiteral("Cancel"));
    QTRY_VERIFY(third.has_value());
    QCOMPARE(*third, std::nullopt);
}

QTEST_MAIN(DisplayChoiceDialogTest)
#include "tst_displaychoicedialog.moc"
