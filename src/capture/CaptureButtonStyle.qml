import QtQuick
import QtQuick.Templates as T
import Glimra

// One of the capture window's three buttons: symbol and title, the primary one on the accent.
T.Button {
    id: control
    Accessible.onPressAction: if (enabled) clicked()

    property bool isPrimary: false
    property string symbol

    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: implicitContentHeight + topPadding + bottomPadding
    leftPadding: 12
    rightPadding: 12
    topPadding: 8
    bottomPadding: 8
    font.pixelSize: 13
    font.weight: Font.DemiBold
    opacity: (down ? 0.8 : 1.0) * (enabled ? 1.0 : 0.5)

    contentItem: Item {
        implicitWidth: label.implicitWidth
        implicitHeight: label.implicitHeight
        Row {
            id: label
            anchors.centerIn: parent
            spacing: 6
            SymbolIcon {
                anchors.verticalCenter: parent.verticalCenter
                symbol: control.symbol
                size: 15
                color: title.color
            }
            ReadableText {
                id: title
                text: control.text
                font: control.font
                color: control.isPrimary ? Theme.onAccent : Theme.textPrimary
            }
        }
    }
    background: Rectangle {
        radius: 8
        color: control.isPrimary ? Theme.accent : Theme.surfaceRaised
        border.width: control.isPrimary ? 0 : 1
        // The desktop's separator: a faint line in either appearance.
        border.color: Theme.dark ? Qt.rgba(1, 1, 1, 0.1) : Qt.rgba(0, 0, 0, 0.1)
        FocusRing {
            controlRadius: 8
            owner: control
        }
    }
}
