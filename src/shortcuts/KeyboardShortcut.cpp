/*
 * Turns key codes and modifier masks into readable shortcut text, and builds shortcuts from Qt key
 * events or from a word of event flags. Key codes are looked up in a fixed table. Modifiers are
 * written in a fixed order and joined with the platform's joiner word.
 */
#include "shortcuts/KeyboardShortcut.h"

#include <QKeyEvent>
#include <QStringList>

#include <array>
#include <utility>

#include "core/PlatformWords.h"
#include "platform/KeyPositions.h"

namespace glimra {

namespace {

// Key codes are matched linearly against this table. Labels can repeat for different codes (47 and
// 65 are both "."), so a label does not identify a single code.
constexpr std::array<std::pair<quint32, const char *>, 91> kKeyNames{{
    {0, "A"}, {1, "S"}, {2, "D"}, {3, "F"}, {4, "H"}, {5, "G"}, {6, "Z"}, {7, "X"}, {8, "C"}, {9, "V"},
    {11, "B"}, {12, "Q"}, {13, "W"}, {14, "E"}, {15, "R"}, {16, "Y"}, {17, "T"}, {31, "O"}, {32, "U"},
    {34, "I"}, {35, "P"}, {37, "L"}, {38, "J"}, {40, "K"}, {45, "N"}, {46, "M"},
    {18, "1"}, {19, "2"}, {20, "3"}, {21, "4"}, {23, "5"}, {22, "6"}, {26, "7"}, {28, "8"}, {25, "9"}, {29, "0"},
    {24, "="}, {27, "-"}, {30, "]"}, {33, "["}, {39, "'"}, {41, ";"}, {42, "\\"}, {43, ","}, {44, "/"},
    {47, "."}, {50, "`"},
    {65, "."}, {67, "*"}, {69, "+"}, {71, "\u2327"}, {75, "/"}, {76, "\u21a9"}, {78, "-"}, {81, "="},
    {82, "0"}, {83, "1"}, {84, "2"}, {85, "3"}, {86, "4"}, {87, "5"}, {88, "6"}, {89, "7"}, {91, "8"}, {92, "9"},
    {122, "F1"}, {120, "F2"}, {99, "F3"}, {118, "F4"}, {96, "F5"}, {97, "F6"}, {98, "F7"}, {100, "F8"},
    {101, "F9"}, {109, "F10"}, {103, "F11"}, {111, "F12"}, {105, "F13"}, {107, "F14"}, {113, "F15"},
    {114, "Help"}, {115, "Home"}, {116, "PgUp"}, {117, "\u2326"}, {119, "End"}, {121, "PgDn"},
    {123, "\u2190"}, {124, "\u2192"}, {125, "\u2193"}, {126, "\u2191"},
    {KeyPositions::printKey, "Print"},
}};

} // namespace

QString KeyboardShortcut::keyName(quint32 keyCode)
{
    for (const auto &[code, name] : kKeyNames) {
        if (code == keyCode)
            return QString::fromUtf8(name);
    }
    // A code the table lacks, such as 10, gives "Key 10".
    return QStringLiteral("Key ") + QString::number(keyCode);
}

QString KeyboardShortcut::displayString() const
{
    // Modifiers always appear as control, option, shift, command, whatever order they were pressed
    // in, and the key name comes last.
    QStringList parts;
    if (carbonModifiers & controlKey)
        parts.append(words::controlKey());
    if (carbonModifiers & optionKey)
        parts.append(words::optionKey());
    if (carbonModifiers & shiftKey)
        parts.append(words::shiftKey());
    if (carbonModifiers & cmdKey)
        parts.append(words::commandKey());
    parts.append(keyName(keyCode));
    return parts.join(QChar(words::shortcutJoiner));
}

quint32 KeyboardShortcut::carbonModifiersFromEventFlags(quint64 eventFlags)
{
    quint32 mask = 0;
    // Each of four flag bits sets one modifier; all other bits are ignored.
    if (eventFlags & 0x100000)
        mask |= cmdKey;
    if (eventFlags & 0x020000)
        mask |= shiftKey;
    if (eventFlags & 0x080000)
        mask |= optionKey;
    if (eventFlags & 0x040000)
        mask |= controlKey;
    return mask;
}

namespace {

// Pressing a modifier key on its own is a change of modifiers, not a key press to record: the
// first key of Alt+Shift+Super+4 would otherwise be taken as "Alt+" and the Shift key's position.
bool isModifierKey(int key)
{
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Meta:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_Mode_switch:
        return true;
    default:
        return false;
    }
}

} // namespace

std::optional<KeyboardShortcut> KeyboardShortcut::fromKeyEvent(const QKeyEvent &event)
{
    // Only fresh presses count: releases, auto-repeats and presses of a modifier alone give none.
    if (event.type() != QEvent::KeyPress || event.isAutoRepeat() || isModifierKey(event.key()))
        return std::nullopt;
    const Qt::KeyboardModifiers modifiers = event.modifiers();
    quint32 mask = 0;
    // Meta becomes cmdKey and Alt becomes optionKey, the same bits carbonModifiersFromEventFlags
    // sets.
    if (modifiers & Qt::MetaModifier)
        mask |= cmdKey;
    if (modifiers & Qt::ShiftModifier)
        mask |= shiftKey;
    if (modifiers & Qt::AltModifier)
        mask |= optionKey;
    if (modifiers & Qt::ControlModifier)
        mask |= controlKey;
    // A key with no modifier is refused, so a bare key can never become a shortcut.
    if (!mask)
        return std::nullopt;
    // The stored code comes from the event's native scan code, not from event.key(). A scan code
    // the converter does not know gives none.
    const std::optional<quint32> keyCode = KeyPositions::macKeyCodeFromXKeycode(event.nativeScanCode());
    if (!keyCode)
        return std::nullopt;
    return KeyboardShortcut{*keyCode, mask};
}

} // namespace glimra
