import QtQuick
import QtQuick.Window
import Glimra

// Stands in for the settings window until it is built.
Window {
    title: "Glimra Settings"
    width: 480
    height: 320
    color: Theme.background

    Text {
        anchors.centerIn: parent
        text: "Settings"
        font.pixelSize: 15
        color: Theme.textPrimary
    }
}
