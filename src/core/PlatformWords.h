#pragma once

#include <QString>
#include <QStringList>

#include "platform/DisplayServer.h"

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

// The desktop session the texts speak of: set once at start, before any window shows.
inline DisplayServer &displayServer()
{
    static DisplayServer server = DisplayServer::x11;
    return server;
}

// App Cloud is this computer's own upload server (a build naming no endpoint): set once at start.
inline bool &ownUploadServer()
{
    static bool own = false;
    return own;
}

// The README that explains running the upload server (installed beside the program's data, else
// the one of the source tree the program was built from): set once at start; empty when none.
inline QString &uploadServerReadme()
{
    static QString url;
    return url;
}

// Added to the App Cloud texts while its links point at this computer alone; none for a build that
// names its endpoint.
inline QString ownUploadServerSentence()
{
    if (!ownUploadServer())
        return {};
    return QStringLiteral("Links work on this computer only. To share them, run glimra-upload-server where others can reach it.");
}

// The same as rich text: glimra-upload-server links to the README's section when there is one.
inline QString ownUploadServerNote()
{
    if (!ownUploadServer())
        return {};
    const QString name = uploadServerReadme().isEmpty()
                             ? QStringLiteral("glimra-upload-server")
                             : QStringLiteral("<a href=\"") + uploadServerReadme().toHtmlEscaped()
                                   + QStringLiteral("#your-own-upload-endpoint-glimra-upload-server\">glimra-upload-server</a>");
    return QStringLiteral("Links work on this computer only. To share them, run ") + name
           + QStringLiteral(" where others can reach it.");
}

// X11 lets any client of the desktop session read the screen; there is no setting to switch on.
// Without a readable X display (a login over SSH) capturing cannot work. On Wayland only the
// desktop portal reads the screen, and the desktop may ask the user or refuse.
inline QString screenAccessMessage()
{
    if (displayServer() == DisplayServer::wayland)
        return QStringLiteral("Glimra needs screen recording permission to capture your screen. "
                              "Your desktop's screenshot portal refused or is missing.");
    return QStringLiteral("Glimra needs screen recording permission to capture your screen. "
                          "Start Glimra in an X11 desktop session to grant access.");
}
inline QString screenAccessSuggestion()
{
    if (displayServer() == DisplayServer::wayland)
        return QStringLiteral("Capture again and allow Glimra when your desktop asks. If it does not ask, allow "
                              "screenshots for Glimra in the desktop's privacy settings, and check that "
                              "xdg-desktop-portal and your desktop's portal are installed.");
    return QStringLiteral("Choose an X11 (Xorg) session at the login screen, then start Glimra from that desktop.");
}
// The permission row's status while the screen cannot be read.
inline QString screenAccessStatus()
{
    if (displayServer() == DisplayServer::wayland)
        return QStringLiteral("Needs the Desktop's Screenshot Portal");
    return QStringLiteral("Needs an X11 Session");
}

// A Wayland desktop whose screenshot dialog cannot pick one window.
inline QString windowCaptureUnavailable()
{
    return QStringLiteral("This desktop's screenshot portal cannot pick a single window. "
                          "Capture an area around the window instead.");
}

// Wayland lets no program take keys for the whole desktop; the desktop's own keyboard settings
// can run a command instead.
inline bool globalHotKeysAvailable() { return displayServer() == DisplayServer::x11; }
inline QString desktopShortcutNote()
{
    return QStringLiteral("This desktop does not let programs set global shortcuts: in your desktop's keyboard "
                          "settings, add custom shortcuts that run these commands.");
}
// Whether this desktop lets the user pick one window to capture (a Wayland desktop whose portal
// has no window picker does not): set once at start, with the display server.
inline bool &windowCaptureOffered()
{
    static bool offered = true;
    return offered;
}
// The commands for the captures this desktop can take, in the shortcut editor's order (window,
// area, full screen).
inline QStringList captureCommands()
{
    QStringList commands{QStringLiteral("glimra --capture area"), QStringLiteral("glimra --capture full")};
    if (windowCaptureOffered())
        commands.prepend(QStringLiteral("glimra --capture window"));
    return commands;
}

// The shipped configuration file beside the program, named in configuration errors.
inline QString infoFileName() { return QStringLiteral("Glimra.info"); }

} // namespace glimra::words
