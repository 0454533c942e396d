import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Glimra

// The SFTP fields with the connection test, for the onboarding and the settings window alike:
// everything it shows and does is its model's. "onboarding" draws it as a card; "settings" as
// rows of a form.
Control {
    id: form

    required property SFTPFormModel model
    property string chrome: "onboarding"
    readonly property bool onboarding: chrome === "onboarding"
    readonly property alias hostField: hostField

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

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            LabelledField {
                id: hostField
                objectName: "hostField"
                Layout.fillWidth: true
                label: "Host"
                placeholder: "sftp.example.com"
                chrome: form.chrome
                text: form.model.host
                onEdited: text => form.model.host = text
            }
            LabelledField {
                objectName: "portField"
                // A layout fills its row unless told not to.
                Layout.fillWidth: false
                Layout.preferredWidth: 72
                label: "Port"
                placeholder: Defaults.sftpPort
                chrome: form.chrome
                text: form.model.port
                onEdited: text => form.model.port = text
            }
        }

        LabelledField {
            objectName: "usernameField"
            Layout.fillWidth: true
            label: "Username"
            placeholder: "deploy"
            chrome: form.chrome
            text: form.model.username
            onEdited: text => form.model.username = text
        }

        PasswordFieldWithReveal {
            Layout.fillWidth: true
            title: "Password"
            prompt: "Required"
            chrome: form.chrome
            text: form.model.password
            onEdited: text => form.model.password = text
        }

        // Password is the only way to log in for now.
        ColumnLayout {
            visible: form.onboarding
            Layout.fillWidth: true
            spacing: 4
            ReadableText {
                text: "Auth method"
                font.pixelSize: 11
                font.weight: Font.Medium
                color: Theme.textSecondary
            }
            Rectangle {
                Layout.fillWidth: true
                implicitHeight: authRow.implicitHeight + 12
                radius: 6
                color: Qt.rgba(Theme.background.r, Theme.background.g, Theme.background.b, 0.6)
                border.width: 1
                border.color: Qt.rgba(Theme.border.r, Theme.border.g, Theme.border.b, 0.4)
                Accessible.role: Accessible.StaticText
                Accessible.name: "Auth method: Password. Other methods coming soon."
                RowLayout {
                    id: authRow
                    anchors.fill: parent
                    anchors.leftMargin: 8
                    anchors.rightMargin: 8
                    ReadableText {
                        text: "Password"
                        font.pixelSize: 12
                        color: Theme.textSecondary
                        opacity: 0.6
                    }
                    Item {
                        Layout.fillWidth: true
                    }
                    ReadableText {
                        text: "Coming soon"
                        font.pixelSize: 10
                        font.weight: Font.DemiBold
                        color: Theme.textSecondary
                        opacity: 0.7
                    }
                }
            }
        }

        LabelledField {
            objectName: "remotePathField"
            Layout.fillWidth: true
            label: "Remote folder"
            placeholder: Defaults.sftpRemotePath
            chrome: form.chrome
            text: form.model.remotePath
            onEdited: text => form.model.remotePath = text
        }

        AbstractButton {
            id: testButton


            Accessible.onPressAction: if (enabled) clicked()
            objectName: "testConnectionButton"
            Layout.fillWidth: true
            enabled: form.model.canTestConnection && !form.model.isTestingConnection
            text: form.model.isTestingConnection ? "Testing..." : "Test connection"
            topPadding: 8
            bottomPadding: 8
            focusPolicy: Qt.StrongFocus
            onClicked: form.model.startConnectionTest()
            readonly property color tint: enabled
                ? Theme.accent
                : Qt.rgba(Theme.textSecondary.r, Theme.textSecondary.g, Theme.textSecondary.b, 0.5)
            contentItem: Item {
                implicitHeight: testRow.implicitHeight
                RowLayout {
                    id: testRow
                    anchors.centerIn: parent
                    spacing: 6
                    SymbolIcon {
                        symbol: "arrow.triangle.2.circlepath"
                        size: 14
                        color: testButton.tint
                    }
                    ReadableText {
                        text: testButton.text
                        font.pixelSize: 13
                        font.weight: Font.DemiBold
                        color: testButton.tint
                    }
                }
            }
            background: Item {
                FocusRing {
                    owner: testButton
                }
            }
            Accessible.role: Accessible.Button
            Accessible.name: text
        }

        ReadableText {
            objectName: "testConnectionMessage"
            visible: text !== ""
            Layout.fillWidth: true
            text: form.model.testConnectionMessage
            wrapMode: Text.WordWrap
            font.pixelSize: 12
            font.weight: Font.Medium
            color: form.model.testConnectionSucceeded ? Theme.systemGreen : Theme.error
            Accessible.role: Accessible.AlertMessage
            Accessible.name: text
        }
    }
}
