import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Glimra

// The first page: what Glimra does, and the way in or past the walk.
Item {
    id: page

    signal getStarted()
    signal skipSetup()

    implicitHeight: content.implicitHeight + 64

    ColumnLayout {
        id: content
        anchors.fill: parent
        anchors.margins: 32
        spacing: 0

        Item {
            Layout.fillHeight: true
        }

        Rectangle {
            Layout.alignment: Qt.AlignHCenter
            width: 96
            height: 96
            radius: 48
            color: Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.1)
            SymbolIcon {
                anchors.centerIn: parent
                symbol: "glimra"
                size: 48
                color: Theme.accent
            }
        }

        ReadableText {
            Layout.fillWidth: true
            Layout.topMargin: 24
            text: "Capture, upload, and share screenshots instantly."
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            font.pixelSize: 28
            font.bold: true
            font.letterSpacing: -0.56
            color: Theme.textPrimary
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }

        ReadableText {
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 8
            Layout.maximumWidth: 380
            Layout.fillWidth: true
            text: "Set up your capture shortcuts, upload destination, and clipboard behavior in a few steps."
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            font.pixelSize: 13
            color: Theme.textSecondary
        }

        Item {
            Layout.fillWidth: true
            Layout.topMargin: 32
            implicitHeight: getStartedButton.implicitHeight

            // A soft shadow one point below the button.
            Rectangle {
                anchors.fill: getStartedButton
                anchors.topMargin: 1
                anchors.bottomMargin: -1
                radius: 6
                color: Qt.rgba(0, 0, 0, 0.1)
            }
            PrimaryButtonStyle {
                id: getStartedButton
                objectName: "getStartedButton"
                width: parent.width
                text: "Get Started"
                focus: true
                onClicked: page.getStarted()
            }
        }

        Button {
            id: skip


            Accessible.onPressAction: if (enabled) clicked()
            objectName: "skipSetupButton"
            Layout.fillWidth: true
            Layout.topMargin: 8
            text: "Skip Setup"
            flat: true
            topPadding: 8
            bottomPadding: 8
            onClicked: page.skipSetup()
            contentItem: Text {
                text: skip.text
                font.pixelSize: 13
                color: Theme.accent
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
            background: Item {
                FocusRing {
                    owner: skip
                }
            }
        }

        Item {
            Layout.fillHeight: true
        }
    }
}
