import QtQuick
import QtQuick.Layouts
import Glimra

// The switch for starting Glimra with the desktop session.
Item {
    id: row

    property bool isEnabled

    signal toggled(bool enabled)

    implicitHeight: Math.max(tile.height, texts.implicitHeight) + 24

    IconTile {
        id: tile
        anchors.left: parent.left
        anchors.verticalCenter: parent.verticalCenter
        symbol: "power"
    }

    ColumnLayout {
        id: texts
        anchors.left: tile.right
        anchors.leftMargin: 16
        anchors.right: toggle.left
        anchors.rightMargin: 16
        anchors.verticalCenter: parent.verticalCenter
        spacing: 2
        ReadableText {
            Layout.fillWidth: true
            text: "Open at login"
            font.pixelSize: 13
            font.weight: Font.DemiBold
            color: Theme.textPrimary
        }
        ReadableText {
            Layout.fillWidth: true
            text: "Start Glimra when you sign in so hotkeys work right away."
            wrapMode: Text.WordWrap
            font.pixelSize: 11
            color: Theme.textSecondary
        }
    }

    ToggleSwitch {
        id: toggle
        objectName: "launchAtLoginSwitch"
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        checked: row.isEnabled
        onToggled: row.toggled(checked)
        Accessible.name: "Open at login"
    }
}
