import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Glimra

// The three shortcut fields, the message about them and a note on what is checked. It changes the
// draft only; the page that owns the draft validates and saves.
ColumnLayout {
    id: editor

    required property ShortcutBindingsDraft bindings

    spacing: 0

    // A desktop whose portal binds the keys: the keys it bound, changed in its own settings.
    readonly property bool desktopBinds: !Words.globalHotKeysAvailable && editor.bindings.desktopBinds

    Repeater {
        model: editor.desktopBinds ? editor.bindings.desktopTriggers : []
        RowLayout {
            required property string modelData
            required property int index
            Layout.fillWidth: true
            spacing: 12
            ReadableText {
                Layout.fillWidth: true
                text: editor.bindings.desktopTriggerTitles[index]
                font.pixelSize: 13
                font.weight: Font.DemiBold
                color: Theme.textPrimary
                elide: Text.ElideRight
            }
            ReadableText {
                objectName: "desktopTrigger"
                text: modelData
                font.pixelSize: 12
                font.family: "monospace"
                color: Theme.textPrimary
                Accessible.name: editor.bindings.desktopTriggerTitles[index] + ": " + modelData
            }
        }
    }
    OutlinedButtonStyle {
        objectName: "changeInSystemSettings"
        Layout.topMargin: 8
        visible: editor.desktopBinds && editor.bindings.canConfigureInDesktop
        text: "Change in System Settings"
        onClicked: editor.bindings.configureInDesktop()
    }
    ReadableText {
        objectName: "desktopSettingsNote"
        Layout.fillWidth: true
        Layout.topMargin: 8
        visible: editor.desktopBinds && !editor.bindings.canConfigureInDesktop
        text: "The desktop chose these keys. Change them in your desktop's settings, under Shortcuts."
        font.pixelSize: 12
        color: Theme.textSecondary
        wrapMode: Text.WordWrap
    }

    // A desktop that gives programs no global keys (Wayland without the portal's shortcuts): its
    // own keyboard settings run the commands instead.
    ReadableText {
        objectName: "desktopShortcutNote"
        Layout.fillWidth: true
        Layout.bottomMargin: 8
        visible: !Words.globalHotKeysAvailable && !editor.desktopBinds
        text: Words.desktopShortcutNote
        font.pixelSize: 12
        color: Theme.textPrimary
        wrapMode: Text.WordWrap
    }

    Repeater {
        model: Words.globalHotKeysAvailable || editor.desktopBinds ? [] : Words.captureCommands
        RowLayout {
            required property string modelData
            required property int index
            Layout.fillWidth: true
            spacing: 12
            ReadableText {
                Layout.fillWidth: true
                text: Words.captureCommandTitles[index]
                font.pixelSize: 13
                font.weight: Font.DemiBold
                color: Theme.textPrimary
                elide: Text.ElideRight
            }
            // Selectable, so the command can be copied into the desktop's settings.
            TextField {
                objectName: "captureCommand"
                Layout.preferredWidth: 220
                readOnly: true
                selectByMouse: true
                text: modelData
                font.family: "monospace"
                font.pixelSize: 12
                Accessible.name: Words.captureCommandTitles[index] + ": " + modelData
            }
        }
    }

    Repeater {
        // The order users read them in: the window, the area, the whole screen.
        model: Words.globalHotKeysAvailable ? ["window", "selectedArea", "fullScreen"] : []
        ColumnLayout {
            required property string modelData
            required property int index
            Layout.fillWidth: true
            spacing: 0
            Rectangle {
                objectName: "rowDivider"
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

    ReadableText {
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

    ReadableText {
        Layout.fillWidth: true
        Layout.topMargin: 8
        visible: Words.globalHotKeysAvailable
        text: Words.shortcutNote
        font.pixelSize: 11
        color: Theme.textSecondary
        wrapMode: Text.WordWrap
    }
}
