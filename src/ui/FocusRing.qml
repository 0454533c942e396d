import QtQuick
import Glimra

// Shows which control has the keyboard focus; placed inside the control's background.
Rectangle {
    property real controlRadius: 6

    objectName: "focusRing"

    anchors.fill: parent
    anchors.margins: -3
    radius: controlRadius + 3
    color: "transparent"
    border.width: 2
    border.color: Theme.accent
}
