/*
 * Tests the KeyboardShortcut value type and its helpers: the text shown for key positions and
 * modifier masks, the conversion of event flag bits and of Qt key events into shortcuts, the
 * KeyPositions table that maps positions to X keycodes and evdev codes, and conflictMessage over a
 * whole CaptureShortcutBindings. Most slots are data-driven: each _data function builds rows that
 * the matching slot fetches and compares. positionsMatchTheUsKeymap reads the live X server's
 * keymap and is skipped without one. Every other slot works on plain values.
 */
#include <QGuiApplication>
#include <QKeyEvent>
#include <QTest>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include "shortcuts/CaptureShortcutBindings.h"
#include "platform/KeyPositions.h"

// Registers the type so that CaptureShortcutBindings can serve as a QTest data column in
// conflictMessages_data.
Q_DECLARE_METATYPE(glimra::CaptureShortcutBindings)

using namespace glimra;

class KeyboardShortcutTest : public QObject
{
    Q_OBJECT

private slots:
    void displayString_data();
    void displayString();
    void keyNames_data();
    void keyNames();
    void eventFlags_data();
    void eventFlags();
    void fromKeyEvent_data();
    void fromKeyEvent();
    void modifierKeyAloneIsNoShortcut_data();
    void modifierKeyAloneIsNoShortcut();
    void positionsMatchTheUsKeymap();
    void positionsRoundTrip();
    void conflictMessages_data();
    void conflictMessages();
    void probeStopsAtFirstRefusal();
};

void KeyboardShortcutTest::displayString_data()
{
    QTest::addColumn<uint>("keyCode");
    QTest::addColumn<uint>("mask");
    QTest::addColumn<QString>("text");
    // Modifier names follow a fixed Ctrl, Alt, Shift, Super order. Here 0x0B00 is 0x0800 Alt,
    // 0x0200 Shift and 0x0100 Super, as the eventFlags rows map them.
    QTest::newRow("defaults area") << 21u << 0x0B00u << "Alt+Shift+Super+4";
    QTest::newRow("F1 alone") << 122u << 0u << "F1";
    // Position 49 has no name in the table, so it renders as Key followed by the number.
    QTest::newRow("control space") << 49u << 0x1000u << "Ctrl+Key 49";
    QTest::newRow("all four, fixed order") << 96u << 0x1B00u << "Ctrl+Alt+Shift+Super+F5";
    QTest::newRow("A alone") << 0u << 0u << "A";
    // 0x0F00 is 0x0B00 plus 0x0400, a bit outside the four rendered modifiers, so the text is the
    // same as for 0x0B00.
    QTest::newRow("foreign bit ignored") << 20u << 0x0F00u << "Alt+Shift+Super+3";
    QTest::newRow("shift print") << KeyPositions::printKey << 0x0200u << "Shift+Print";
}

void KeyboardShortcutTest::displayString()
{
    QFETCH(uint, keyCode);
    QFETCH(uint, mask);
    QFETCH(QString, text);
    QCOMPARE((KeyboardShortcut{keyCode, mask}.displayString()), text);
}

void KeyboardShortcutTest::keyNames_data()
{
    QTest::addColumn<uint>("keyCode");
    QTest::addColumn<QString>("name");
    // Codes are key positions, not letters: the letters run out of alphabetical order (0 is A, 1
    // is S, 4 is H), and unnamed positions, including 300 beyond the table, fall back to Key N.
    const QList<QPair<uint, QString>> rows{
        {0, "A"}, {1, "S"}, {4, "H"}, {5, "G"}, {11, "B"}, {16, "Y"}, {17, "T"}, {31, "O"}, {46, "M"},
        {18, "1"}, {22, "6"}, {23, "5"}, {25, "9"}, {29, "0"},
        {24, "="}, {27, "-"}, {30, "]"}, {33, "["}, {39, "'"}, {41, ";"}, {42, "\\"}, {43, ","}, {44, "/"}, {47, "."}, {50, "`"},
        {65, "."}, {67, "*"}, {69, "+"}, {71, QString::fromUtf8("\u2327")}, {75, "/"}, {76, QString::fromUtf8("\u21a9")},
        {78, "-"}, {81, "="}, {82, "0"}, {85, "3"}, {89, "7"}, {91, "8"}, {92, "9"},
        {122, "F1"}, {120, "F2"}, {99, "F3"}, {118, "F4"}, {96, "F5"}, {97, "F6"}, {98, "F7"}, {100, "F8"},
        {101, "F9"}, {109, "F10"}, {103, "F11"}, {111, "F12"}, {105, "F13"}, {107, "F14"}, {113, "F15"},
        {114, "Help"}, {115, "Home"}, {116, "PgUp"}, {117, QString::fromUtf8("\u2326")}, {119, "End"}, {121, "PgDn"},
        {123, QString::fromUtf8("\u2190")}, {124, QString::fromUtf8("\u2192")}, {125, QString::fromUtf8("\u2193")},
        {126, QString::fromUtf8("\u2191")}, {KeyPositions::printKey, "Print"},
        {10, "Key 10"}, {36, "Key 36"}, {48, "Key 48"}, {49, "Key 49"}, {51, "Key 51"}, {53, "Key 53"},
        {64, "Key 64"}, {127, "Key 127"}, {129, "Key 129"}, {300, "Key 300"}};
    // Each row is named by its code, so a failure points straight at the key.
    for (const auto &[code, name] : rows)
        QTest::addRow("%u", code) << code << name;
}

