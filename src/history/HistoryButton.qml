import QtQuick
import Glimra

// An action on the chosen capture, in the outlined look. The style's own accessible Press
// handler clicks it: a second handler here would click it twice (two uploads for one Retry).
OutlinedButtonStyle {
    id: control

    leftPadding: 10
    rightPadding: 10
    font.pixelSize: 12
    Accessible.name: text
}
