/*
 * Prepares a QML engine for the program's compiled-in module and creates root objects from its
 * files. Every creation first calls addGlimraModule, so a caller never has to prepare the engine
 * itself. The application-wide key filters are installed once per process, however many engines
 * are prepared.
 */
#include "ui/QmlModule.h"

#include <QCoreApplication>
#include <QQmlComponent>
#include <QQmlEngine>

#include "core/Logging.h"
#include "ui/EnterPressesButtons.h"
#include "ui/WindowKeys.h"

// Generated with the module; referencing it keeps the type registrations in a static link.
void qml_register_types_Glimra();

namespace glimra {

void addGlimraModule(QQmlEngine &engine)
{
    [[maybe_unused]] static volatile auto keepRegistrations = &qml_register_types_Glimra;
    const QString path = QStringLiteral("qrc:/");
    // Checking first keeps repeated calls on one engine from piling up duplicate import paths.
    if (!engine.importPathList().contains(path))
        engine.addImportPath(path);
    // A function-local static runs its initializer once, so each filter is installed once even
    // across engines; both are children of the application, which deletes them. Qt runs the last
    // installed filter first, so WindowKeys sees each key before EnterPressesButtons.
    static const bool keysInstalled = [] {
        QCoreApplication *app = QCoreApplication::instance();
        app->installEventFilter(new EnterPressesButtons(app));
        app->installEventFilter(new WindowKeys(app));
        return true;
    }();
    Q_UNUSED(keysInstalled);
}

std::unique_ptr<QObject> createFromModule(QQmlEngine &engine, const QString &file, const char *what,
                                          const QVariantMap &requiredProperties)
{
    addGlimraModule(engine);
    // For "feedback/PreviewPanel.qml" this is "qrc:/Glimra/feedback/PreviewPanel.qml".
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/Glimra/") + file));
    std::unique_ptr<QObject> object(component.isError() ? nullptr
                                                        : component.createWithInitialProperties(requiredProperties));
    if (!object)
        qCCritical(lcApp, "%s failed to load: %s", what, qUtf8Printable(component.errorString().trimmed()));
    return object;
}

} // namespace glimra
