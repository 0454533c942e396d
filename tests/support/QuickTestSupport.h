#pragma once

#include <QByteArray>
#include <QQuickItem>
#include <QQuickWindow>
#include <QVariantMap>

#include <memory>

class QQmlEngine;

// Windows of the program's QML under the test X server, driven as a user would: the pointer and
// the keyboard through xdotool (XTEST), the clipboard read back with xclip.
namespace glimra::test {

// A window made from QML text that imports Glimra, shown and exposed; nullptr (with the errors
// logged) when it does not load.
std::unique_ptr<QQuickWindow> showQml(QQmlEngine &engine, const QByteArray &qml, const QVariantMap &properties = {});

// The first visible item below root whose "text" is that text, or whose objectName is that name.
QQuickItem *findByText(QQuickItem *root, const QString &text);
QQuickItem *findByName(QQuickItem *root, const QString &objectName);

// A left click in the middle of the item.
void click(QQuickItem *item);
// xdotool key names, e.g. "alt+shift+super+7" or "Escape".
void pressKeys(const QString &keys);
// Text typed into the focused field, character by character.
void typeText(const QString &text);
// The clipboard as another program reads it; our event loop answers meanwhile.
QByteArray readClipboard(const QString &target = QStringLiteral("UTF8_STRING"));
// Saved into the test artifacts folder for people to look at.
void saveScreenshot(QQuickWindow *window, const QString &fileName);

} // namespace glimra::test
