import QtQuick
import QtQuick.Controls.impl
import Glimra

// One of the program's own monochrome icons, by the design's symbol name, drawn in one colour.
IconImage {
    property string symbol
    property real size: 16

    width: size
    height: size
    sourceSize: Qt.size(size, size)
    source: symbol ? "qrc:/Glimra/ui/icons/" + symbol + ".svg" : ""
    color: Theme.textSecondary
    Accessible.ignored: true
}