void KeyboardShortcutTest::keyNames()
{
    QFETCH(uint, keyCode);
    QFETCH(QString, name);
    QCOMPARE(KeyboardShortcut::keyName(keyCode), name);
}

void KeyboardShortcutTest::eventFlags_data()
{
    QTest::addColumn<qulonglong>("flags");
    QTest::addColumn<uint>("mask");
    QTest::newRow("command") << 0x100000ull << 0x0100u;
    QTest::newRow("shift") << 0x020000ull << 0x0200u;
    QTest::newRow("option") << 0x080000ull << 0x0800u;
    QTest::newRow("control") << 0x040000ull << 0x1000u;
    // Every flag bit outside the four recognised ones must leave the mask empty, both in the high
    // byte and in the low 16 bits.
    QTest::newRow("caps lock, keypad, fn and low bits dropped") << (0x10000ull | 0x200000 | 0x400000 | 0x800000 | 0xffff) << 0u;
    // 0x1E0000 is the four recognised flags together, and it maps to the union of their mask bits,
    // 0x1B00.
    QTest::newRow("all") << 0x1E0000ull << 0x1B00u;
}

void KeyboardShortcutTest::eventFlags()
{
    QFETCH(qulonglong, flags);
    QFETCH(uint, mask);
    QCOMPARE(KeyboardShortcut::carbonModifiersFromEventFlags(flags), mask);
}

void KeyboardShortcutTest::fromKeyEvent_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<uint>("xKeycode");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<bool>("repeat");
    QTest::addColumn<int>("keyCode"); // -1: no shortcut
    QTest::addColumn<uint>("mask");
    // X keycode 38 is the A position, 9 Escape, 14 the 5 key.
    QTest::newRow("A with shift") << int(QEvent::KeyPress) << 38u << int(Qt::ShiftModifier) << false << 0 << 0x0200u;
    // An A with no modifier yields no shortcut.
    QTest::newRow("A alone") << int(QEvent::KeyPress) << 38u << int(Qt::NoModifier) << false << -1 << 0u;
    QTest::newRow("A with caps lock only") << int(QEvent::KeyPress) << 38u << int(Qt::NoModifier) << false << -1 << 0u;
    // Auto-repeated presses and key releases yield nothing, even while a modifier is held.
    QTest::newRow("auto-repeat") << int(QEvent::KeyPress) << 38u << int(Qt::MetaModifier) << true << -1 << 0u;
    QTest::newRow("key release") << int(QEvent::KeyRelease) << 38u << int(Qt::MetaModifier) << false << -1 << 0u;
    // X keycode 9 converts back to position 53, and Qt's Meta becomes the 0x0100 mask bit.
    QTest::newRow("Escape with super") << int(QEvent::KeyPress) << 9u << int(Qt::MetaModifier) << false << 53 << 0x0100u;
    QTest::newRow("default full screen") << int(QEvent::KeyPress) << 14u
                                         << int(Qt::MetaModifier | Qt::AltModifier | Qt::ShiftModifier) << false << 23 << 0x0B00u;
    QTest::newRow("alt print") << int(QEvent::KeyPress) << 107u << int(Qt::AltModifier) << false
                               << int(KeyPositions::printKey) << 0x0800u;
    // KeypadModifier adds no mask bit, so only Ctrl survives as 0x1000, and X keycode 89 maps to
    // position 85.
    QTest::newRow("control keypad 3") << int(QEvent::KeyPress) << 89u << int(Qt::ControlModifier | Qt::KeypadModifier) << false
                                      << 85 << 0x1000u;
}

void KeyboardShortcutTest::fromKeyEvent()
{
    QFETCH(int, type);
    QFETCH(uint, xKeycode);
    QFETCH(int, modifiers);
    QFETCH(bool, repeat);
    QFETCH(int, keyCode);
    QFETCH(uint, mask);
    // The Qt key is Key_A in every row, so only the native X keycode decides the position, as the
    // Escape and Print rows show.
    const QKeyEvent event(QEvent::Type(type), Qt::Key_A, Qt::KeyboardModifiers(modifiers), xKeycode, 0, 0, QString(),
                          repeat);
    const auto shortcut = KeyboardShortcut::fromKeyEvent(event);
    // Rows with keyCode -1 expect an empty optional, and all other rows expect a shortcut equal to
    // the row's code and mask.
    QCOMPARE(shortcut.has_value(), keyCode >= 0);
    if (shortcut)
        QCOMPARE(*shortcut, (KeyboardShortcut{quint32(keyCode), mask}));
}

