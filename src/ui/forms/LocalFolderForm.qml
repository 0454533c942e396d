import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Glimra

// The captures folder: typed, or picked in the desktop's folder chooser. Bound to plain
// properties; the owner checks the text and answers the signals.
Control {
    id: form

    property string localSavePath
    property string localPathError
    // Where the chooser opens.
    property url chooserFolder
    property string chrome: "onboarding"
    readonly property bool onboarding: chrome === "onboarding"
    readonly property alias pathField: pathField

    signal localSavePathEdited(string text)
    // The folder field lost the keyboard focus (gaining it, or the first showing, says nothing).
    signal pathFieldLostFocus()
    // A folder confirmed in the chooser.
    signal folderChosen(url folder)

    padding: onboarding ? 16 : 0

    background: Rectangle {
        visible: form.onboarding
        radius: 8
        color: Theme.surface
        border.width: 1
        border.color: Qt.rgba(Theme.border.r, Theme.border.g, Theme.border.b, 0.5)
    }

    contentItem: ColumnLayout {
        spacing: form.onboarding ? 12 : 8

        LabelledField {
            id: pathField
            objectName: "folderField"
            Layout.fillWidth: true
            label: "Save folder"
            placeholder: Defaults.localFolder
            chrome: form.chrome
            text: form.localSavePath
            onEdited: text => form.localSavePathEdited(text)
            Connections {
                target: pathField.input
                function onActiveFocusChanged() {
                    if (!pathField.input.activeFocus)
                        form.pathFieldLostFocus()
                }
            }
        }

        OutlinedButtonStyle {
            objectName: "chooseFolderButton"
            text: "Choose Folder"
            onClicked: {
                chooser.active = true
                chooser.item.open()
            }
        }

        ReadableText {
            Layout.fillWidth: true
            text: "Captures are saved as PNG files in this folder. Clipboard gets the file path."
            wrapMode: Text.WordWrap
            font.pixelSize: 11
            color: Theme.textSecondary
        }

        ReadableText {
            objectName: "localPathError"
            visible: text !== ""
            Layout.fillWidth: true
            text: form.localPathError
            wrapMode: Text.WordWrap
            font.pixelSize: 12
            font.weight: Font.Medium
            color: Theme.error
            Accessible.role: Accessible.AlertMessage
            Accessible.name: text
        }
    }

    // Named by its file, not its type: the dialogs module is loaded on the first press.
    Loader {
        id: chooser
        active: false
        source: "FolderChooser.qml"
        onLoaded: item.currentFolder = Qt.binding(() => form.chooserFolder)
    }
    Connections {
        target: chooser.item
        function onAccepted() {
            form.folderChosen(chooser.item.selectedFolder)
        }
    }
}
