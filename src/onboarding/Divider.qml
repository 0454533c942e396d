import QtQuick
import QtQuick.Layouts
import Glimra

// A hairline across the available width.
Rectangle {
    Layout.fillWidth: true
    implicitHeight: 1
    color: Theme.border
    Accessible.ignored: true
}
