import QtQuick
import Glimra

// What fills the main window: the capture window once onboarding is complete; until the
// onboarding screens are placed here, a note in their stead.
Item {
    Loader {
        anchors.fill: parent
        sourceComponent: App.onboardingComplete ? captureWindow : setupNote
    }

    Component {
        id: captureWindow
        CaptureView {
            id: view
            viewModel: App.newCaptureViewModel(view)
        }
    }

    Component {
        id: setupNote
        Rectangle {
            color: Theme.background
            Text {
                anchors.centerIn: parent
                width: parent.width - 64
                text: "Glimra is not set up yet."
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                font.pixelSize: 15
                color: Theme.textPrimary
            }
        }
    }
}
