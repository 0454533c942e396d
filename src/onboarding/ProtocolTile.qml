import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Templates as T
import Glimra

// One protocol choice of the custom destination; one not offered yet is shown as coming.
// A radio button to assistive technologies; the page keeps which one is chosen.
T.RadioButton {
    id: tile
    // A screen reader's first action on a radio button is its toggle: it chooses, as a click does
    // (left to Qt, it would flip the checked state behind the page's back).
    Accessible.onPressAction: if (enabled) clicked()
    Accessible.onToggleAction: if (enabled) clicked()

    property string symbol
    property bool coming: false
    property bool selected: false

    implicitHeight: 56
    focusPolicy: Qt.StrongFocus
    Accessible.role: Accessible.RadioButton
    Accessible.name: coming ? text + ", coming soon" : text
    Accessible.checkable: true
    Accessible.checked: selected
    checkable: false
    autoExclusive: false
    checked: selected

    readonly property color tint: {
        if (selected && !coming)
            return Theme.accent
        if (selected || !coming)
            return Theme.textSecondary
        return Qt.rgba(Theme.textSecondary.r, Theme.textSecondary.g, Theme.textSecondary.b, 0.45)
    }

    contentItem: Item {
        implicitHeight: column.implicitHeight
        ColumnLayout {
            id: column
            anchors.centerIn: parent
            spacing: 6
            SymbolIcon {
                Layout.alignment: Qt.AlignHCenter
                symbol: tile.symbol
                size: 18
                color: tile.tint
                Behavior on color { ColorAnimation { duration: 240; easing.type: Easing.InOutQuad } }
            }
            ReadableText {
                Layout.alignment: Qt.AlignHCenter
                text: tile.text
                font.pixelSize: 11
                font.weight: Font.Medium
                color: tile.tint
                Behavior on color { ColorAnimation { duration: 240; easing.type: Easing.InOutQuad } }
            }
        }
    }

    background: Rectangle {
        radius: 8
        color: !tile.selected ? "transparent"
                              : tile.coming ? Theme.surfaceRaised
                                            : Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.08)
        border.width: tile.selected ? 2 : 1
        border.color: tile.selected ? Theme.accent : Qt.rgba(Theme.border.r, Theme.border.g, Theme.border.b, 0.7)
        Behavior on color { ColorAnimation { duration: 240; easing.type: Easing.InOutQuad } }
        FocusRing {
            controlRadius: 8
            owner: tile
        }
    }
}
