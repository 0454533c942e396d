import QtQuick
import QtQuick.Controls
import QtQuick.Window
import Glimra

// The floating capture preview: a thumbnail with the upload's overlay and a close button.
Window {
    id: panel
    required property MacOSCapturePreviewPresenter presenter

    // Something to do on it (Retry, Click to copy): the panel takes the keyboard, so those are
    // reachable without a pointer. Otherwise it leaves the focus where the user works.
    readonly property bool actionable: presenter.failedOverlay || presenter.clickToCopy
    flags: Qt.Tool | Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint
           | (actionable ? 0 : Qt.WindowDoesNotAcceptFocus)
    color: "transparent"
    width: presenter.thumbnailSize.width + 2 * presenter.contentInset
    height: presenter.thumbnailSize.height + 2 * presenter.contentInset
    // A Wayland window cannot place itself; one of fixed size is floated (and centred) by tiling
    // compositors instead of filling a tile.
    minimumWidth: width
    maximumWidth: width
    minimumHeight: height
    maximumHeight: height
    title: "Glimra preview"

    onActionableChanged: if (actionable && visible) requestActivate()
    onVisibleChanged: if (actionable && visible) requestActivate()
    // Closing it from the keyboard or the window manager dismisses it as its close button does.
    onClosing: (close) => {
        close.accepted = false
        presenter.closeTapped()
    }
    Shortcut {
        sequences: [StandardKey.Cancel]
        onActivated: panel.presenter.closeTapped()
    }
    // Annotate or redact it before sharing: the edited copy goes out as a new capture.
    Shortcut {
        sequence: "E"
        enabled: panel.presenter.imageUrl.toString() !== ""
        onActivated: App.openEditor(panel.presenter.imageUrl)
    }

    Rectangle {
        id: container
        objectName: "container"
        anchors.fill: parent
        radius: 10
        color: panel.palette.window
        clip: true

        HoverHandler {
            onHoveredChanged: hovered ? panel.presenter.mouseEnteredPreview() : panel.presenter.mouseExitedPreview()
        }
        TapHandler {
            acceptedButtons: Qt.RightButton
            onTapped: (eventPoint) => panel.presenter.requestContextMenu(
                          container.mapToGlobal(eventPoint.position.x, eventPoint.position.y))
        }

        // The desktop takes the clipboard only with a click of ours (Wayland without data-control).
        TapHandler {
            enabled: panel.presenter.clickToCopy
            acceptedButtons: Qt.LeftButton
            onTapped: panel.presenter.copyTapped()
        }

        Image {
            x: panel.presenter.contentInset
            y: panel.presenter.contentInset
            width: panel.presenter.thumbnailSize.width
            height: panel.presenter.thumbnailSize.height
            source: panel.presenter.imageUrl
            sourceSize.width: width * Screen.devicePixelRatio
            sourceSize.height: height * Screen.devicePixelRatio
            fillMode: Image.PreserveAspectFit
            smooth: true
            cache: false
            asynchronous: true
        }

        Rectangle {
            objectName: "uploadingOverlay"
            anchors.fill: parent
            color: Qt.rgba(0, 0, 0, 0.4)
            visible: panel.presenter.uploadingOverlay
            BusyIndicator {
                width: 32
                height: 32
                anchors.centerIn: parent
                running: parent.visible
            }
        }

        Rectangle {
            objectName: "failedOverlay"
            anchors.fill: parent
            color: Qt.rgba(0, 0, 0, 0.4)
            visible: panel.presenter.failedOverlay
            Button {
                Accessible.onPressAction: if (enabled) clicked()
                objectName: "retryButton"
                anchors.centerIn: parent
                text: "Retry"
                enabled: panel.presenter.retryEnabled
                focus: panel.presenter.failedOverlay
                onClicked: panel.presenter.retryTapped()
                // The failure's own words: why the upload failed.
                Accessible.description: panel.presenter.failureReason
                ToolTip.text: panel.presenter.failureReason
                ToolTip.visible: hovered && panel.presenter.failureReason !== ""
                ToolTip.delay: 300
            }
        }

        Button {
            Accessible.onPressAction: if (enabled) clicked()
            objectName: "clickToCopyButton"
            visible: panel.presenter.clickToCopy
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: 30
            text: "Click to copy"
            focus: panel.presenter.clickToCopy && !panel.presenter.failedOverlay
            activeFocusOnTab: visible
            background: Rectangle {
                color: Qt.rgba(0, 0, 0, parent.hovered ? 0.75 : 0.6)
                FocusRing {
                    owner: parent.parent
                    anchors.margins: 2
                    controlRadius: 0
                }
            }
            contentItem: Text {
                text: parent.text
                font.pixelSize: 12
                font.weight: Font.DemiBold
                color: "white"
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
            onClicked: panel.presenter.copyTapped()
        }

        Button {
            Accessible.onPressAction: if (enabled) clicked()
            objectName: "editButton"
            visible: panel.presenter.imageUrl.toString() !== ""
            x: 4
            y: 4
            height: 22
            leftPadding: 8
            rightPadding: 8
            topPadding: 0
            bottomPadding: 0
            text: "Edit"
            Accessible.name: "Edit"
            Accessible.description: "Annotate or redact, then share as a new capture (key E)"
            font.pixelSize: 12
            font.weight: Font.DemiBold
            background: Rectangle {
                radius: 11
                color: Qt.rgba(0, 0, 0, parent.hovered ? 0.65 : 0.45)
                FocusRing {
                    owner: parent.parent
                    controlRadius: 11
                }
            }
            contentItem: Text {
                text: parent.text
                font: parent.font
                color: "white"
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
            onClicked: App.openEditor(panel.presenter.imageUrl)
        }

        Button {
            Accessible.onPressAction: if (enabled) clicked()
            objectName: "closeButton"
            x: container.width - width - 4
            y: 4
            width: 22
            height: 22
            padding: 0
            text: "\u2715"
            Accessible.name: "Close"
            font.pixelSize: 13
            font.weight: Font.DemiBold
            // Readable over any thumbnail, light or dark.
            background: Rectangle {
                radius: 11
                color: Qt.rgba(0, 0, 0, parent.hovered ? 0.65 : 0.45)
                FocusRing {
                    owner: parent.parent
                    controlRadius: 11
                }
            }
            contentItem: Text {
                text: parent.text
                font: parent.font
                color: "white"
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
            onClicked: panel.presenter.closeTapped()
        }
    }
}
