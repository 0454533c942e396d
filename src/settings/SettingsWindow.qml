import QtQuick
import QtQuick.Window
import Glimra

// The settings window; its view model is made with it and loads once.
Window {
    id: window
    title: "Settings"
    minimumWidth: 480
    minimumHeight: 420
    width: 520
    height: 640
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
