import QtQuick
import QtQuick.Layouts
import Glimra

// A folder on this computer as the destination.
ColumnLayout {
    id: page

    required property LocalDestinationStep step
    // Where the keyboard starts while there is no folder.
    readonly property Item firstField: form.pathField.input

    spacing: 0

    OnboardingStepHeader {
        Layout.fillWidth: true
        iconSystemName: "internaldrive"
        title: "Choose save folder"
        subtitle: "Captures save to this folder; clipboard gets the file path."
        subtitleMaxWidth: 420
    }

    Divider {}

    ColumnLayout {
        Layout.fillWidth: true
        Layout.leftMargin: 24
        Layout.rightMargin: 24
        Layout.topMargin: 16
        Layout.bottomMargin: 16
        spacing: 16

        LocalFolderForm {
            id: form
            objectName: "localFolderForm"
            Layout.fillWidth: true
            localSavePath: page.step.localSavePath
            localPathError: page.step.localPathError
            chooserFolder: page.step.chooserFolder
            onLocalSavePathEdited: text => page.step.localSavePath = text
            onPathFieldLostFocus: page.step.pathFieldLostFocus()
            onFolderChosen: folder => page.step.applyChosenFolder(folder)
        }

        ErrorLine {
            Layout.fillWidth: true
            text: page.step.errorMessage
        }
    }
}
