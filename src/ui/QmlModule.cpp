#include "ui/QmlModule.h"

#include <QQmlEngine>

// Generated with the module; referencing it keeps the type registrations in a static link.
void qml_register_types_Glimra();

namespace glimra {

void addGlimraModule(QQmlEngine &engine)
{
    [[maybe_unused]] static volatile auto keepRegistrations = &qml_register_types_Glimra;
    engine.addImportPath(QStringLiteral("qrc:/"));
}

} // namespace glimra