void KeyboardShortcutTest::modifierKeyAloneIsNoShortcut_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<uint>("xKeycode");
    QTest::addColumn<int>("modifiers");
    // What X reports while Alt+Shift+Super+4 is being pressed, key by key, before the 4.
    QTest::newRow("left shift with alt held") << int(Qt::Key_Shift) << 50u << int(Qt::AltModifier | Qt::ShiftModifier);
    QTest::newRow("left super with alt and shift held") << int(Qt::Key_Super_L) << 133u
                                                        << int(Qt::AltModifier | Qt::ShiftModifier | Qt::MetaModifier);
    QTest::newRow("left control") << int(Qt::Key_Control) << 37u << int(Qt::ControlModifier);
    QTest::newRow("left alt with control held") << int(Qt::Key_Alt) << 64u << int(Qt::ControlModifier | Qt::AltModifier);
    // Caps Lock is also treated as a modifier key and yields nothing, even with Shift held.
    QTest::newRow("caps lock with shift held") << int(Qt::Key_CapsLock) << 66u << int(Qt::ShiftModifier);
}

void KeyboardShortcutTest::modifierKeyAloneIsNoShortcut()
{
    QFETCH(int, key);
    QFETCH(uint, xKeycode);
    QFETCH(int, modifiers);
    // Every row has a modifier set, so the only thing that rules these events out is that the
    // pressed key is itself a modifier.
    const QKeyEvent event(QEvent::KeyPress, key, Qt::KeyboardModifiers(modifiers), xKeycode, 0, 0);
    QVERIFY(!KeyboardShortcut::fromKeyEvent(event));
}

void KeyboardShortcutTest::positionsMatchTheUsKeymap()
{
    // The X server's US keymap names each position: the table must put every named key where
    // that name lives.
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11)
        QSKIP("needs an X server");
    // The key symbol table is built from the application's xcb connection and is freed after the
    // loop.
    xcb_key_symbols_t *symbols = xcb_key_symbols_alloc(x11->connection());
    // Each pair is a position and the keysym expected in column 0, the unshifted symbol; letters
    // use their lower-case keysyms.
    const QList<QPair<uint, xcb_keysym_t>> expected{
        {0, 'a'}, {1, 's'}, {2, 'd'}, {3, 'f'}, {4, 'h'}, {5, 'g'}, {6, 'z'}, {7, 'x'}, {8, 'c'}, {9, 'v'},
        {11, 'b'}, {12, 'q'}, {13, 'w'}, {14, 'e'}, {15, 'r'}, {16, 'y'}, {17, 't'}, {31, 'o'}, {32, 'u'},
        {34, 'i'}, {35, 'p'}, {37, 'l'}, {38, 'j'}, {40, 'k'}, {45, 'n'}, {46, 'm'},
        {18, '1'}, {19, '2'}, {20, '3'}, {21, '4'}, {23, '5'}, {22, '6'}, {26, '7'}, {28, '8'}, {25, '9'}, {29, '0'},
        {24, '='}, {27, '-'}, {30, ']'}, {33, '['}, {39, '\''}, {41, ';'}, {42, '\\'}, {43, ','}, {44, '/'},
        {47, '.'}, {50, '`'}, {36, 0xff0d}, {48, 0xff09}, {49, ' '}, {51, 0xff08}, {53, 0xff1b},
        {122, 0xffbe}, {120, 0xffbf}, {99, 0xffc0}, {118, 0xffc1}, {96, 0xffc2}, {97, 0xffc3}, {98, 0xffc4},
        {100, 0xffc5}, {101, 0xffc6}, {109, 0xffc7}, {103, 0xffc8}, {111, 0xffc9},
        {115, 0xff50}, {116, 0xff55}, {117, 0xffff}, {119, 0xff57}, {121, 0xff56},
        {123, 0xff51}, {124, 0xff53}, {125, 0xff54}, {126, 0xff52},
        {67, 0xffaa}, {69, 0xffab}, {75, 0xffaf}, {76, 0xff8d}, {78, 0xffad},
        {55, 0xffeb}, {56, 0xffe1}, {58, 0xffe9}, {59, 0xffe3}, {57, 0xffe5}, {KeyPositions::printKey, 0xff61}};
    for (const auto &[mac, keysym] : expected) {
        const auto xKeycode = KeyPositions::xKeycode(mac);
        // A position that has no X keycode fails, with the position as the message.
        QVERIFY2(xKeycode, qPrintable(QString::number(mac)));
        // Column 0 reads the server's current keymap, so this check holds only while a US layout
        // is loaded.
        const xcb_keysym_t actual = xcb_key_symbols_get_keysym(symbols, xcb_keycode_t(*xKeycode), 0);
        QVERIFY2(actual == keysym, qPrintable(QStringLiteral("mac %1 at X keycode %2 is keysym %3, not %4")
                                                  .arg(mac).arg(*xKeycode).arg(actual, 0, 16).arg(keysym, 0, 16)));
    }
    xcb_key_symbols_free(symbols);
}

