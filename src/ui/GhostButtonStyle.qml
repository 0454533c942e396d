import QtQuick
import QtQuick.Templates as T
import Glimra

// A quiet secondary action: secondary-coloured text without a fill, a faint wash while pressed.
T.Button {
    id: control
    Accessible.onPressAction: if (enabled) clicked()

    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: implicitContentHeight + topPadding + bottomPadding
    leftPadding: 16
    rightPadding: 16
    topPadding: 8
    bottomPadding: 8
    font.pixelSize: 13
    font.weight: Font.DemiBold
    opacity: enabled ? 1.0 : 0.5

    contentItem: Text {
        text: control.text
        font: control.font
        color: Theme.textSecondary
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    background: Rectangle {
        radius: 6
        color: control.down ? Qt.rgba(0, 0, 0, 0.05) : "transparent"
        FocusRing {
            owner: control
        }
    }
}
