import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Window
import Glimra

Window {
    id: dialog
    required property DisplayChoiceViewModel viewModel

    title: "Glimra"
    flags: Qt.Dialog
    modality: Qt.ApplicationModal
    width: Math.max(360, content.implicitWidth + 48)
    height: content.implicitHeight + 48
    minimumWidth: width
    maximumWidth: width
    minimumHeight: height
    maximumHeight: height
    color: palette.window
    onClosing: viewModel.cancel()

    Shortcut {
        sequences: [StandardKey.Cancel]
        onActivated: dialog.viewModel.cancel()
    }

    ColumnLayout {
        id: content
        anchors.fill: parent
        anchors.margins: 24
        spacing: 12

        Label {
            text: dialog.viewModel.message
            font.bold: true
            font.pixelSize: 15
        }
        Label {
            text: dialog.viewModel.informativeText
            opacity: 0.8
        }
        Repeater {
            model: dialog.viewModel.displayTitles
            Button {
                Accessible.onPressAction: if (enabled) clicked()
                required property string modelData
                required property int index
                Layout.fillWidth: true
                text: modelData
                // The keyboard starts on the first display.
                focus: index === 0
                onClicked: dialog.viewModel.choose(index)
            }
        }
        Button {
            Accessible.onPressAction: if (enabled) clicked()
            objectName: "cancelButton"
            Layout.fillWidth: true
            text: "Cancel"
            onClicked: dialog.viewModel.cancel()
        }
    }
}
