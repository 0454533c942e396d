import QtQuick
import QtQuick.Window
import Glimra

// The settings window; its view model is made with it and loads once.
Window {
    id: window
    title: "Settings"
    // Of one size: tiling desktops float it at that size instead of stretching it over a tile.
    readonly property int fixedHeight: Math.max(420, Math.min(640, Screen.desktopAvailableHeight - 48))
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
