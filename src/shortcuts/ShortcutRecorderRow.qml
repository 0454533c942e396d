import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Glimra

// A shortcut's title and its key field; clicking the field records the next combination.
RowLayout {
    id: row

    required property ShortcutBindingsDraft bindings
    required property string mode
    readonly property alias recorder: recorder

    spacing: 12

    ShortcutRecorder {
        id: recorder
        bindings: row.bindings
        mode: row.mode
    }

    // A closed window may only be hidden: its field must not go on taking the keys of the others.
    Connections {
        target: row.Window.window
        function onVisibleChanged() {
            if (!row.Window.window.visible && recorder.isRecording)
                recorder.toggle()
        }
    }

    ReadableText {
        Layout.fillWidth: true
        Layout.topMargin: 10
        Layout.bottomMargin: 10
        text: recorder.label
        font.pixelSize: 13
        font.weight: Font.DemiBold
        color: Theme.textPrimary
        elide: Text.ElideRight
    }

    Button {
        id: field


        Accessible.onPressAction: if (enabled) clicked()
        objectName: "keyField"
        Layout.preferredWidth: 160
        Layout.preferredHeight: 32
        // Clear of the dividers between the rows.
        Layout.topMargin: 6
        Layout.bottomMargin: 6
        padding: 0
        text: recorder.keyText
        // Return after a recording means done: it goes on to the next control (Space records
        // again). A field reached anew starts recording with Return.
        property bool enterMovesFocus: false
        property bool wasRecording: false
        onActiveFocusChanged: if (!activeFocus) enterMovesFocus = false
        Connections {
            target: recorder
            function onDisplayChanged() {
                if (recorder.isRecording === field.wasRecording)
                    return
                field.wasRecording = recorder.isRecording
                if (!recorder.isRecording && field.activeFocus)
                    field.enterMovesFocus = true
            }
        }
        Accessible.name: recorder.label + ": " + recorder.keyText
        Accessible.description: recorder.isRecording ? "Press a key combination, or Escape to keep the shortcut"
                                                     : "Click to record a new shortcut"
        contentItem: Text {
            text: field.text
            font.family: "monospace"
            font.pixelSize: 12
            color: recorder.isRecording ? Theme.accent : Theme.textPrimary
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
        }
        background: Rectangle {
            radius: 6
            color: recorder.isRecording ? Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.12) : Theme.surface
            border.width: 1
            border.color: recorder.isRecording ? Theme.accent : Theme.border
            FocusRing {
                owner: field
            }
        }
        onClicked: recorder.toggle()
    }
}
