/*
 * Converts the bindings to and from their stored JSON. Encoding builds the text by hand, so member
 * order and spacing are fixed. Decoding parses with QJsonDocument and rejects the whole document
 * if any mode or field is missing, not a number, or outside quint32.
 */
#include "shortcuts/ShortcutBindingsJson.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <limits>

namespace glimra {

namespace {

QByteArray encodeShortcut(const KeyboardShortcut &shortcut)
{
    // For example, keyCode 21 with carbonModifiers 768 gives {"keyCode":21,"carbonModifiers":768}.
    return "{\"keyCode\":" + QByteArray::number(shortcut.keyCode) + ",\"carbonModifiers\":"
           + QByteArray::number(shortcut.carbonModifiers) + '}';
}

std::optional<quint32> decodeUInt32(const QJsonValue &value)
{
    // JSON numbers arrive as doubles; a string such as "21" is rejected.
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // Negative, too large and fractional values are rejected (21.5 casts to 21, which differs).
    // The range test runs first, so the cast never sees an out-of-range double.
    if (number < 0 || number > std::numeric_limits<quint32>::max() || number != static_cast<quint32>(number))
        return std::nullopt;
    return static_cast<quint32>(number);
}

std::optional<KeyboardShortcut> decodeShortcut(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const auto keyCode = decodeUInt32(object.value(QLatin1String("keyCode")));
    const auto modifiers = decodeUInt32(object.value(QLatin1String("carbonModifiers")));
    // Both fields must decode, or the shortcut is none.
    if (!keyCode || !modifiers)
        return std::nullopt;
    return KeyboardShortcut{*keyCode, *modifiers};
}

} // namespace

QByteArray encodeBindings(const CaptureShortcutBindings &bindings)
{
    return "{\"selectedArea\":" + encodeShortcut(bindings.selectedArea) + ",\"fullScreen\":"
           + encodeShortcut(bindings.fullScreen) + ",\"window\":" + encodeShortcut(bindings.window) + '}';
}

std::optional<CaptureShortcutBindings> decodeBindings(const QByteArray &json)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    // Parse errors and a non-object top level, such as an array, give none.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const auto selectedArea = decodeShortcut(object.value(QLatin1String("selectedArea")));
    const auto fullScreen = decodeShortcut(object.value(QLatin1String("fullScreen")));
    const auto window = decodeShortcut(object.value(QLatin1String("window")));
    // One bad mode rejects the whole document.
    if (!selectedArea || !fullScreen || !window)
        return std::nullopt;
    return CaptureShortcutBindings{*selectedArea, *fullScreen, *window};
}

} // namespace glimra
