#pragma once

#include <QString>
#include <QVariantMap>

#include <memory>

class QObject;
class QQmlEngine;

namespace glimra {

// Lets an engine import the program's own QML module, "Glimra", compiled into the binary, and gives
// the application the keys its controls answer to (EnterPressesButtons).
void addGlimraModule(QQmlEngine &engine);

// Makes the root object of a QML file of the module ("feedback/PreviewPanel.qml") with its
// required properties. A file that fails to load or to create is refused: nullptr, and the
// errors logged as "<what> failed to load: <errors>" (creating from a component in error crashes
// Qt 6.4). The caller owns the object.
std::unique_ptr<QObject> createFromModule(QQmlEngine &engine, const QString &file, const char *what,
                                          const QVariantMap &requiredProperties = {});

} // namespace glimra
