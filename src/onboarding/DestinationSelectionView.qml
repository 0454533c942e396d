import QtQuick
import QtQuick.Layouts
import Glimra

// Where captures go: the hosted endpoint, a local folder, or the user's own server.
ColumnLayout {
    id: page

    property int selectedDestination: Core.DestinationChoice.appCloud
    // Why the last choice could not be saved; empty otherwise.
    property string errorMessage

    signal destinationSelected(int choice)

    spacing: 0

    OnboardingStepHeader {
        Layout.fillWidth: true
        iconSystemName: "cloud"
        title: "Select your destination"
        subtitle: "Choose where your captures will be saved and hosted."
        subtitleMaxWidth: 420
    }

    Divider {}

    RowLayout {
        Layout.fillWidth: true
        Layout.leftMargin: 24
        Layout.rightMargin: 24
        Layout.topMargin: 12
        Layout.bottomMargin: 8
        spacing: 12

        DestinationCard {
            objectName: "appCloudCard"
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            Layout.fillHeight: true
            symbol: "cloud"
            text: "Cloud"
            badge: "Recommended"
            description: "Easy setup. We host your captures and generate shareable links automatically."
            features: ["Zero server configuration", "Instant, secure share links", "Global CDN delivery",
                       "Links expire within about a day"]
            selected: page.selectedDestination === Core.DestinationChoice.appCloud
            onClicked: page.destinationSelected(Core.DestinationChoice.appCloud)
        }
        DestinationCard {
            objectName: "localCard"
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            Layout.fillHeight: true
            symbol: "internaldrive"
            text: "Local"
            description: Words.localDestinationSummary
            features: [Words.staysOnYourComputer, "Pick any folder", "File path on clipboard", "Works fully offline"]
            selected: page.selectedDestination === Core.DestinationChoice.local
            onClicked: page.destinationSelected(Core.DestinationChoice.local)
        }
        DestinationCard {
            objectName: "customCard"
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            Layout.fillHeight: true
            symbol: "folder.badge.plus"
            text: "Custom"
            description: "Use your own storage infrastructure or server to maintain complete control."
            protocols: ["SFTP", "S3", "HTTP(S)"]
            selected: page.selectedDestination === Core.DestinationChoice.bringYourOwn
            onClicked: page.destinationSelected(Core.DestinationChoice.bringYourOwn)
        }
    }

    ErrorLine {
        Layout.fillWidth: true
        Layout.leftMargin: 24
        Layout.rightMargin: 24
        text: page.errorMessage
    }
}
