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
    // The onboarding's pages need room (the destination cards most); the capture window little.
    width: App.onboardingComplete ? 520 : 720
    height: App.onboardingComplete ? 360 : Math.min(840, Screen.desktopAvailableHeight - 48)
    color: Theme.background

    // Behind the content: no title bar controls during onboarding, an ordinary window after.
    WindowBackgroundConfigurator {
        anchors.fill: parent
        hidesWindowControls: !App.onboardingComplete
        backgroundColor: Theme.background
    }

    RootView {
        anchors.fill: parent
    }
}
