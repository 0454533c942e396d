import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Glimra

// A custom HTTP upload service's fields with the connection test, and the custom-uploader file's
// import and export; everything it shows and does is its model's.
Control {
    id: form

    required property CustomHTTPFormModel model
    property string chrome: "onboarding"
    readonly property bool onboarding: chrome === "onboarding"
    readonly property alias requestURLField: requestURLField

    padding: onboarding ? 16 : 0

    background: Rectangle {
        visible: form.onboarding
        radius: 8
        color: Theme.surface
        border.width: 1
        border.color: Qt.rgba(Theme.border.r, Theme.border.g, Theme.border.b, 0.5)
    }

    // Several "name: value" lines with their label above.
    component LinesField: ColumnLayout {
        id: lines
        property string label
        property string placeholder
        property string text
        signal edited(string text)
        Layout.fillWidth: true
        spacing: 4
        ReadableText {
            text: lines.label
            font.pixelSize: 11
            font.weight: Font.Medium
            color: Theme.textSecondary
            Accessible.ignored: true
        }
        TextArea {
            id: area
            Layout.fillWidth: true
            Layout.preferredHeight: Math.max(implicitHeight, 52)
            text: lines.text
            placeholderText: lines.placeholder
            onTextChanged: if (activeFocus && text !== lines.text) lines.edited(text)
            selectByMouse: true
            wrapMode: TextEdit.NoWrap
            font.family: "monospace"
            font.pixelSize: 12
            color: Theme.textPrimary
            placeholderTextColor: Qt.rgba(Theme.textSecondary.r, Theme.textSecondary.g, Theme.textSecondary.b, 0.6)
            selectionColor: Theme.accent
            selectedTextColor: Theme.onAccent
            background: FieldBackground {
                chrome: form.chrome
                focused: area.activeFocus
            }
            Accessible.name: lines.label
        }
    }

    // A source for a link and the value it needs.
    component LinkRule: ColumnLayout {
        id: rule
        property string label
        property var sources
        property int source
        property string value
        signal sourceChosen(int source)
        signal valueEdited(string text)
        readonly property int firstSource: sources[0].source
        Layout.fillWidth: true
        spacing: 4
        RowLayout {
            Layout.fillWidth: true
            ReadableText {
                Layout.fillWidth: true
                text: rule.label
                font.pixelSize: 12
                color: Theme.textPrimary
                Accessible.ignored: true
            }
            ComboBoxStyle {
                implicitWidth: 200
                model: rule.sources.map(entry => entry.label)
                currentIndex: rule.source - rule.firstSource
                onActivated: index => rule.sourceChosen(index + rule.firstSource)
                Accessible.name: rule.label
            }
        }
        LabelledField {
            readonly property var entry: rule.sources[rule.source - rule.firstSource]
            visible: entry !== undefined && entry.placeholder !== ""
            Layout.fillWidth: true
            label: entry !== undefined ? entry.valueLabel : ""
            placeholder: entry !== undefined ? entry.placeholder : ""
            chrome: form.chrome
            text: rule.value
            onEdited: text => rule.valueEdited(text)
        }
    }

    readonly property var linkSources: [
        { source: 1, label: "Whole answer", valueLabel: "", placeholder: "" },
        { source: 2, label: "JSON path", valueLabel: "Link: JSON path", placeholder: "files[0].url" },
        { source: 3, label: "Regular expression", valueLabel: "Link: expression|group", placeholder: "href=\"([^\"]+)\"|1" },
        { source: 4, label: "Header", valueLabel: "Link: header name", placeholder: "Location" },
        { source: 5, label: "Pattern", valueLabel: "Link: pattern", placeholder: "https://example.com/{json:id}.png" }
    ]
    readonly property var deletionSources: [
        { source: 0, label: "None", valueLabel: "", placeholder: "" },
        { source: 1, label: "Whole answer", valueLabel: "", placeholder: "" },
        { source: 2, label: "JSON path", valueLabel: "Deletion link: JSON path", placeholder: "deletionUrl" },
        { source: 3, label: "Regular expression", valueLabel: "Deletion link: expression|group", placeholder: "delete=\"([^\"]+)\"|1" },
        { source: 4, label: "Header", valueLabel: "Deletion link: header name", placeholder: "X-Delete-Url" },
        { source: 5, label: "Pattern", valueLabel: "Deletion link: pattern", placeholder: "https://example.com/delete/{json:id}" }
    ]

    // Named by its file, not its type: the dialogs module is loaded on the first press.
    Loader {
        id: fileChooser
        active: false
        source: "UploaderFileChooser.qml"
    }
    Connections {
        target: fileChooser.item
        function onAccepted() {
            if (fileChooser.item.saving)
                form.model.exportFile(fileChooser.item.selectedFile)
            else
                form.model.importFile(fileChooser.item.selectedFile)
        }
    }
    function chooseFile(saving) {
        fileChooser.active = true
        fileChooser.item.saving = saving
        fileChooser.item.open()
    }

    contentItem: ColumnLayout {
        spacing: form.onboarding ? 12 : 8

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            GhostButtonStyle {
                objectName: "importUploaderButton"
                text: "Import…"
                onClicked: form.chooseFile(false)
            }
            GhostButtonStyle {
                objectName: "exportUploaderButton"
                text: "Export…"
                enabled: form.model.canTestConnection
                onClicked: form.chooseFile(true)
            }
            Item { Layout.fillWidth: true }
        }
        ReadableText {
            objectName: "uploaderFileMessage"
            visible: text !== ""
            Layout.fillWidth: true
            text: form.model.fileMessage
            wrapMode: Text.WordWrap
            font.pixelSize: 12
            color: form.model.fileSucceeded ? Theme.textSecondary : Theme.error
            Accessible.role: Accessible.AlertMessage
            Accessible.name: text
        }

        LabelledField {
            objectName: "serviceNameField"
            Layout.fillWidth: true
            label: "Name"
            placeholder: "My upload service"
            chrome: form.chrome
            text: form.model.name
            onEdited: text => form.model.name = text
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            ColumnLayout {
                spacing: 4
                ReadableText {
                    text: "Method"
                    font.pixelSize: 11
                    font.weight: Font.Medium
                    color: Theme.textSecondary
                    Accessible.ignored: true
                }
                ComboBoxStyle {
                    objectName: "methodPicker"
                    implicitWidth: 90
                    model: form.model.methodIndex === 2 ? ["POST", "PUT", "PATCH"] : ["POST", "PUT"]
                    currentIndex: form.model.methodIndex
                    onActivated: index => form.model.methodIndex = index
                    Accessible.name: "Method"
                }
            }
            LabelledField {
                id: requestURLField
                objectName: "requestURLField"
                Layout.fillWidth: true
                label: "Upload URL"
                placeholder: "https://example.com/api/upload"
                chrome: form.chrome
                text: form.model.requestURL
                onEdited: text => form.model.requestURL = text
            }
        }

        LinesField {
            objectName: "headersField"
            label: "Headers (one Name: value a line)"
            placeholder: "Authorization: Bearer …"
            text: form.model.headers
            onEdited: text => form.model.headers = text
        }

        LinesField {
            objectName: "parametersField"
            label: "Query parameters (one name=value a line)"
            text: form.model.parameters
            onEdited: text => form.model.parameters = text
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            ReadableText {
                Layout.fillWidth: true
                text: "Send as a multipart form (off: the raw file)"
                font.pixelSize: 12
                color: Theme.textPrimary
                Accessible.ignored: true
            }
            ToggleSwitch {
                objectName: "multipartSwitch"
                checked: form.model.multipart
                onToggled: form.model.multipart = checked
                Accessible.name: "Send as a multipart form (off: the raw file)"
            }
        }

        LabelledField {
            objectName: "fileFieldNameField"
            visible: form.model.multipart
            Layout.fillWidth: true
            label: "File field name"
            placeholder: "file"
            chrome: form.chrome
            text: form.model.fileFormName
            onEdited: text => form.model.fileFormName = text
        }

        LinesField {
            objectName: "argumentsField"
            visible: form.model.multipart
            label: "Extra form fields (one name=value a line)"
            text: form.model.arguments
            onEdited: text => form.model.arguments = text
        }

        LinkRule {
            objectName: "linkRule"
            label: "Read the link from"
            sources: form.linkSources
            source: form.model.linkSource
            value: form.model.linkValue
            onSourceChosen: source => form.model.linkSource = source
            onValueEdited: text => form.model.linkValue = text
        }

        LinkRule {
            objectName: "deletionRule"
            label: "Read the deletion link from"
            sources: form.deletionSources
            source: form.model.deletionSource
            value: form.model.deletionValue
            onSourceChosen: source => form.model.deletionSource = source
            onValueEdited: text => form.model.deletionValue = text
        }

        AbstractButton {
            id: testButton
            Accessible.onPressAction: if (enabled) clicked()
            objectName: "customTestConnectionButton"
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
            objectName: "customTestConnectionMessage"
            visible: text !== ""
            Layout.fillWidth: true
            text: form.model.testConnectionMessage
            wrapMode: Text.WrapAnywhere
            font.pixelSize: 12
            font.weight: Font.Medium
            color: form.model.testConnectionSucceeded ? Theme.systemGreen : Theme.error
            Accessible.role: Accessible.AlertMessage
            Accessible.name: text
        }
    }
}
