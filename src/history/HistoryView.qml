import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Templates as T
import Glimra

// The history window's content: a search and two filters above the captures, the actions on the
// chosen one below. The keyboard: arrows, Home, End and the page keys choose, Enter copies
// the link (or the image where there is none), Delete asks and deletes.
Rectangle {
    id: view

    required property HistoryViewModel viewModel
    readonly property int chosen: list.currentIndex
    readonly property int rows: list.count
    // Re-read when the model changes: the row's state decides what its actions can do.
    property int revision: 0
    readonly property bool hasLink: revision >= 0 && chosen >= 0 && viewModel.canCopyLink(chosen)
    readonly property bool hasFile: revision >= 0 && chosen >= 0 && viewModel.fileAvailable(chosen)
    readonly property bool canRetry: revision >= 0 && chosen >= 0 && viewModel.canRetry(chosen)

    implicitWidth: 760
    implicitHeight: 560
    color: Theme.background

    // The keyboard starts on the list.
    Component.onCompleted: list.forceActiveFocus()

    Connections {
        target: view.viewModel
        function onDeletionQuestionChanged() {
            if (view.viewModel.deletionQuestion !== "")
                confirmation.open()
            else
                confirmation.close()
        }
    }

    Connections {
        target: view.viewModel.model
        function onDataChanged() { view.revision++ }
        function onRowsInserted() { view.revision++ }
        function onRowsRemoved() { view.revision++ }
        function onModelReset() { view.revision++ }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 12

        // Said once (a damaged history set aside) or for as long as it holds (read-only).
        Rectangle {
            objectName: "notice"
            Layout.fillWidth: true
            visible: view.viewModel.notice !== ""
            implicitHeight: noticeRow.implicitHeight + 16
            radius: 8
            color: Theme.surface
            border.width: 1
            border.color: Theme.border
            RowLayout {
                id: noticeRow
                x: 12
                y: 8
                width: parent.width - 24
                spacing: 8
                SymbolIcon {
                    symbol: "info.circle"
                    size: 16
                    color: Theme.accent
                }
                Text {
                    Layout.fillWidth: true
                    text: view.viewModel.notice
                    wrapMode: Text.WordWrap
                    font.pixelSize: 12
                    color: Theme.textPrimary
                    Accessible.role: Accessible.AlertMessage
                    Accessible.name: text
                }
                HistoryButton {
                    objectName: "dismissNoticeButton"
                    text: "Dismiss"
                    onClicked: view.viewModel.dismissNotice()
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            TextField {
                id: search
                objectName: "searchField"
                Layout.fillWidth: true
                placeholderText: "Search file names and links"
                text: view.viewModel.searchText
                onTextEdited: view.viewModel.searchText = text
                selectByMouse: true
                font.pixelSize: 12
                leftPadding: 8
                rightPadding: 8
                topPadding: 6
                bottomPadding: 6
                color: Theme.textPrimary
                placeholderTextColor: Qt.rgba(Theme.textSecondary.r, Theme.textSecondary.g, Theme.textSecondary.b, 0.7)
                selectionColor: Theme.accent
                selectedTextColor: Theme.onAccent
                background: FieldBackground {
                    chrome: "settings"
                    focused: search.activeFocus
                }
                Accessible.name: "Search"
                Accessible.description: placeholderText
                // Down goes on to the list.
                Keys.onDownPressed: list.forceActiveFocus()
            }
            ComboBoxStyle {
                objectName: "destinationFilter"
                implicitWidth: 150
                model: view.viewModel.destinationOptions
                currentIndex: view.viewModel.destinationFilter
                onActivated: index => view.viewModel.destinationFilter = index
                Accessible.name: "Destination"
            }
            ComboBoxStyle {
                objectName: "stateFilter"
                implicitWidth: 140
                model: view.viewModel.stateOptions
                currentIndex: view.viewModel.stateFilter
                onActivated: index => view.viewModel.stateFilter = index
                Accessible.name: "State"
            }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.fillHeight: true
            radius: 8
            color: Theme.surface
            border.width: 1
            border.color: Qt.rgba(Theme.border.r, Theme.border.g, Theme.border.b, 0.5)

            ListView {
                id: list
                objectName: "captureList"
                anchors.fill: parent
                anchors.margins: 4
                clip: true
                focus: true
                spacing: 2
                model: view.viewModel.model
                keyNavigationEnabled: true
                highlightMoveDuration: 0
                boundsBehavior: Flickable.StopAtBounds
                // Rows are made only for what shows, and a little beyond.
                reuseItems: true
                cacheBuffer: 320
                Accessible.role: Accessible.List
                Accessible.name: "Captures"
                ScrollBar.vertical: ScrollBar {}

                delegate: HistoryRow {
                    width: ListView.view.width
                    onChosen: {
                        list.currentIndex = index
                        list.forceActiveFocus()
                    }
                }

                Keys.onReturnPressed: view.viewModel.copyLinkOrImage(list.currentIndex)
                Keys.onEnterPressed: view.viewModel.copyLinkOrImage(list.currentIndex)
                Keys.onPressed: event => {
                    if (list.count === 0)
                        return
                    // A page is as many rows as the list shows.
                    const rows = Math.max(1, Math.floor(list.height / (list.currentItem ? list.currentItem.height + list.spacing : 60)))
                    if (event.key === Qt.Key_Home) {
                        list.currentIndex = 0
                        list.positionViewAtBeginning()
                    } else if (event.key === Qt.Key_End) {
                        view.viewModel.showLastRow()
                    } else if (event.key === Qt.Key_PageDown) {
                        list.currentIndex = Math.min(list.count - 1, list.currentIndex + rows)
                    } else if (event.key === Qt.Key_PageUp) {
                        list.currentIndex = Math.max(0, list.currentIndex - rows)
                    } else {
                        return
                    }
                    event.accepted = true
                }
                Keys.onDeletePressed: view.viewModel.requestDeletion(list.currentIndex)
                onCountChanged: if (currentIndex < 0 && count > 0) currentIndex = 0

                Connections {
                    target: view.viewModel
                    function onRowToShow(row) {
                        list.currentIndex = row
                        list.positionViewAtIndex(row, ListView.Contain)
                    }
                }
            }

            Text {
                objectName: "emptyText"
                anchors.centerIn: parent
                width: parent.width - 48
                visible: list.count === 0 && text !== ""
                text: view.viewModel.emptyText
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                font.pixelSize: 13
                color: Theme.textSecondary
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 6

            HistoryButton {
                objectName: "copyLinkButton"
                text: "Copy Link"
                enabled: view.hasLink
                onClicked: view.viewModel.copyLink(view.chosen)
            }
            HistoryButton {
                objectName: "copyImageButton"
                text: "Copy Image"
                enabled: view.hasFile
                onClicked: view.viewModel.copyImage(view.chosen)
            }
            HistoryButton {
                objectName: "openButton"
                text: "Open"
                enabled: view.hasFile
                onClicked: view.viewModel.open(view.chosen)
            }
            HistoryButton {
                objectName: "showInFolderButton"
                text: Words.showInFolder
                enabled: view.hasFile
                onClicked: view.viewModel.showInFolder(view.chosen)
            }
            HistoryButton {
                objectName: "retryButton"
                text: "Retry Upload"
                enabled: view.canRetry
                onClicked: view.viewModel.retryUpload(view.chosen)
            }
            Item {
                Layout.fillWidth: true
            }
            HistoryButton {
                objectName: "deleteButton"
                text: "Delete\u2026"
                enabled: view.chosen >= 0 && !view.viewModel.deleting
                onClicked: view.viewModel.requestDeletion(view.chosen)
            }
        }

        Text {
            objectName: "message"
            Layout.fillWidth: true
            text: view.viewModel.message
            elide: Text.ElideRight
            font.pixelSize: 11
            color: Theme.textSecondary
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }

    // The question before a Delete: what goes, and where.
    T.Popup {
        id: confirmation
        objectName: "deleteConfirmation"
        parent: T.Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(440, view.width - 48)
        // The template has no size of its own: without this the panel has no height.
        implicitHeight: contentItem.implicitHeight + topPadding + bottomPadding
        padding: 20
        modal: true
        focus: true
        closePolicy: T.Popup.CloseOnEscape
        onClosed: {
            view.viewModel.cancelDeletion()
            list.forceActiveFocus()
        }
        T.Overlay.modal: Rectangle {
            color: Qt.rgba(0, 0, 0, 0.35)
        }
        background: Rectangle {
            radius: 10
            color: Theme.background
            border.width: 1
            border.color: Theme.border
        }
        contentItem: ColumnLayout {
            spacing: 12
            Text {
                Layout.fillWidth: true
                text: "Delete this capture?"
                font.pixelSize: 15
                font.weight: Font.DemiBold
                color: Theme.textPrimary
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            Text {
                objectName: "deletionQuestion"
                Layout.fillWidth: true
                text: view.viewModel.deletionQuestion
                wrapMode: Text.Wrap
                font.pixelSize: 12
                color: Theme.textSecondary
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            RowLayout {
                Layout.fillWidth: true
                Layout.topMargin: 4
                spacing: 8
                Item {
                    Layout.fillWidth: true
                }
                HistoryButton {
                    objectName: "cancelDeleteButton"
                    text: "Cancel"
                    onClicked: confirmation.close()
                }
                PrimaryButtonStyle {
                    id: confirmButton
                    objectName: "confirmDeleteButton"
                    text: "Delete"
                    // Enter or Space confirms; Escape or Cancel keeps the capture.
                    focus: true
                    Accessible.name: text
                    onClicked: view.viewModel.confirmDeletion()
                }
            }
        }
    }
}
