/*
 * Loads QML text into a shown window and drives it from outside the process, as a user would.
 * Items are found by walking the visible item tree, while clicks and keys go through the xdotool
 * command and the clipboard is read back through xclip. showQml has to succeed first, since the
 * finders and click work on its window's items. click waits for polishing before it maps an item's
 * centre to screen coordinates.
 */
#include "support/QuickTestSupport.h"

#include <QDir>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QTest>
#include <QtQuickTest/quicktest.h>

#include "ui/QmlModule.h"

namespace glimra::test {

namespace {

// QProcess::execute blocks until the program exits; the exit code it returns is not looked at.
void xdotool(const QStringList &arguments)
{
    QProcess::execute(QStringLiteral("xdotool"), arguments);
}

// Depth-first and pre-order: a visible child is tested before its own children, and the first
// match in child order wins. root itself is never tested, and a hidden item is skipped together
// with its whole subtree.
template<typename Match>
QQuickItem *findItem(QQuickItem *root, const Match &match)
{
    for (QQuickItem *child : root->childItems()) {
        if (!child->isVisible())
            continue;
        if (match(child))
            return child;
        if (QQuickItem *found = findItem(child, match))
            return found;
    }
    return nullptr;
}

} // namespace

std::unique_ptr<QQuickWindow> showQml(QQmlEngine &engine, const QByteArray &qml, const QVariantMap &properties)
{
    // The module has to be registered on the engine before setData, so that the QML's import of it
    // resolves.
    addGlimraModule(engine);
    QQmlComponent component(&engine);
    component.setData(qml, QUrl(QStringLiteral("qrc:/test/Window.qml")));
    if (component.isError()) {
        qWarning() << component.errors();
        return nullptr;
    }
    // A root object that is not a QQuickWindow comes back null from qobject_cast and is reported
    // like a load error.
    std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow *>(component.createWithInitialProperties(properties)));
    if (!window) {
        qWarning() << component.errors();
        return nullptr;
    }
    window->setPosition(40, 40);
    window->show();
    // Activation gives the window keyboard focus, which pressKeys and typeText depend on.
    window->requestActivate();
    // If the window is not exposed within QTest's default timeout, the unique_ptr destroys it and
    // the caller gets nullptr.
    if (!QTest::qWaitForWindowExposed(window.get()))
        return nullptr;
    return window;
}

QQuickItem *findByText(QQuickItem *root, const QString &text)
{
    return findItem(root, [&](QQuickItem *item) { return item->property("text").toString() == text; });
}

QQuickItem *findByName(QQuickItem *root, const QString &objectName)
{
    return findItem(root, [&](QQuickItem *item) { return item->objectName() == objectName; });
}

void click(QQuickItem *item)
{
    // Where the item is once the layout has caught up with the latest change.
    QQuickTest::qWaitForPolish(item->window());
    // Example: an item 100×40 maps its local point (50, 20) to global coordinates, rounded to
    // whole pixels.
    const QPoint centre = item->mapToGlobal(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    xdotool({QStringLiteral("mousemove"), QString::number(centre.x()), QString::number(centre.y())});
    xdotool({QStringLiteral("click"), QStringLiteral("1")});
}

void pressKeys(const QString &keys)
{
    xdotool({QStringLiteral("key"), keys});
}

void typeText(const QString &text)
{
    xdotool({QStringLiteral("type"), text});
}

QByteArray readClipboard(const QString &target)
{
    QProcess xclip;
    xclip.start(QStringLiteral("xclip"),
                {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-t"), target, QStringLiteral("-o")});
    // Spins the event loop for up to ten seconds, so this process can answer xclip when it owns
    // the clipboard. A hung xclip yields the literal marker instead of data.
    if (!QTest::qWaitFor([&] { return xclip.state() == QProcess::NotRunning; }, 10000))
        return "<timeout>";
    return xclip.readAllStandardOutput();
}

void saveScreenshot(QQuickWindow *window, const QString &fileName)
{
    const QDir folder(qEnvironmentVariable("GLIMRA_TEST_ARTIFACTS", QDir::tempPath()));
    folder.mkpath(QStringLiteral("."));
    window->grabWindow().save(folder.filePath(fileName));
}

} // namespace glimra::test
