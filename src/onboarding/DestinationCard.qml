import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Templates as T
import Glimra

// One destination to pick on the destination page.
// A radio button to assistive technologies; the page keeps which one is chosen.
T.RadioButton {
    id: card
    // A screen reader's first action on a radio button is its toggle: it chooses, as a click does
    // (left to Qt, it would flip the checked state behind the page's back).
    Accessible.onPressAction: if (enabled) clicked()
    Accessible.onToggleAction: if (enabled) clicked()

    property string symbol
    property string badge
    property string description
    // Either the features, one per line, or the protocol chips below the divider.
    property var features: []
    property var protocols: []
    property bool selected: false

    implicitHeight: Math.max(112, column.implicitHeight + 28)
    focusPolicy: Qt.StrongFocus
    Accessible.role: Accessible.RadioButton
    Accessible.name: text
    Accessible.description: description
    Accessible.checkable: true
    Accessible.checked: selected
    checkable: false
    autoExclusive: false
    checked: selected

    contentItem: Item {}

    background: Rectangle {
        radius: 12
        color: Theme.background
        border.width: card.selected ? 2 : 1
        border.color: card.selected ? Theme.accent : Qt.rgba(Theme.border.r, Theme.border.g, Theme.border.b, 0.7)
        FocusRing {
            controlRadius: 12
            owner: card
        }
    }

    ColumnLayout {
        id: column
        x: 14
        y: 14
        width: card.width - 28
        spacing: 10

        RowLayout {
            Layout.fillWidth: true
            spacing: 6
            SymbolIcon {
                symbol: card.symbol
                size: 20
                color: Theme.textPrimary
            }
            ReadableText {
                Layout.fillWidth: true
                text: card.text
                elide: Text.ElideRight
                font.pixelSize: 20
                font.weight: Font.DemiBold
                color: Theme.textPrimary
            }
            SymbolIcon {
                objectName: "selectionMark"
                symbol: card.selected ? "checkmark.circle.fill" : "circle"
                size: 16
                color: card.selected ? Theme.accent : Theme.border
            }
        }

        ReadableText {
            Layout.fillWidth: true
            text: card.description
            wrapMode: Text.WordWrap
            font.pixelSize: 11
            color: Theme.textSecondary
        }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: Theme.border
        }

        ColumnLayout {
            visible: card.features.length > 0
            Layout.fillWidth: true
            spacing: 5
            Repeater {
                model: card.features
                RowLayout {
                    required property string modelData
                    Layout.fillWidth: true
                    spacing: 6
                    SymbolIcon {
                        Layout.alignment: Qt.AlignTop
                        symbol: "checkmark.circle.fill"
                        size: 11
                        color: Theme.textSecondary
                    }
                    ReadableText {
                        Layout.fillWidth: true
                        text: modelData
                        wrapMode: Text.WordWrap
                        font.pixelSize: 11
                        color: Theme.textSecondary
                    }
                }
            }
        }

        ColumnLayout {
            visible: card.protocols.length > 0
            Layout.fillWidth: true
            spacing: 6
            ReadableText {
                text: "Supported protocols:"
                font.pixelSize: 10
                font.weight: Font.DemiBold
                color: Theme.textSecondary
            }
            Flow {
                Layout.fillWidth: true
                spacing: 8
                Repeater {
                    model: card.protocols
                    Rectangle {
                        required property string modelData
                        width: chip.implicitWidth + 16
                        height: chip.implicitHeight + 6
                        radius: height / 2
                        color: Theme.surfaceRaised
                        ReadableText {
                            id: chip
                            anchors.centerIn: parent
                            text: modelData
                            font.pixelSize: 10
                            font.weight: Font.Medium
                            color: Theme.textPrimary
                        }
                    }
                }
            }
        }
    }

    // Sticks out over the top right corner.
    Rectangle {
        objectName: "badge"
        visible: card.badge !== ""
        x: card.width - width + 4
        y: -8
        width: badgeText.implicitWidth + 16
        height: badgeText.implicitHeight + 6
        radius: height / 2
        color: Qt.rgba(Theme.systemGreen.r, Theme.systemGreen.g, Theme.systemGreen.b, 0.9)
        ReadableText {
            id: badgeText
            anchors.centerIn: parent
            text: card.badge
            font.pixelSize: 10
            font.bold: true
            color: "white"
        }
    }
}
