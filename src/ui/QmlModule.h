#pragma once

class QQmlEngine;

namespace glimra {

// Lets an engine import the program's own QML module, "Glimra", compiled into the binary.
void addGlimraModule(QQmlEngine &engine);

} // namespace glimra
