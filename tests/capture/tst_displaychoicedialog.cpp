#include <QGuiApplication>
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

private:
    static QQuickWindow *dialog();
    static QList<QQuickItem *> buttons(QQuickItem *root);
};

QQuickWindow *DisplayChoiceDialogTest::dialog()
{
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        if (auto *quick = qobject_cast<QQuickWindow *>(window); quick && quick->isVisible())
            return quick;
    }
    return nullptr;
}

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
    const QList<DisplayInfo> displays{{QStringLiteral("Left"), QRectF(-1280, 0, 1280, 1024)},
                                      {QStringLiteral("Right"), QRectF(0, 0, 1920, 1080)}};
    std::optional<std::optional<int>> chosen;
    auto run = [&]() -> QCoro::Task<> { chosen = co_await platform.chooseDisplay(displays); };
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
    QCOMPARE(chosen->value_or(-1), result);
}

QTEST_MAIN(DisplayChoiceDialogTest)
#include "tst_displaychoicedialog.moc"
