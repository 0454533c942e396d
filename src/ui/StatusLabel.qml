import QtQuick
import Glimra

// A symbol beside a text, in one colour.
Row {
    property alias symbol: icon.symbol
    property alias text: label.text
    property alias font: label.font
    property color color: Theme.textSecondary

    spacing: 6

    SymbolIcon {
        id: icon
        anchors.verticalCenter: parent.verticalCenter
        size: label.font.pixelSize + 2
        color: parent.color
    }
    ReadableText {
        id: label
        font.pixelSize: 13
        color: parent.color
    }
}
