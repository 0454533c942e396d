import QtQuick
import QtQuick.Layouts
import Glimra

// Why the last "Continue" on a page failed; takes no room while there is nothing to say.
ReadableText {
    visible: text !== ""
    wrapMode: Text.WordWrap
    font.pixelSize: 12
    font.weight: Font.Medium
    color: Theme.error
    Accessible.role: Accessible.AlertMessage
    Accessible.name: text
}
