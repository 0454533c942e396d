import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Glimra

// One line of text with its label above, in the destination forms' look ("onboarding": a
// monospaced field on the page colour) or the settings window's ("settings": a standard framed
// field).
ColumnLayout {
    id: root

    property string label
    property string placeholder
    property string text
    property string chrome: "onboarding"
    readonly property alias input: field

    // The user changed the text (not a change made by a binding).
    signal edited(string text)

    spacing: 4

    ReadableText {
        text: root.label
        font.pixelSize: 11
        font.weight: Font.Medium
        color: Theme.textSecondary
        Accessible.ignored: true
    }

    TextField {
        id: field
        Layout.fillWidth: true
        text: root.text
        placeholderText: root.placeholder
        onTextEdited: root.edited(text)
        selectByMouse: true
        font.family: root.chrome === "onboarding" ? "monospace" : Qt.application.font.family
        font.pixelSize: 12
        leftPadding: 8
        rightPadding: 8
        topPadding: 6
        bottomPadding: 6
        color: Theme.textPrimary
        placeholderTextColor: Qt.rgba(Theme.textSecondary.r, Theme.textSecondary.g, Theme.textSecondary.b, 0.6)
        selectionColor: Theme.accent
        selectedTextColor: Theme.onAccent
        background: FieldBackground {
            chrome: root.chrome
            focused: field.activeFocus
        }
        Accessible.name: root.label
    }
}
