import QtQuick
import Glimra

// What fills the main window: the first-run onboarding until it is complete, then the capture
// window in the same window. The hot keys are registered at that switch.
Item {
    Loader {
        anchors.fill: parent
        // A Loader is a focus scope: without this nothing in the window has the keyboard.
        focus: true
        sourceComponent: App.onboardingComplete ? captureWindow : onboarding
    }

    // Only a change counts: at a launch already onboarded the delegate registers them itself.
    Connections {
        target: App
        function onOnboardingCompleteChanged() {
            // After the content has switched.
            if (App.onboardingComplete)
                Qt.callLater(App.registerShortcutsIfOnboarded)
        }
    }

    Component {
        id: captureWindow
        CaptureView {
            id: view
            viewModel: App.newCaptureViewModel(view)
        }
    }

    Component {
        id: onboarding
        OnboardingView {
            id: view
            presenter: App.newOnboardingPresenter(view)
        }
    }
}
