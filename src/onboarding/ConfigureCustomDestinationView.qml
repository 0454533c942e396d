import QtQuick
import QtQuick.Layouts
import Glimra

// The user's own server: the protocol, and its form (SFTP, an S3 bucket or an HTTP upload service)
// with the connection test.
ColumnLayout {
    id: page

    required property CustomDestinationStep step
    readonly property bool sftpChosen: step.selectedOption === Core.ConfigureDestinationOption.sftp
    readonly property bool s3Chosen: step.selectedOption === Core.ConfigureDestinationOption.s3
    readonly property bool httpChosen: step.selectedOption === Core.ConfigureDestinationOption.http
    // Where the keyboard starts while the form is not filled in.
    readonly property Item firstField: form.hostField.input

    spacing: 0

    OnboardingStepHeader {
        Layout.fillWidth: true
        iconSystemName: "server.rack"
        title: "Configure Destination"
        subtitle: "Where should your captures go?"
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

        RowLayout {
            spacing: 12
            Rectangle {
                width: 40
                height: 40
                color: Theme.surfaceRaised
                SymbolIcon {
                    anchors.centerIn: parent
                    symbol: "server.rack"
                    size: 22
                    color: Theme.textSecondary
                }
            }
            ColumnLayout {
                spacing: 2
                ReadableText {
                    text: "Custom Upload"
                    font.pixelSize: 13
                    font.weight: Font.DemiBold
                    color: Theme.textPrimary
                }
                ReadableText {
                    text: "Bring your own storage"
                    font.pixelSize: 11
                    font.weight: Font.Medium
                    color: Theme.textSecondary
                }
            }
        }

        ReadableText {
            Layout.fillWidth: true
            text: "Choose your custom upload destination."
            wrapMode: Text.WordWrap
            font.pixelSize: 13
            color: Theme.textSecondary
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Repeater {
                model: [
                    { option: Core.ConfigureDestinationOption.sftp, name: "sftp", label: "SFTP",
                      symbol: "folder.badge.gearshape" },
                    { option: Core.ConfigureDestinationOption.s3, name: "s3", label: "S3", symbol: "externaldrive" },
                    { option: Core.ConfigureDestinationOption.http, name: "http", label: "HTTP", symbol: "globe" }
                ]
                ProtocolTile {
                    required property var modelData
                    objectName: modelData.name + "Tile"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    text: modelData.label
                    symbol: modelData.symbol
                    selected: page.step.selectedOption === modelData.option
                    onClicked: page.step.selectedOption = modelData.option
                }
            }
        }

        // The old panel fades out and the new one fades in, both growing from 98 % at the top.
        Item {
            id: panel
            Layout.fillWidth: true
            implicitHeight: page.sftpChosen ? form.implicitHeight
                          : page.s3Chosen ? s3Form.implicitHeight : customForm.implicitHeight

            SftpForm {
                id: form
                width: panel.width
                readonly property bool shown: page.sftpChosen
                visible: opacity > 0
                opacity: shown ? 1 : 0
                scale: shown ? 1 : 0.98
                transformOrigin: Item.Top
                Behavior on opacity { NumberAnimation { duration: 240; easing.type: Easing.InOutQuad } }
                Behavior on scale { NumberAnimation { duration: 240; easing.type: Easing.InOutQuad } }
                model: page.step.form
            }
            // Made only while chosen: its fields never stand beside the SFTP form's.
            Loader {
                id: s3Form
                width: panel.width
                active: page.s3Chosen
                visible: active
                sourceComponent: S3Form {
                    width: panel.width
                    model: page.step.s3Form
                }
            }
            Loader {
                id: customForm
                width: panel.width
                active: page.httpChosen
                visible: active
                sourceComponent: CustomHTTPForm {
                    width: panel.width
                    model: page.step.customForm
                }
            }
        }

        Rectangle {
            objectName: "credentialsNote"
            // Every protocol's form holds a password or keys.
            Layout.fillWidth: true
            implicitHeight: noteRow.implicitHeight + 24
            radius: 8
            color: Theme.surfaceRaised
            RowLayout {
                id: noteRow
                anchors.fill: parent
                anchors.margins: 12
                spacing: 8
                SymbolIcon {
                    Layout.alignment: Qt.AlignTop
                    symbol: "lock"
                    size: 14
                    color: Theme.textSecondary
                }
                ReadableText {
                    Layout.fillWidth: true
                    text: Words.credentialsNote
                    wrapMode: Text.WordWrap
                    font.pixelSize: 11
                    font.weight: Font.Medium
                    color: Theme.textSecondary
                }
            }
        }

        ErrorLine {
            Layout.fillWidth: true
            text: page.step.errorMessage
        }
    }
}
