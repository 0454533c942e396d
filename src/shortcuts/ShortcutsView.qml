import QtQuick
import QtQuick.Layouts
import Glimra

// The onboarding's shortcuts page: header, the editor filled with the stored bindings, a footnote.
ColumnLayout {
    id: page

    required property ShortcutBindingsDraft bindings

    spacing: 0

    Component.onCompleted: bindings.loadStored()

    OnboardingStepHeader {
        Layout.fillWidth: true
        iconSystemName: "command"
        title: "Global Shortcuts"
        subtitle: Words.globalHotKeysAvailable ? "Click a shortcut field and press your preferred key combination."
                                               : "Capture with keys of your choice."
        subtitleMaxWidth: 360
    }

    Rectangle {
        Layout.fillWidth: true
        implicitHeight: 1
        color: Theme.border
    }

    ShortcutsEditorView {
        Layout.fillWidth: true
        Layout.leftMargin: 24
        Layout.rightMargin: 24
        Layout.topMargin: 16
        Layout.bottomMargin: 16
        bindings: page.bindings
    }

    RowLayout {
        Layout.fillWidth: true
        Layout.leftMargin: 24
        Layout.rightMargin: 24
        Layout.bottomMargin: 12
        spacing: 6

        SymbolIcon {
            Layout.alignment: Qt.AlignTop
            Layout.topMargin: 1
            symbol: "info.circle"
            size: 12
            color: Theme.textSecondary
        }
        ReadableText {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            text: "You can change these later in Settings."
            font.pixelSize: 11
            font.weight: Font.Medium
            color: Theme.textSecondary
            wrapMode: Text.WordWrap
        }
    }
}
