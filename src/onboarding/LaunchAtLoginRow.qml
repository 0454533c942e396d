import QtQuick
import QtQuick.Templates as T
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
        Text {
            Layout.fillWidth: true
            text: "Open at login"
            font.pixelSize: 13
            font.weight: Font.DemiBold
            color: Theme.textPrimary
        }
        Text {
            Layout.fillWidth: true
            text: "Start Glimra when you sign in so hotkeys work right away."
            wrapMode: Text.WordWrap
            font.pixelSize: 11
            color: Theme.textSecondary
        }
    }

    T.Switch {
        id: toggle
        objectName: "launchAtLoginSwitch"
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        implicitWidth: 38
        implicitHeight: 22
        checked: row.isEnabled
        onToggled: row.toggled(checked)
        Accessible.name: "Open at login"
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
                visible: toggle.visualFocus
            }
        }
        contentItem: Item {}
    }
}
