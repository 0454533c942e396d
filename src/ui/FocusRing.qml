import QtQuick
import Glimra

// Shows which control has the keyboard focus; placed inside the control's background. Drawn for
// any focus but a click's, so the control a window starts on shows it too.
Rectangle {
    property Item owner
    property real controlRadius: 6

    objectName: "focusRing"
    visible: owner !== null && owner.activeFocus && owner.focusReason !== Qt.MouseFocusReason

    anchors.fill: parent
    anchors.margins: -3
    radius: controlRadius + 3
    color: "transparent"
    border.width: 2
    border.color: Theme.accent
}
