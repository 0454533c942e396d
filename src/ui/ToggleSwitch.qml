import QtQuick
import QtQuick.Templates as T
import Glimra

// An on/off switch in the theme's colours, with the focus ring when reached by keyboard.
T.Switch {
    id: toggle

    implicitWidth: 38
    implicitHeight: 22
    // A screen reader's press or toggle flips it as a click does.
    Accessible.onPressAction: flip()
    Accessible.onToggleAction: flip()

    function flip() {
        if (!enabled)
            return
        toggle.toggle()
        toggle.toggled()
        toggle.clicked()
    }
    indicator: Rectangle {
        implicitWidth: 38
        implicitHeight: 22
        radius: height / 2
        color: toggle.checked ? Theme.accent : Theme.border
        Behavior on color { ColorAnimation { duration: 150 } }
        Rectangle {
            x: toggle.checked ? parent.width - width - 2 : 2
            y: 2
            width: 18
            height: 18
            radius: 9
            color: toggle.checked ? Theme.onAccent : Theme.background
            Behavior on x { NumberAnimation { duration: 150; easing.type: Easing.InOutQuad } }
        }
        FocusRing {
            controlRadius: parent.radius
            owner: toggle
        }
    }
    contentItem: Item {}
}
