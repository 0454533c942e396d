import QtQuick
import QtQuick.Templates as T
import Glimra

// The main action of a page: white (dark: dark blue) text on the accent fill, dimmed while pressed.
T.Button {
    id: control
    // Screen readers press it as a click does (Qt Quick leaves their press unanswered).
    Accessible.onPressAction: if (enabled) clicked()

    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: implicitContentHeight + topPadding + bottomPadding
    leftPadding: 20
    rightPadding: 20
    topPadding: 8
    bottomPadding: 8
    font.pixelSize: 13
    font.weight: Font.DemiBold
    opacity: (down ? 0.85 : 1.0) * (enabled ? 1.0 : 0.5)

    contentItem: Text {
        text: control.text
        font: control.font
        color: Theme.onAccent
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    background: Rectangle {
        radius: 6
        color: Theme.accent
        FocusRing {
            owner: control
        }
    }
}
