import QtQuick
import QtQuick.Templates as T
import Glimra

// A choice from a list of texts in the settings look: framed as the text fields are (their accent
// frame while it has the keyboard or its list is open), the list on the surface colour with the
// accent on the entry the keys or the pointer are on.
T.ComboBox {
    id: control

    implicitWidth: Math.max(implicitBackgroundWidth, implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight, implicitContentHeight + topPadding + bottomPadding)
    leftPadding: 8
    rightPadding: indicator.width + 16
    topPadding: 6
    bottomPadding: 6
    font.pixelSize: 13
    // The press opens the list. Its entries stay out of reach of assistive technologies (an open
    // list is not part of the window they read), so their increase and decrease move the choice
    // as the arrow keys do.
    Accessible.onPressAction: if (enabled) popup.visible ? popup.close() : popup.open()
    Accessible.onIncreaseAction: if (enabled) incrementCurrentIndex()
    Accessible.onDecreaseAction: if (enabled) decrementCurrentIndex()

    contentItem: Text {
        text: control.displayText
        font: control.font
        color: Theme.textPrimary
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    indicator: SymbolIcon {
        x: control.width - width - 8
        y: (control.height - height) / 2
        symbol: "chevron.up.chevron.down"
        size: 12
    }
    background: FieldBackground {
        chrome: "settings"
        focused: (control.activeFocus && control.focusReason !== Qt.MouseFocusReason) || control.popup.visible
    }

    delegate: T.ItemDelegate {
        id: entry
        Accessible.onPressAction: if (enabled) clicked()
        required property string modelData
        required property int index
        width: ListView.view.width
        implicitHeight: 26
        leftPadding: 8
        rightPadding: 8
        text: modelData
        font: control.font
        highlighted: control.highlightedIndex === index
        contentItem: Text {
            text: entry.text
            font: entry.font
            color: entry.highlighted ? Theme.onAccent : Theme.textPrimary
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
        }
        background: Rectangle {
            radius: 4
            color: entry.highlighted ? Theme.accent : "transparent"
        }
    }

    popup: T.Popup {
        y: control.height + 4
        width: control.width
        implicitHeight: contentItem.implicitHeight + topPadding + bottomPadding
        padding: 4
        contentItem: ListView {
            implicitHeight: contentHeight
            clip: true
            model: control.popup.visible ? control.delegateModel : null
            currentIndex: control.highlightedIndex
            highlightMoveDuration: 0
        }
        background: Rectangle {
            radius: 6
            color: Theme.surface
            border.width: 1
            border.color: Theme.border
        }
    }
}
