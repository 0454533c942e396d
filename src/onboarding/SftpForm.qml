import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Glimra

// The SFTP fields with the connection test, bound to plain properties: the owner keeps the
// values and answers the signals. "onboarding" draws it as a card; "settings" as rows of a form.
Control {
    id: form

    property string host
    property string port
    property string username
    property string password
    property string remotePath
    property bool isTestingConnection
    property string testConnectionMessage
    property bool testConnectionSucceeded
    property bool canTestConnection
    property string chrome: "onboarding"
    readonly property bool onboarding: chrome === "onboarding"
    readonly property alias hostField: hostField

    signal hostEdited(string text)
    signal portEdited(string text)
    signal usernameEdited(string text)
    signal passwordEdited(string text)
    signal remotePathEdited(string text)
    signal testConnectionRequested()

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
                text: form.host
                onEdited: text => form.hostEdited(text)
            }
            LabelledField {
                objectName: "portField"
                // A layout fills its row unless told not to.
                Layout.fillWidth: false
                Layout.preferredWidth: 72
                label: "Port"
                placeholder: "22"
                chrome: form.chrome
                text: form.port
                onEdited: text => form.portEdited(text)
            }
        }

        LabelledField {
            objectName: "usernameField"
            Layout.fillWidth: true
            label: "Username"
            placeholder: "deploy"
            chrome: form.chrome
            text: form.username
            onEdited: text => form.usernameEdited(text)
        }

        PasswordFieldWithReveal {
            Layout.fillWidth: true
            title: "Password"
            prompt: "Required"
            chrome: form.chrome
            text: form.password
            onEdited: text => form.passwordEdited(text)
        }

        // Password is the only way to log in for now.
        ColumnLayout {
            visible: form.onboarding
            Layout.fillWidth: true
            spacing: 4
            Text {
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
                    Text {
                        text: "Password"
                        font.pixelSize: 12
                        color: Theme.textSecondary
                        opacity: 0.6
                    }
                    Item {
                        Layout.fillWidth: true
                    }
                    Text {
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
            placeholder: "/uploads"
            chrome: form.chrome
            text: form.remotePath
            onEdited: text => form.remotePathEdited(text)
        }

        AbstractButton {
            id: testButton
            objectName: "testConnectionButton"
            Layout.fillWidth: true
            enabled: form.canTestConnection && !form.isTestingConnection
            text: form.isTestingConnection ? "Testing..." : "Test connection"
            topPadding: 8
            bottomPadding: 8
            focusPolicy: Qt.StrongFocus
            onClicked: form.testConnectionRequested()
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
                    Text {
                        text: testButton.text
                        font.pixelSize: 13
                        font.weight: Font.DemiBold
                        color: testButton.tint
                    }
                }
            }
            background: Item {
                FocusRing {
                    visible: testButton.visualFocus
                }
            }
            Accessible.role: Accessible.Button
            Accessible.name: text
        }

        Text {
            objectName: "testConnectionMessage"
            visible: text !== ""
            Layout.fillWidth: true
            text: form.testConnectionMessage
            wrapMode: Text.WordWrap
            font.pixelSize: 12
            font.weight: Font.Medium
            color: form.testConnectionSucceeded ? Theme.systemGreen : Theme.error
            Accessible.role: Accessible.AlertMessage
            Accessible.name: text
        }
    }
}
