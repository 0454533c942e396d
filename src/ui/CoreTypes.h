#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include "core/CoreModel.h"

// The core model's enumerations in QML: `Core.OnboardingStep.destination`.
namespace glimra::CoreTypes {
Q_NAMESPACE
QML_FOREIGN_NAMESPACE(glimra)
QML_NAMED_ELEMENT(Core)
} // namespace glimra::CoreTypes
