import QtQuick
import Glimra

// The square icon at the start of a permissions row.
Rectangle {
    property string symbol

    implicitWidth: 40
    implicitHeight: 40
    radius: 8
    color: Theme.surface
    border.width: 1
    border.color: Qt.rgba(0, 0, 0, 0.07)

    SymbolIcon {
        anchors.centerIn: parent
        symbol: parent.symbol
        size: 18
        color: Theme.accent
    }
}
