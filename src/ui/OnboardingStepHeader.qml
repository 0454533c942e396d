import QtQuick
import Glimra

// The icon, title and subtitle at the top of an onboarding step (and of the shortcuts page).
Item {
    id: header

    required property string iconSystemName
    required property string title
    required property string subtitle
    required property real subtitleMaxWidth

    implicitWidth: column.implicitWidth + 48
    implicitHeight: column.implicitHeight + 24 + 16

    Column {
        id: column
        x: 24
        y: 24
        width: header.width - 48

        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 48
            height: 48
            radius: 24
            color: Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.1)
            SymbolIcon {
                anchors.centerIn: parent
                symbol: header.iconSystemName
                size: 22
                color: Theme.accent
            }
        }
        Item {
            width: 1
            height: 16
        }
        ReadableText {
            objectName: "headerTitle"
            width: parent.width
            text: header.title
            font.pixelSize: 28
            font.bold: true
            font.letterSpacing: -0.56
            color: Theme.textPrimary
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            Accessible.role: Accessible.Heading
        }
        Item {
            width: 1
            height: 8
        }
        ReadableText {
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(parent.width, header.subtitleMaxWidth)
            text: header.subtitle
            font.pixelSize: 13
            color: Theme.textSecondary
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
        }
    }
}
