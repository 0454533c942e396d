import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Templates as T
import QtQuick.Window
import Glimra

// Annotate and redact a capture before sharing it. Each tool has a key (its letter); Ctrl+Z and
// Ctrl+Shift+Z undo and redo, Delete removes the selected item, Ctrl+Enter is Done, Escape Cancel.
Window {
    id: window
    objectName: "editor"
    required property EditorViewModel viewModel

    title: viewModel.title
    minimumWidth: 720
    minimumHeight: 480
    width: 1100
    height: 760
    color: Theme.background

    onClosing: viewModel.cancel()

    Connections {
        target: window.viewModel
        function onFinished() { window.close() }
        function onTextRequested(point, words) { textEntry.open(point, words) }
    }

    component ToolButton: T.Button {
        id: control
        property bool chosen: false
        Accessible.onPressAction: if (enabled) clicked()
        implicitWidth: implicitContentWidth + leftPadding + rightPadding
        implicitHeight: 30
        leftPadding: 8
        rightPadding: 8
        font.pixelSize: 12
        opacity: enabled ? 1.0 : 0.5
        contentItem: Text {
            text: control.text
            font: control.font
            color: control.chosen ? Theme.onAccent : Theme.textPrimary
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
        background: Rectangle {
            radius: 6
            color: control.chosen ? Theme.accent : (control.down ? Theme.surfaceRaised : Theme.surface)
            border.width: 1
            border.color: control.chosen ? Theme.accent : Theme.border
            FocusRing { owner: control }
        }
    }

    Item {
        id: content
        anchors.fill: parent
        focus: true

        Keys.onPressed: (event) => {
            if (event.modifiers & (Qt.ControlModifier | Qt.AltModifier | Qt.MetaModifier))
                return
            if (event.key === Qt.Key_Delete || event.key === Qt.Key_Backspace) {
                window.viewModel.deleteSelected()
                event.accepted = true
            } else if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
                event.accepted = window.viewModel.editSelectedText()
            } else if (event.key === Qt.Key_Escape) {
                window.viewModel.cancel()
                event.accepted = true
            } else if (window.viewModel.chooseToolByKey(event.text)) {
                event.accepted = true
            }
        }

        ColumnLayout {
            anchors.fill: parent
            spacing: 0

            Rectangle {
                Layout.fillWidth: true
                implicitHeight: bars.implicitHeight + 16
                color: Theme.surface

                ColumnLayout {
                    id: bars
                    anchors.fill: parent
                    anchors.margins: 8
                    spacing: 6

                    Flow {
                        objectName: "tools"
                        Layout.fillWidth: true
                        spacing: 4
                        Accessible.role: Accessible.ToolBar
                        Accessible.name: "Tools"
                        Repeater {
                            model: window.viewModel.tools
                            ToolButton {
                                required property var modelData
                                objectName: "tool" + modelData.key
                                text: modelData.name + "  " + modelData.key
                                chosen: window.viewModel.tool === modelData.tool
                                Accessible.name: modelData.name
                                Accessible.description: "Key " + modelData.key
                                Accessible.checkable: true
                                Accessible.checked: chosen
                                onClicked: window.viewModel.tool = modelData.tool
                            }
                        }
                    }

                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 4

                        Repeater {
                            model: window.viewModel.palette
                            // A radio button of its own kind: a button given the radio role is
                            // still announced as a push button.
                            T.RadioButton {
                                id: swatch
                                required property var modelData
                                Accessible.name: modelData.name
                                // The view model's colour decides which one is checked: a press
                                // (or a screen reader's toggle) chooses, never unchecks.
                                checkable: false
                                checked: Qt.colorEqual(window.viewModel.color, modelData.color)
                                Accessible.checkable: true
                                Accessible.checked: checked
                                Accessible.onPressAction: clicked()
                                Accessible.onToggleAction: clicked()
                                implicitWidth: 26
                                implicitHeight: 26
                                indicator: null
                                contentItem: null
                                onClicked: window.viewModel.color = modelData.color
                                background: Rectangle {
                                    radius: 13
                                    color: swatch.modelData.color
                                    border.width: Qt.colorEqual(window.viewModel.color, swatch.modelData.color) ? 3 : 1
                                    border.color: Qt.colorEqual(window.viewModel.color, swatch.modelData.color) ? Theme.accent : Theme.border
                                    FocusRing { owner: swatch; controlRadius: 13 }
                                }
                            }
                        }

                        Item { implicitWidth: 12 }

                        Repeater {
                            model: window.viewModel.strokeWidths
                            ToolButton {
                                required property int modelData
                                text: modelData + " px"
                                chosen: window.viewModel.strokeWidth === modelData
                                Accessible.name: "Stroke width " + modelData + " pixels"
                                Accessible.checkable: true
                                Accessible.checked: chosen
                                onClicked: window.viewModel.strokeWidth = modelData
                            }
                        }

                        Item { Layout.fillWidth: true }

                        ToolButton {
                            objectName: "undo"
                            text: "Undo"
                            enabled: window.viewModel.canUndo
                            onClicked: window.viewModel.undo()
                        }
                        ToolButton {
                            objectName: "redo"
                            text: "Redo"
                            enabled: window.viewModel.canRedo
                            onClicked: window.viewModel.redo()
                        }
                        ToolButton {
                            text: "Zoom out"
                            onClicked: window.viewModel.zoomOut()
                        }
                        ToolButton {
                            text: "Fit"
                            Accessible.name: "Fit to window"
                            onClicked: window.viewModel.fit(flick.width, flick.height)
                        }
                        ToolButton {
                            text: "Zoom in"
                            onClicked: window.viewModel.zoomIn()
                        }
                    }
                }
            }

            Rectangle {
                Layout.fillWidth: true
                implicitHeight: 1
                color: Theme.border
            }

            Flickable {
                id: flick
                objectName: "canvasView"
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
                // A drag on the canvas draws (it keeps the pointer); the wheel and the scroll bars pan.
                boundsBehavior: Flickable.StopAtBounds
                contentWidth: Math.max(width, canvas.implicitWidth)
                contentHeight: Math.max(height, canvas.implicitHeight)
                ScrollBar.horizontal: ScrollBar { policy: ScrollBar.AsNeeded }
                ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

                EditorCanvas {
                    id: canvas
                    objectName: "canvas"
                    viewModel: window.viewModel
                    width: implicitWidth
                    height: implicitHeight
                    // On whole pixels: the capture is shown sharp at its own size.
                    x: Math.max(0, Math.floor((flick.width - implicitWidth) / 2))
                    y: Math.max(0, Math.floor((flick.height - implicitHeight) / 2))
                    Accessible.role: Accessible.Graphic
                    Accessible.name: "Capture"
                }

                TextField {
                    id: textEntry
                    objectName: "textEntry"
                    property point at
                    visible: false
                    width: 240
                    placeholderText: "Type, then Enter"
                    Accessible.name: "Text to place"
                    function open(point, words) {
                        at = point
                        x = canvas.x + point.x * window.viewModel.zoom
                        y = canvas.y + point.y * window.viewModel.zoom
                        text = words
                        selectAll()
                        visible = true
                        forceActiveFocus()
                    }
                    function place() {
                        window.viewModel.placeText(at, text)
                        visible = false
                        content.forceActiveFocus()
                    }
                    // Taken here: a Return the field passed on would open the placed text again.
                    Keys.onReturnPressed: place()
                    Keys.onEnterPressed: place()
                    Keys.onEscapePressed: {
                        window.viewModel.textEntryClosed()
                        visible = false
                        content.forceActiveFocus()
                    }
                }

                WheelHandler {
                    acceptedModifiers: Qt.ControlModifier
                    onWheel: (event) => event.angleDelta.y > 0 ? window.viewModel.zoomIn() : window.viewModel.zoomOut()
                }
            }

            Rectangle {
                Layout.fillWidth: true
                implicitHeight: footer.implicitHeight + 16
                color: Theme.surface

                RowLayout {
                    id: footer
                    anchors.fill: parent
                    anchors.margins: 8
                    spacing: 8

                    Text {
                        objectName: "error"
                        Layout.fillWidth: true
                        text: window.viewModel.error
                        color: Theme.error
                        wrapMode: Text.Wrap
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                    OutlinedButtonStyle {
                        objectName: "cancel"
                        text: "Cancel"
                        onClicked: window.viewModel.cancel()
                    }
                    PrimaryButtonStyle {
                        objectName: "done"
                        text: window.viewModel.saving ? "Saving\u2026" : "Done"
                        Accessible.name: "Done"
                        enabled: !window.viewModel.saving
                        onClicked: window.viewModel.done()
                    }
                }
            }
        }
    }

    Shortcut {
        sequences: [StandardKey.Undo]
        onActivated: window.viewModel.undo()
    }
    Shortcut {
        sequences: ["Ctrl+Shift+Z", "Ctrl+Y"]
        onActivated: window.viewModel.redo()
    }
    Shortcut {
        sequences: ["Ctrl+Return", "Ctrl+Enter"]
        onActivated: window.viewModel.done()
    }
    Shortcut {
        sequences: ["Ctrl++", "Ctrl+="]
        onActivated: window.viewModel.zoomIn()
    }
    Shortcut {
        sequences: ["Ctrl+-"]
        onActivated: window.viewModel.zoomOut()
    }
    Shortcut {
        sequence: "Ctrl+0"
        onActivated: window.viewModel.fit(flick.width, flick.height)
    }

    Component.onCompleted: Qt.callLater(() => window.viewModel.fit(flick.width, flick.height))

    property bool painted: false
    onFrameSwapped: {
        if (!painted && canvas.width > 0) {
            painted = true
            viewModel.notePainted()
        }
    }
}
