import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Glimra

// The settings form: launch at login, the capture shortcuts and where captures go. Everything it
// shows and does is the view model's; it keeps only the look.
Rectangle {
    id: view

    required property SettingsViewModel viewModel
    readonly property int choice: viewModel.selectedDestination

    implicitWidth: 480
    implicitHeight: 420
    color: Theme.background

    Component.onCompleted: viewModel.loadRequested()

    component SectionHeader: Text {
        Layout.fillWidth: true
        Layout.topMargin: 20
        Layout.bottomMargin: 6
        Layout.leftMargin: 4
        font.pixelSize: 13
        font.weight: Font.DemiBold
        color: Theme.textPrimary
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }

    component Card: Rectangle {
        default property alias content: column.data
        Layout.fillWidth: true
        implicitHeight: column.implicitHeight + 24
        radius: 8
        color: Theme.surface
        border.width: 1
        border.color: Qt.rgba(Theme.border.r, Theme.border.g, Theme.border.b, 0.5)
        ColumnLayout {
            id: column
            x: 12
            y: 12
            width: parent.width - 24
            spacing: 8
        }
    }

    // One destination's form: fades in rising 6 points into place, fades out rising 6 more.
    component DestinationForm: Item {
        id: form
        required property int destination
        default property alias content: holder.data
        readonly property bool current: view.choice === destination
        objectName: "destinationForm"
        Layout.fillWidth: true
        implicitHeight: current ? holder.implicitHeight : 0
        visible: opacity > 0
        opacity: current ? 1 : 0
        z: current ? 1 : 0
        transform: Translate {
            // Once faded out it waits below for its next entrance.
            y: form.current ? 0 : (form.visible ? -6 : 6)
            Behavior on y { NumberAnimation { duration: 280; easing.type: Easing.InOutQuad } }
        }
        Behavior on opacity { NumberAnimation { duration: 280; easing.type: Easing.InOutQuad } }
        Behavior on implicitHeight { NumberAnimation { duration: 280; easing.type: Easing.InOutQuad } }
        ColumnLayout {
            id: holder
            width: parent.width
            spacing: 8
        }
    }

    ScrollView {
        id: scroll
        anchors.fill: parent
        // A focus scope: the control inside that asks for the focus gets it.
        focus: true
        contentWidth: availableWidth

        // The keyboard may move to a control scrolled out of sight (the SFTP form is taller than
        // the window).
        RevealFocus {
            window: view.Window.window
            flickable: scroll.contentItem
        }

        ColumnLayout {
            width: scroll.availableWidth - 40
            x: 20
            spacing: 0

            SectionHeader {
                text: "General"
            }
            Card {
                RowLayout {
                    Layout.fillWidth: true
                    ReadableText {
                        Layout.fillWidth: true
                        text: "Open at login"
                        font.pixelSize: 13
                        color: Theme.textPrimary
                        Accessible.ignored: true
                    }
                    ToggleSwitch {
                        objectName: "launchAtLoginSwitch"
                        // The first control takes the keyboard when the window opens.
                        focus: true
                        // Settles on what the desktop reports once the change is tried.
                        checked: view.viewModel.launchAtLoginEnabled
                        onToggled: view.viewModel.launchAtLoginRequested(checked)
                        Accessible.name: "Open at login"
                    }
                }
                ReadableText {
                    objectName: "launchAtLoginError"
                    Layout.fillWidth: true
                    visible: text !== ""
                    text: view.viewModel.launchAtLoginError
                    wrapMode: Text.WordWrap
                    font.pixelSize: 11
                    color: Theme.error
                    Accessible.role: Accessible.AlertMessage
                    Accessible.name: text
                }
                RowLayout {
                    Layout.fillWidth: true
                    Text {
                        Layout.fillWidth: true
                        text: "Show notifications"
                        font.pixelSize: 13
                        color: Theme.textPrimary
                        Accessible.ignored: true
                    }
                    ToggleSwitch {
                        objectName: "notificationsSwitch"
                        checked: view.viewModel.notificationsEnabled
                        onToggled: view.viewModel.notificationsEnabled = checked
                        Accessible.name: "Show notifications"
                        Accessible.description: "Tell failures as desktop notifications when no Glimra window shows them"
                    }
                }
            }

            SectionHeader {
                text: "Shortcuts"
            }
            Card {
                ShortcutsEditorView {
                    Layout.fillWidth: true
                    bindings: view.viewModel.shortcuts
                }
                RowLayout {
                    Layout.fillWidth: true
                    ReadableText {
                        Layout.fillWidth: true
                        text: "Delay before the picture"
                        font.pixelSize: 13
                        color: Theme.textPrimary
                        Accessible.ignored: true
                    }
                    ComboBoxStyle {
                        objectName: "captureDelayPicker"
                        implicitWidth: 160
                        model: view.viewModel.captureDelayChoices
                        currentIndex: view.viewModel.captureDelayIndex
                        onActivated: index => view.viewModel.captureDelayIndex = index
                        Accessible.name: "Delay before the picture"
                        Accessible.description: "How long a shortcut's capture waits before it takes the picture; an area is chosen first"
                    }
                }
            }

            SectionHeader {
                text: "Destination"
            }
            Card {
                ColumnLayout {
                    Layout.fillWidth: true
                    Layout.topMargin: 8
                    Layout.bottomMargin: 8
                    spacing: 12

                    RowLayout {
                        Layout.fillWidth: true
                        ReadableText {
                            Layout.fillWidth: true
                            text: "Destination"
                            font.pixelSize: 13
                            color: Theme.textPrimary
                            Accessible.ignored: true
                        }
                        ComboBoxStyle {
                            objectName: "destinationPicker"
                            implicitWidth: 160
                            // In the order of the settings' destination choices.
                            model: ["App Cloud", "Local", "SFTP", "S3", "HTTP"]
                            currentIndex: view.choice
                            onActivated: index => view.viewModel.selectDestinationRequested(index)
                            Accessible.name: "Destination"
                        }
                    }

                    Item {
                        Layout.fillWidth: true
                        implicitHeight: forms.implicitHeight
                        clip: true

                        ColumnLayout {
                            id: forms
                            width: parent.width
                            spacing: 0

                            DestinationForm {
                                destination: Core.SettingsDestinationChoice.appCloud
                                ReadableText {
                                    Layout.fillWidth: true
                                    objectName: "appCloudNote"
                                    text: "Captures upload to Glimra Cloud. Shareable links are copied to your clipboard. Links expire within about a day."
                                          + (Words.ownUploadServerNote !== "" ? " " + Words.ownUploadServerNote : "")
                                    textFormat: Text.StyledText
                                    linkColor: Theme.accent
                                    onLinkActivated: link => Qt.openUrlExternally(link)
                                    wrapMode: Text.WordWrap
                                    font.pixelSize: 12
                                    color: Theme.textSecondary
                                }
                            }

                            DestinationForm {
                                destination: Core.SettingsDestinationChoice.local
                                LocalFolderForm {
                                    Layout.fillWidth: true
                                    chrome: "settings"
                                    localSavePath: view.viewModel.localSavePath
                                    localPathError: view.viewModel.localPathError
                                    onLocalSavePathEdited: text => view.viewModel.localSavePath = text
                                    onPathFieldLostFocus: view.viewModel.localPathFocusLost()
                                    onFolderChosen: folder => view.viewModel.folderChosen(folder)
                                }
                            }

                            DestinationForm {
                                destination: Core.SettingsDestinationChoice.sftp
                                SftpForm {
                                    Layout.fillWidth: true
                                    chrome: "settings"
                                    model: view.viewModel.sftpForm
                                }
                                ReadableText {
                                    Layout.fillWidth: true
                                    text: Words.credentialsNote
                                    wrapMode: Text.WordWrap
                                    font.pixelSize: 11
                                    color: Theme.textSecondary
                                }
                            }

                            DestinationForm {
                                id: s3Destination
                                destination: Core.SettingsDestinationChoice.s3
                                // Made only while chosen: its fields never stand beside the SFTP form's.
                                Loader {
                                    Layout.fillWidth: true
                                    active: s3Destination.current
                                    sourceComponent: S3Form {
                                        chrome: "settings"
                                        model: view.viewModel.s3Form
                                    }
                                }
                                ReadableText {
                                    Layout.fillWidth: true
                                    text: Words.credentialsNote
                                    wrapMode: Text.WordWrap
                                    font.pixelSize: 11
                                    color: Theme.textSecondary
                                }
                            }

                            DestinationForm {
                                id: customDestination
                                destination: Core.SettingsDestinationChoice.http
                                Loader {
                                    Layout.fillWidth: true
                                    active: customDestination.current
                                    sourceComponent: CustomHTTPForm {
                                        chrome: "settings"
                                        model: view.viewModel.customForm
                                    }
                                }
                                ReadableText {
                                    Layout.fillWidth: true
                                    text: Words.credentialsNote
                                    wrapMode: Text.WordWrap
                                    font.pixelSize: 11
                                    color: Theme.textSecondary
                                }
                            }
                        }
                    }

                    RowLayout {
                        id: saveResult
                        objectName: "destinationSaveResult"
                        readonly property bool succeeded: view.viewModel.destinationSaveSucceeded === true
                        readonly property color tint: succeeded ? Theme.systemGreen : Theme.error
                        Layout.fillWidth: true
                        spacing: 6
                        visible: opacity > 0
                        opacity: view.viewModel.destinationSaveMessage !== "" ? 1 : 0
                        Behavior on opacity { NumberAnimation { duration: 200 } }
                        SymbolIcon {
                            objectName: "destinationSaveSymbol"
                            symbol: saveResult.succeeded ? "checkmark.circle.fill" : "xmark.circle.fill"
                            size: 12
                            color: saveResult.tint
                        }
                        ReadableText {
                            objectName: "destinationSaveMessage"
                            Layout.fillWidth: true
                            text: view.viewModel.destinationSaveMessage
                            wrapMode: Text.WordWrap
                            font.pixelSize: 12
                            font.weight: Font.Medium
                            color: saveResult.tint
                            Accessible.role: Accessible.AlertMessage
                            Accessible.name: text
                        }
                    }

                    PrimaryButtonStyle {
                        objectName: "saveDestinationButton"
                        Layout.fillWidth: true
                        text: "Save Destination"
                        enabled: view.viewModel.saveButtonEnabled
                        opacity: enabled ? (down ? 0.85 : 1.0) : 0.45
                        onClicked: view.viewModel.saveDestinationRequested()
                    }
                }
            }

            SectionHeader {
                text: "Editing"
            }
            Card {
                RowLayout {
                    Layout.fillWidth: true
                    ReadableText {
                        Layout.fillWidth: true
                        text: "Edit before upload"
                        font.pixelSize: 13
                        color: Theme.textPrimary
                        Accessible.ignored: true
                    }
                    ToggleSwitch {
                        objectName: "editBeforeUploadSwitch"
                        checked: view.viewModel.editBeforeUpload
                        onToggled: view.viewModel.editBeforeUpload = checked
                        Accessible.name: "Edit before upload"
                        Accessible.description: "Open an area capture in the editor first; it is uploaded once you choose Done"
                    }
                }
                RowLayout {
                    Layout.fillWidth: true
                    ReadableText {
                        Layout.fillWidth: true
                        text: "Replace the original"
                        font.pixelSize: 13
                        color: Theme.textPrimary
                        Accessible.ignored: true
                    }
                    ToggleSwitch {
                        objectName: "replaceOriginalSwitch"
                        checked: view.viewModel.replaceOriginal
                        onToggled: view.viewModel.replaceOriginal = checked
                        Accessible.name: "Replace the original"
                        Accessible.description: "Done writes the edited picture over the capture instead of a copy beside it"
                    }
                }
            }

            Item {
                implicitHeight: 20
            }
        }
    }
}
