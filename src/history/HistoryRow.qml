import QtQuick
import QtQuick.Layouts
import Glimra

// One capture in the list: its thumbnail, name, time, destination and state, its link or path,
// and why it failed, expired or stayed. The whole row is one list entry for screen readers.
Rectangle {
    id: row

    required property int index
    required property string recordId
    required property string title
    required property string time
    required property string destination
    required property string location
    required property int state
    required property string stateText
    required property string detail
    required property bool missing
    required property string thumbnail

    readonly property bool current: ListView.isCurrentItem
    readonly property bool listFocused: ListView.view ? ListView.view.activeFocus : false
    // In the order of history::RowState.
    readonly property color stateColor: [Theme.textSecondary, Theme.textSecondary, Theme.systemGreen,
                                         orange, Theme.error, Theme.textSecondary][state]
    readonly property color orange: Theme.dark ? "#ff9f0a" : "#c75300"
    readonly property string facts: [time, destination, missing ? "File missing" : stateText]
                                    .filter(part => part !== "").join(" \u00b7 ")

    signal chosen()

    implicitHeight: 76
    radius: 8
    color: current ? Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, Theme.dark ? 0.18 : 0.10)
                   : "transparent"
    border.width: current && listFocused ? 2 : 0
    border.color: Theme.accent

    Accessible.role: Accessible.ListItem
    Accessible.name: [title, facts, location, detail].filter(part => part !== "").join(", ")
    Accessible.selected: current
    Accessible.selectable: true

    MouseArea {
        anchors.fill: parent
        onClicked: row.chosen()
        onDoubleClicked: row.chosen()
    }

    RowLayout {
        anchors.fill: parent
        anchors.margins: 8
        spacing: 12

        Rectangle {
            Layout.preferredWidth: 96
            Layout.preferredHeight: 60
            radius: 4
            color: Theme.surfaceRaised
            clip: true

            Image {
                id: picture
                anchors.fill: parent
                anchors.margins: 1
                // Decoded by the thumbnail provider at this size, and only while the row shows.
                source: row.thumbnail
                sourceSize: Qt.size(192, 120)
                fillMode: Image.PreserveAspectFit
                asynchronous: true
                // The thumbnails are cached on disk already; kept in memory too, they would stay
                // for minutes after the window closed.
                cache: false
                Accessible.ignored: true
            }
            SymbolIcon {
                anchors.centerIn: parent
                visible: row.missing || picture.status === Image.Error
                symbol: row.missing ? "exclamationmark.triangle.fill" : "photo"
                size: 20
                color: row.missing ? row.orange : Theme.textSecondary
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2

            Text {
                Layout.fillWidth: true
                text: row.title
                font.pixelSize: 13
                font.weight: Font.DemiBold
                color: Theme.textPrimary
                elide: Text.ElideMiddle
                Accessible.ignored: true
            }
            Text {
                Layout.fillWidth: true
                text: row.facts
                font.pixelSize: 11
                color: row.missing ? row.orange : row.stateColor
                elide: Text.ElideRight
                Accessible.ignored: true
            }
            Text {
                Layout.fillWidth: true
                text: row.location
                font.family: "monospace"
                font.pixelSize: 11
                color: Theme.textSecondary
                elide: Text.ElideMiddle
                Accessible.ignored: true
            }
            Text {
                Layout.fillWidth: true
                visible: text !== ""
                text: row.detail
                font.pixelSize: 11
                color: row.state === 3 ? row.orange : Theme.error
                elide: Text.ElideRight
                Accessible.ignored: true
            }
        }
    }
}
