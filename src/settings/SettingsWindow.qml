import QtQuick
import QtQuick.Window
import Glimra

// The settings window; its view model is made with it and loads once.
Window {
    id: window
    title: "Settings"
    // Of one size: tiling desktops float it at that size instead of stretching it over a tile.
    // Within its own monitor: the desktop's available height spans every monitor, and one at a
    // larger scale has fewer units (what does not fit scrolls).
    readonly property int fixedHeight: Math.max(Math.min(420, Screen.height - 48),
                                                Math.min(640, Screen.desktopAvailableHeight - 48, Screen.height - 48))
    width: 520
    height: fixedHeight
    minimumWidth: 520
    maximumWidth: 520
    minimumHeight: fixedHeight
    maximumHeight: fixedHeight
    color: Theme.background

    SettingsView {
        id: view
        objectName: "settingsView"
        anchors.fill: parent
        viewModel: App.newSettingsViewModel(view)
        // Reaches here from any control that leaves Escape alone (an open list or a recording
        // shortcut field takes it first).
        Keys.onEscapePressed: window.close()
    }
}
