import QtQuick
import QtQuick.Window
import Glimra

// The settings window; its view model is made with it and loads once.
Window {
    title: "Settings"
    minimumWidth: 480
    minimumHeight: 420
    width: 520
    height: 640
    color: Theme.background

    SettingsView {
        id: view
        anchors.fill: parent
        viewModel: App.newSettingsViewModel(view)
    }
}
