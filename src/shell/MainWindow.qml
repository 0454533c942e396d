import QtQuick
import QtQuick.Window
import Glimra

// The main window, "main". The program keeps running when it is closed; App.showMainWindow()
// makes it again.
Window {
    objectName: "main"
    title: "Glimra"
    // The onboarding's pages need room (the destination cards most); the capture window little.
    readonly property int fixedWidth: App.onboardingComplete ? 520 : 720
    // Within its own monitor: the desktop's available height spans every monitor (the pages scroll).
    readonly property int fixedHeight: App.onboardingComplete ? 360 : Math.min(840, Screen.desktopAvailableHeight - 48,
                                                                                Screen.height - 48)
    width: fixedWidth
    height: fixedHeight
    // Of one size: tiling desktops float it at that size instead of stretching it over a tile.
    minimumWidth: fixedWidth
    maximumWidth: fixedWidth
    minimumHeight: fixedHeight
    maximumHeight: fixedHeight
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
