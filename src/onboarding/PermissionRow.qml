import QtQuick
import QtQuick.Layouts
import Glimra

// A permission with its state and the button that asks for it.
Item {
    id: row

    property string icon
    property string title
    property bool granted
    property string status
    // What to do while it is missing; empty when nothing can be said.
    property string hint

    signal action()

    implicitHeight: Math.max(tile.height, texts.implicitHeight) + 24

    IconTile {
        id: tile
        anchors.left: parent.left
        anchors.verticalCenter: parent.verticalCenter
        symbol: row.icon
    }

    ColumnLayout {
        id: texts
        anchors.left: tile.right
        anchors.leftMargin: 16
        anchors.right: button.left
        anchors.rightMargin: 16
        anchors.verticalCenter: parent.verticalCenter
        spacing: 2
        ReadableText {
            Layout.fillWidth: true
            text: row.title
            font.pixelSize: 13
            font.weight: Font.DemiBold
            color: Theme.textPrimary
        }
        RowLayout {
            spacing: 5
            Rectangle {
                width: 7
                height: 7
                radius: 3.5
                color: row.granted ? Theme.systemGreen : Theme.error
            }
            ReadableText {
                objectName: "permissionStatus"
                text: row.status
                font.pixelSize: 11
                font.weight: Font.Medium
                color: row.granted ? Theme.systemGreen : Theme.error
            }
        }
        ReadableText {
            visible: text !== ""
            Layout.fillWidth: true
            text: row.hint
            wrapMode: Text.WordWrap
            font.pixelSize: 11
            color: Theme.textSecondary
        }
    }

    OutlinedButtonStyle {
        id: button
        objectName: "grantAccessButton"
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        text: row.granted ? "Enabled" : "Grant Access"
        enabled: !row.granted
        onClicked: row.action()
        Accessible.description: row.title + ": " + row.status
    }
}
