import QtQuick
import QtQuick.Layouts
import Glimra

// What a protocol without an uploader shows in place of its form.
Rectangle {
    id: card

    property string protocol

    implicitHeight: column.implicitHeight + 48
    radius: 8
    color: Theme.surface
    border.width: 1
    border.color: Qt.rgba(Theme.border.r, Theme.border.g, Theme.border.b, 0.5)

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 24
        spacing: 8
        ReadableText {
            Layout.alignment: Qt.AlignHCenter
            text: "Coming soon"
            font.pixelSize: 13
            font.weight: Font.DemiBold
            color: Theme.textPrimary
        }
        ReadableText {
            objectName: "comingSoonText"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: card.protocol + " upload configuration is not available yet."
            font.pixelSize: 12
            color: Theme.textSecondary
        }
    }
}
