import QtQuick
import QtQuick.Templates as T
import Glimra

// A bordered button on the surface colour; the fill turns raised while pressed.
T.Button {
    id: control
    Accessible.onPressAction: if (enabled) clicked()

    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: implicitContentHeight + topPadding + bottomPadding
    leftPadding: 12
    rightPadding: 12
    topPadding: 6
    bottomPadding: 6
    font.pixelSize: 13
    opacity: enabled ? 1.0 : 0.5

    contentItem: Text {
        text: control.text
        font: control.font
        color: Theme.textPrimary
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    background: Rectangle {
        radius: 6
        color: control.down ? Theme.surfaceRaised : Theme.surface
        border.width: 1
        border.color: Theme.border
        FocusRing {
            owner: control
        }
    }
}