void KeyboardShortcutTest::positionsRoundTrip()
{
    // Positions without an evdev code are skipped, and each one that has a code must map back to
    // itself.
    for (quint32 mac = 0; mac < 256; ++mac) {
        if (const auto evdev = KeyPositions::evdevCode(mac))
            QCOMPARE(KeyPositions::macKeyCode(*evdev), std::optional(mac));
    }
}

void KeyboardShortcutTest::conflictMessages_data()
{
    QTest::addColumn<CaptureShortcutBindings>("bindings");
    QTest::addColumn<QString>("message");
    // Rows are built from the defaults, so each row changes only the fields it is about.
    const CaptureShortcutBindings d = CaptureShortcutBindings::defaults();
    const quint32 print = KeyPositions::printKey;
    QTest::newRow("defaults") << d << "";
    // Two identical Print shortcuts get the uniqueness message, not the reserved-key message, so
    // duplicates are checked before reserved keys.
    QTest::newRow("duplicate wins over reserved")
        << CaptureShortcutBindings{{print, 0}, d.fullScreen, {print, 0}} << "Each shortcut must be unique.";
    QTest::newRow("print alone")
        << CaptureShortcutBindings{d.selectedArea, {print, 0}, d.window}
        << "Capture full screen conflicts with the desktop's screenshot key (Print).";
    // fullScreen and window both conflict here, but only the full-screen message appears, so
    // fullScreen is checked before window and the first conflict is the one reported.
    QTest::newRow("full screen checked first")
        << CaptureShortcutBindings{d.selectedArea, {print, 0x0800}, {print, 0x0200}}
        << "Capture full screen conflicts with the desktop's screenshot key (Alt+Print).";
    QTest::newRow("shift print") << CaptureShortcutBindings{{print, 0x0200}, d.fullScreen, d.window}
                                 << "Capture selected area conflicts with the desktop's screenshot key (Shift+Print).";
    QTest::newRow("control print") << CaptureShortcutBindings{d.selectedArea, d.fullScreen, {print, 0x1000}}
                                   << "Capture window conflicts with the desktop's screenshot key (Ctrl+Print).";
    // Print with 0x0100 (Super) is not reserved, so only some modifier combinations of Print
    // conflict.
    QTest::newRow("super print is free") << CaptureShortcutBindings{d.selectedArea, {print, 0x0100}, d.window} << "";
    // Shift+Super+3, which is position 20 with mask 0x0300, gets no message.
    QTest::newRow("the old reserved shift super 3 is free")
        << CaptureShortcutBindings{d.selectedArea, {20, 0x0300}, d.window} << "";
}

void KeyboardShortcutTest::conflictMessages()
{
    QFETCH(CaptureShortcutBindings, bindings);
    QFETCH(QString, message);
    // The probe accepts everything, so only duplicates and reserved keys can produce a message; no
    // message compares as an empty string.
    const auto result = conflictMessage(bindings, [](const KeyboardShortcut &) { return true; });
    QCOMPARE(result.value_or(QString()), message);
}

void KeyboardShortcutTest::probeStopsAtFirstRefusal()
{
    const CaptureShortcutBindings d = CaptureShortcutBindings::defaults();
    QList<KeyboardShortcut> probed;
    // Records each shortcut the probe is asked about, and refuses the fullScreen and window
    // defaults.
    const auto message = conflictMessage(d, [&](const KeyboardShortcut &shortcut) {
        probed.append(shortcut);
        return shortcut != d.fullScreen && shortcut != d.window;
    });
    QCOMPARE(message, "Capture full screen (Alt+Shift+Super+5) is already used by another app or the system.");
    // The list holds fullScreen alone: selectedArea is never handed to the probe, and checking
    // ends at fullScreen's refusal, before window is asked.
    QCOMPARE(probed, QList<KeyboardShortcut>{d.fullScreen});
}

// QTEST_MAIN creates a QGuiApplication, which positionsMatchTheUsKeymap needs for its X11 native
// interface.
QTEST_MAIN(KeyboardShortcutTest)
#include "tst_keyboardshortcut.moc"
