import QtQuick
import Glimra

// An action on the chosen capture, in the outlined look. The accessible Press action clicks it,
// as the mouse and Space do.
OutlinedButtonStyle {
    id: control

    leftPadding: 10
    rightPadding: 10
    font.pixelSize: 12
    Accessible.name: text
    Accessible.onPressAction: if (control.enabled) control.clicked()
}
