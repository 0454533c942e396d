import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Glimra

// The bucket's fields with the connection test; everything it shows and does is its model's.
Control {
    id: form

    required property S3FormModel model
    property string chrome: "onboarding"
    readonly property bool onboarding: chrome === "onboarding"
    readonly property alias endpointField: endpointField

    padding: onboarding ? 16 : 0

    background: Rectangle {
        visible: form.onboarding
        radius: 8
        color: Theme.surface
        border.width: 1
        border.color: Qt.rgba(Theme.border.r, Theme.border.g, Theme.border.b, 0.5)
    }

    component SwitchRow: RowLayout {
        id: row
        property alias label: rowLabel.text
        property alias checked: rowSwitch.checked
        signal toggled(bool checked)
        Layout.fillWidth: true
        spacing: 8
        ReadableText {
            id: rowLabel
            Layout.fillWidth: true
            font.pixelSize: 12
            color: Theme.textPrimary
            Accessible.ignored: true
        }
        ToggleSwitch {
            id: rowSwitch
            onToggled: row.toggled(checked)
            Accessible.name: row.label
        }
    }

    contentItem: ColumnLayout {
        spacing: form.onboarding ? 12 : 8

        LabelledField {
            id: endpointField
            objectName: "endpointField"
            Layout.fillWidth: true
            label: "Endpoint URL"
            placeholder: "https://s3.example.com"
            chrome: form.chrome
            text: form.model.endpoint
            onEdited: text => form.model.endpoint = text
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            LabelledField {
                objectName: "bucketField"
                Layout.fillWidth: true
                label: "Bucket"
                placeholder: "screenshots"
                chrome: form.chrome
                text: form.model.bucket
                onEdited: text => form.model.bucket = text
            }
            LabelledField {
                objectName: "regionField"
                Layout.fillWidth: false
                Layout.preferredWidth: 120
                label: "Region"
                placeholder: Defaults.s3Region
                chrome: form.chrome
                text: form.model.region
                onEdited: text => form.model.region = text
            }
        }

        SwitchRow {
            objectName: "virtualHostedSwitch"
            label: "Virtual-hosted addressing"
            checked: form.model.virtualHosted
            onToggled: checked => form.model.virtualHosted = checked
        }

        LabelledField {
            objectName: "accessKeyField"
            Layout.fillWidth: true
            label: "Access key ID"
            chrome: form.chrome
            text: form.model.accessKeyId
            onEdited: text => form.model.accessKeyId = text
        }

        PasswordFieldWithReveal {
            Layout.fillWidth: true
            title: "Secret key"
            prompt: "Required"
            chrome: form.chrome
            text: form.model.secretKey
            onEdited: text => form.model.secretKey = text
        }

        LabelledField {
            objectName: "keyPrefixField"
            Layout.fillWidth: true
            label: "Key prefix"
            placeholder: Defaults.s3KeyPrefix
            chrome: form.chrome
            text: form.model.keyPrefix
            onEdited: text => form.model.keyPrefix = text
        }

        SwitchRow {
            objectName: "publicLinksSwitch"
            label: "Public links (bucket or CDN)"
            checked: form.model.publicLinks
            onToggled: checked => form.model.publicLinks = checked
        }

        LabelledField {
            objectName: "publicBaseField"
            visible: form.model.publicLinks
            Layout.fillWidth: true
            label: "Public base URL"
            placeholder: "https://cdn.example.com"
            chrome: form.chrome
            text: form.model.publicBaseURL
            onEdited: text => form.model.publicBaseURL = text
        }

        RowLayout {
            visible: !form.model.publicLinks
            Layout.fillWidth: true
            spacing: 8
            ReadableText {
                Layout.fillWidth: true
                text: "Pre-signed links last (hours)"
                font.pixelSize: 12
                color: Theme.textPrimary
                Accessible.ignored: true
            }
            SpinBox {
                objectName: "linkLifetimeBox"
                from: form.model.minLinkLifetimeHours
                to: form.model.maxLinkLifetimeHours
                editable: true
                value: form.model.linkLifetimeHours
                onValueModified: form.model.linkLifetimeHours = value
                Accessible.name: "Pre-signed links last (hours)"
            }
        }

        AbstractButton {
            id: testButton
            Accessible.onPressAction: if (enabled) clicked()
            objectName: "s3TestConnectionButton"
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
            objectName: "s3TestConnectionMessage"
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
