import QtQuick
import QtQuick.Window
import Glimra

// The main window, "main". The program keeps running when it is closed; App.showMainWindow()
// makes it again.
Window {
    id: window

    // Title bar and frame; false takes them away on the same window (during onboarding).
    property bool decorated: true

    objectName: "main"
    title: "Glimra"
    flags: decorated ? Qt.Window : Qt.Window | Qt.FramelessWindowHint
    minimumWidth: 480
    minimumHeight: 300
    width: 520
    height: 360
    color: Theme.background

    MainWindowContent {
        anchors.fill: parent
    }
}
