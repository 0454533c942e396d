import QtQuick
import QtQuick.Layouts
import Glimra

// The three shortcut fields, the message about them and a note on what is checked. It changes the
// draft only; the page that owns the draft validates and saves.
ColumnLayout {
    id: editor

    required property ShortcutBindingsDraft bindings

    spacing: 0

    Repeater {
        // The order users read them in: the window, the area, the whole screen.
        model: ["window", "selectedArea", "fullScreen"]
        ColumnLayout {
            required property string modelData
            required property int index
            Layout.fillWidth: true
            spacing: 0
            Rectangle {
                Layout.fillWidth: true
                implicitHeight: 1
                color: Theme.border
                visible: index > 0
            }
            ShortcutRecorderRow {
                Layout.fillWidth: true
                bindings: editor.bindings
                mode: modelData
            }
        }
    }

    Text {
        objectName: "conflictMessage"
        Layout.fillWidth: true
        Layout.topMargin: 8
        visible: editor.bindings.hasConflictMessage
        text: editor.bindings.conflictMessage
        font.pixelSize: 11
        font.weight: Font.Medium
        color: Theme.error
        wrapMode: Text.WordWrap
        Accessible.role: Accessible.AlertMessage
    }

    Text {
        Layout.fillWidth: true
        Layout.topMargin: 8
        text: Words.shortcutNote
        font.pixelSize: 11
        color: Theme.textSecondary
        wrapMode: Text.WordWrap
    }
}
