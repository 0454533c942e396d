import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Glimra

// A password field with an eye button that shows the text; hidden again whenever it is built.
ColumnLayout {
    id: root

    property string title
    property string text
    property string prompt
    // "onboarding": the destination forms' field; "settings": a standard framed field.
    property string chrome: "onboarding"
    property bool isRevealed: false
    readonly property alias input: field

    signal edited(string text)

    spacing: 4

    // Read as a label of its own: the field cannot carry it as its name.
    ReadableText {
        text: root.title
        font.pixelSize: 11
        font.weight: Font.Medium
        color: Theme.textSecondary
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 6

        TextField {
            id: field
            objectName: "passwordField"
            Layout.fillWidth: true
            text: root.text
            placeholderText: root.prompt
            // One field for both states, so switching keeps the text and the cursor.
            echoMode: root.isRevealed ? TextInput.Normal : TextInput.Password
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
            Accessible.name: root.title
            // Qt hides the name of a password field from assistive technologies: the description
            // says it, and it is put back when Qt sets the placeholder there on becoming active.
            readonly property string spokenDescription: root.prompt !== "" ? root.title + ", " + root.prompt : root.title
            Accessible.description: spokenDescription
            Accessible.onDescriptionChanged: if (Accessible.description !== spokenDescription) Accessible.description = spokenDescription
            Accessible.passwordEdit: !root.isRevealed
        }

        AbstractButton {
            id: reveal


            Accessible.onPressAction: if (enabled) clicked()
            objectName: "revealButton"
            implicitWidth: 28
            implicitHeight: 28
            focusPolicy: Qt.StrongFocus
            onClicked: root.isRevealed = !root.isRevealed
            readonly property string label: root.isRevealed ? "Hide password" : "Show password"
            ToolTip.visible: hovered || visualFocus
            ToolTip.delay: 500
            ToolTip.text: label
            Accessible.role: Accessible.Button
            Accessible.name: label
            contentItem: Item {
                SymbolIcon {
                    anchors.centerIn: parent
                    symbol: root.isRevealed ? "eye.slash" : "eye"
                    size: 14
                    color: Theme.textSecondary
                }
            }
            background: Rectangle {
                radius: 6
                color: reveal.down ? Theme.surfaceRaised : "transparent"
                FocusRing {
                    owner: reveal
                }
            }
        }
    }
}
