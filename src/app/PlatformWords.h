#pragma once

#include <QString>

// The words for the desktop's own places and keys: Glimra runs on Linux, so no text sends the user
// to a keyboard, file browser, secret store or settings pane of another system. Views, view
// models and messages take these words from here (QML through the Words singleton).
namespace glimra::words {

// Modifier names in the order shortcuts show them, joined with shortcutJoiner: "Alt+Shift+Super+4".
inline QString controlKey() { return QStringLiteral("Ctrl"); }
inline QString optionKey() { return QStringLiteral("Alt"); }
inline QString shiftKey() { return QStringLiteral("Shift"); }
inline QString commandKey() { return QStringLiteral("Super"); }
inline constexpr char16_t shortcutJoiner = u'+';

// A reserved combination, by its display string: "the desktop's screenshot key (Shift+Print)".
inline QString screenshotKeyLabel(const QString &shortcut)
{
    return QStringLiteral("the desktop's screenshot key (") + shortcut + u')';
}

// Under the shortcut editor.
inline QString shortcutNote()
{
    return QStringLiteral("Glimra checks for duplicate shortcuts, the desktop's screenshot keys, and combinations "
                          "other apps already registered. Not every global shortcut on your desktop can be detected.");
}

// Selects a capture in the file manager.
inline QString showInFolder() { return QStringLiteral("Show in Folder"); }

// The Secret Service that holds the destination and the SFTP password.
inline QString keyringErrorTitle() { return QStringLiteral("Keyring Error"); }
inline QString keyringReadFailed() { return QStringLiteral("Your credentials could not be read from the keyring."); }
inline QString credentialsNote() { return QStringLiteral("Credentials are stored securely in your desktop's keyring."); }

// The local destination.
inline QString localDestinationSummary()
{
    return QStringLiteral("Save captures to a folder on this computer. Clipboard gets the file path \u2014 no upload.");
}
inline QString staysOnYourComputer() { return QStringLiteral("Stays on your computer"); }

// X11 lets any client of the desktop session read the screen; there is no setting to switch on.
// Without a readable X display (a Wayland-only session, a login over SSH) capturing cannot work.
inline QString screenAccessMessage()
{
    return QStringLiteral("Glimra needs screen recording permission to capture your screen. "
                          "Start Glimra in an X11 desktop session to grant access.");
}
inline QString screenAccessSuggestion()
{
    return QStringLiteral("Choose an X11 (Xorg) session at the login screen, then start Glimra from that desktop.");
}
// The permission row's status while the screen cannot be read.
inline QString screenAccessStatus() { return QStringLiteral("Needs an X11 Session"); }

// The shipped configuration file beside the program, named in configuration errors.
inline QString infoFileName() { return QStringLiteral("Glimra.info"); }

} // namespace glimra::words
