import QtQuick
import Glimra

// The frame behind a text field in the onboarding or the settings look.
Rectangle {
    property string chrome: "onboarding"
    property bool focused: false

    implicitHeight: 28
    radius: 6
    color: chrome === "onboarding" ? Theme.background : Theme.surface
    border.width: 1
    border.color: focused ? Theme.accent
                          : Qt.rgba(Theme.border.r, Theme.border.g, Theme.border.b, chrome === "onboarding" ? 0.7 : 1)
}
