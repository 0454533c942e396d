import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Window
import Glimra

// A small panel in the screen's top right corner while a delayed capture waits; it is gone before
// the picture is taken.
Window {
    id: panel
    required property CaptureCountdown countdown

    title: "Glimra Countdown"
    flags: Qt.Tool | Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint
    width: content.implicitWidth + 32
    height: content.implicitHeight + 24
    x: Screen.virtualX + Screen.width - width - 24
    y: Screen.virtualY + 24
    color: palette.window
    onClosing: countdown.cancel()

    Shortcut {
        sequences: [StandardKey.Cancel]
        onActivated: panel.countdown.cancel()
    }

    RowLayout {
        id: content
        anchors.centerIn: parent
        spacing: 12

        Label {
            objectName: "countdownText"
            text: panel.countdown.text
            font.pixelSize: 15
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Button {
            objectName: "cancelButton"
            Accessible.onPressAction: if (enabled) clicked()
            text: "Cancel"
            onClicked: panel.countdown.cancel()
        }
    }
}
