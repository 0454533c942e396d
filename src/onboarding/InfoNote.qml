import QtQuick
import QtQuick.Layouts
import Glimra

// A small note with the info symbol before it.
RowLayout {
    property alias text: label.text

    spacing: 6

    SymbolIcon {
        Layout.alignment: Qt.AlignTop
        Layout.topMargin: 1
        symbol: "info.circle"
        size: 12
        color: Theme.textSecondary
    }
    ReadableText {
        id: label
        Layout.fillWidth: true
        wrapMode: Text.WordWrap
        font.pixelSize: 11
        font.weight: Font.Medium
        color: Theme.textSecondary
    }
}
