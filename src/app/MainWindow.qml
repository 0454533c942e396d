import QtQuick
import QtQuick.Window
import Glimra

// The main window, "main". The program keeps running when it is closed; App.showMainWindow()
// makes it again.
Window {
    objectName: "main"
    title: "Glimra"
    minimumWidth: 480
    minimumHeight: 300
    width: 520
    height: 360
    color: Theme.background

    // Behind the content: no title bar controls during onboarding, an ordinary window after.
    WindowBackgroundConfigurator {
        anchors.fill: parent
        hidesWindowControls: !App.onboardingComplete
        backgroundColor: Theme.background
    }

    MainWindowContent {
        anchors.fill: parent
    }
}
