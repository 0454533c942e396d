#pragma once

#include <QByteArray>

#include <optional>

#include "shortcuts/CaptureShortcutBindings.h"

namespace glimra {

// The stored form of the bindings: compact JSON in member order selectedArea, fullScreen, window.
QByteArray encodeBindings(const CaptureShortcutBindings &bindings);
// None when the text is not the document above (any member order, unknown members ignored).
std::optional<CaptureShortcutBindings> decodeBindings(const QByteArray &json);

} // namespace glimra
