import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Glimra

// The main window's content once onboarding is done: the latest capture's state, the three
// capture buttons, the destination and the way to the settings.
Rectangle {
    id: view

    required property CaptureViewModel viewModel

    // The desktop's system colours for status texts, legible on either background.
    readonly property color orange: Theme.dark ? "#ff9f0a" : "#c75300"
    readonly property color green: Theme.dark ? "#30d158" : "#1e8e3e"
    readonly property color red: Theme.dark ? "#ff453a" : "#d70015"

    implicitWidth: 480
    implicitHeight: 300
    color: Theme.background

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 32
        spacing: 24

        Item {
            Layout.fillHeight: true
        }

        Item {
            Layout.alignment: Qt.AlignHCenter
            Layout.maximumWidth: parent.width
            implicitWidth: status.implicitWidth
            implicitHeight: status.implicitHeight
            visible: view.viewModel.status !== CaptureViewModel.None

            Loader {
                id: status
                anchors.centerIn: parent
                width: Math.min(implicitWidth, parent.Layout.maximumWidth)
                sourceComponent: {
                    switch (view.viewModel.status) {
                    case CaptureViewModel.Progress: return progress
                    case CaptureViewModel.PermissionRequired: return permissionRequired
                    case CaptureViewModel.Saved: return saved
                    case CaptureViewModel.UploadFailed: return uploadFailed
                    case CaptureViewModel.Failed: return failed
                    case CaptureViewModel.Cancelled: return cancelled
                    }
                    return null
                }
            }
        }

        ColumnLayout {
            Layout.alignment: Qt.AlignHCenter
            Layout.fillWidth: true
            Layout.maximumWidth: 260
            spacing: 10

            Repeater {
                model: view.viewModel.captureButtons
                CaptureButtonStyle {
                    required property var modelData
                    required property int index
                    Layout.fillWidth: true
                    text: modelData.title
                    symbol: modelData.symbol
                    isPrimary: modelData.primary
                    // The keyboard starts on the primary capture.
                    focus: modelData.primary
                    enabled: view.viewModel.capturesEnabled
                    onClicked: view.viewModel.startCapture(index)
                }
            }
        }

        Item {
            Layout.fillHeight: true
        }
    }

    ReadableText {
        objectName: "destination"
        x: 12
        y: 12
        text: view.viewModel.destinationText
        font.pixelSize: 11
        font.weight: Font.Medium
        color: Theme.textSecondary
    }

    Button {
        Accessible.onPressAction: if (enabled) clicked()
        objectName: "settingsButton"
        x: view.width - width - 12
        y: 12
        width: 32
        height: 32
        flat: true
        padding: 0
        Accessible.name: "Settings"
        ToolTip.visible: hovered
        ToolTip.text: "Settings"
        contentItem: Item {
            SymbolIcon {
                anchors.centerIn: parent
                symbol: "gearshape"
                size: 16
                color: Theme.textSecondary
            }
        }
        background: Rectangle {
            radius: 6
            color: parent.down ? Theme.surfaceRaised : "transparent"
            FocusRing {
                owner: parent.parent
            }
        }
        onClicked: view.viewModel.openSettings()
    }

    Component {
        id: progress
        Row {
            spacing: 8
            BusyIndicator {
                anchors.verticalCenter: parent.verticalCenter
                width: 16
                height: 16
                padding: 0
                running: true
            }
            ReadableText {
                anchors.verticalCenter: parent.verticalCenter
                text: view.viewModel.statusText
                font.pixelSize: 13
                color: Theme.textSecondary
            }
        }
    }

    Component {
        id: permissionRequired
        StatusLabel {
            symbol: "exclamationmark.triangle.fill"
            text: view.viewModel.statusText
            color: view.orange
        }
    }

    Component {
        id: saved
        Column {
            spacing: 6
            StatusLabel {
                anchors.horizontalCenter: parent.horizontalCenter
                symbol: "checkmark.circle.fill"
                text: view.viewModel.statusText
                font.weight: Font.DemiBold
                color: view.green
            }
            Button {
                Accessible.onPressAction: if (enabled) clicked()
                objectName: "locationButton"
                anchors.horizontalCenter: parent.horizontalCenter
                width: Math.min(implicitWidth, view.width - 64)
                flat: true
                padding: 2
                text: view.viewModel.location
                Accessible.description: "Copies the location"
                contentItem: Text {
                    text: parent.text
                    font.family: "monospace"
                    font.pixelSize: 11
                    color: Theme.textSecondary
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.WrapAnywhere
                    maximumLineCount: 2
                    elide: Text.ElideRight
                }
                background: FocusRing {
                    anchors.margins: 0
                    controlRadius: 4
                    owner: parent
                }
                onClicked: view.viewModel.copyLocation()
            }
            Button {
                Accessible.onPressAction: if (enabled) clicked()
                objectName: "revealButton"
                anchors.horizontalCenter: parent.horizontalCenter
                flat: true
                padding: 2
                text: Words.showInFolder
                contentItem: Text {
                    text: parent.text
                    font.pixelSize: 12
                    font.underline: parent.hovered
                    color: Theme.accent
                }
                background: FocusRing {
                    anchors.margins: 0
                    controlRadius: 4
                    owner: parent
                }
                onClicked: view.viewModel.revealLastCapture()
            }
        }
    }

    Component {
        id: uploadFailed
        Column {
            spacing: 8
            StatusLabel {
                anchors.horizontalCenter: parent.horizontalCenter
                symbol: "exclamationmark.triangle.fill"
                text: view.viewModel.statusText
                color: view.orange
            }
            Button {
                Accessible.onPressAction: if (enabled) clicked()
                objectName: "retryButton"
                anchors.horizontalCenter: parent.horizontalCenter
                text: "Retry"
                onClicked: view.viewModel.retry()
            }
        }
    }

    Component {
        id: failed
        StatusLabel {
            symbol: "xmark.circle.fill"
            text: view.viewModel.statusText
            color: view.red
        }
    }

    Component {
        id: cancelled
        ReadableText {
            text: view.viewModel.statusText
            font.pixelSize: 13
            color: Theme.textSecondary
        }
    }
}
