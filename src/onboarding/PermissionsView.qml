import QtQuick
import QtQuick.Layouts
import Glimra

// Screen access and launch at login.
ColumnLayout {
    id: page

    required property PermissionsStep step
    // Back from elsewhere (a session change, a setting): ask again.
    readonly property bool windowActive: Window.active

    spacing: 0

    Component.onCompleted: step.refresh()
    onWindowActiveChanged: if (windowActive) step.refresh()

    OnboardingStepHeader {
        Layout.fillWidth: true
        iconSystemName: "checkmark.shield"
        title: "Permissions"
        subtitle: "Enable screen capture and launch at login."
        subtitleMaxWidth: 360
    }

    Divider {}

    ColumnLayout {
        Layout.fillWidth: true
        Layout.leftMargin: 24
        Layout.rightMargin: 24
        Layout.topMargin: 16
        Layout.bottomMargin: 16
        spacing: 0

        PermissionRow {
            Layout.fillWidth: true
            icon: "display"
            title: "Screen Capture"
            granted: page.step.screenCaptureGranted
            status: page.step.screenCaptureStatus
            hint: page.step.screenCaptureHint
            onAction: page.step.requestAccess()
        }

        Divider {}

        LaunchAtLoginRow {
            Layout.fillWidth: true
            isEnabled: page.step.launchAtLoginEnabled
            onToggled: enabled => page.step.launchAtLoginEnabled = enabled
        }

        InfoNote {
            Layout.fillWidth: true
            Layout.topMargin: 8
            text: "You can change these later in Settings."
        }
    }
}
