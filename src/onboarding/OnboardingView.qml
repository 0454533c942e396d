import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Glimra

// The first-run walk: the current step's page in a centred column, with "Back" and "Continue"
// under every page but the first. A step change slides the way the walk moved; a restored step
// shows at once.
Rectangle {
    id: view

    required property OnboardingPresenter presenter
    readonly property OnboardingViewModel flow: presenter.viewModel
    // +1: the new page comes from the right; -1: from the left.
    property real slideSign: 1

    color: Theme.background

    function showStep() {
        const direction = flow.stepTransitionDirection
        slideSign = direction === "backward" ? -1 : 1
        const operation = direction === "" || pages.depth === 0 ? StackView.Immediate : StackView.Transition
        pages.replace(null, stepPage, { step: flow.step }, operation)
    }

    Component.onCompleted: {
        presenter.restoreSavedStep()
        if (pages.depth === 0)
            showStep()
    }

    Connections {
        target: view.flow
        function onStepChanged() { view.showStep() }
    }

    Item {
        id: column
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(view.width, view.flow.step === Core.OnboardingStep.destination ? 640 : 480)
        height: view.height
        Behavior on width {
            enabled: view.flow.stepTransitionDirection !== ""
            NumberAnimation { duration: 280; easing.type: Easing.InOutQuad }
        }

        StackView {
            id: pages
            objectName: "onboardingPages"
            anchors.fill: parent
            anchors.margins: 24
            focus: true

            replaceEnter: Transition {
                ParallelAnimation {
                    NumberAnimation { property: "x"; from: 28 * view.slideSign; to: 0; duration: 280; easing.type: Easing.InOutQuad }
                    NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 280; easing.type: Easing.InOutQuad }
                }
            }
            replaceExit: Transition {
                ParallelAnimation {
                    NumberAnimation { property: "x"; from: 0; to: -28 * view.slideSign; duration: 280; easing.type: Easing.InOutQuad }
                    NumberAnimation { property: "opacity"; from: 1; to: 0; duration: 280; easing.type: Easing.InOutQuad }
                }
            }
        }
    }

    Component {
        id: stepPage

        // One step: its page, and below all but the first page the footer. A focus scope, so the
        // focus the stack gives the page reaches its button rather than stopping at the page.
        FocusScope {
            id: stepItem

            property int step
            readonly property bool hasFooter: step !== Core.OnboardingStep.welcome
                                              && step !== Core.OnboardingStep.complete

            // The page sliding out takes no more keys or clicks: they belong to the new step.
            enabled: StackView.status !== StackView.Deactivating

            ColumnLayout {
                anchors.fill: parent
                spacing: 0

                Flickable {
                    id: scroller
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    contentWidth: width
                    contentHeight: Math.max(height, content.height)
                    boundsBehavior: Flickable.StopAtBounds
                    // Only a page taller than the window scrolls; otherwise a drag on the background
                    // reaches the window, which moves an undecorated one.
                    interactive: contentHeight > height
                    clip: true
                    ScrollBar.vertical: ScrollBar {}

                    // The keyboard may move below the fold (the HTTP service's form is taller than
                    // the window).
                    RevealFocus {
                        window: view.Window.window
                        flickable: scroller
                    }

                    // A click on the page's background takes the focus from a field, as people expect.
                    TapHandler {
                        onTapped: scroller.forceActiveFocus()
                    }

                    Loader {
                        id: content
                        width: scroller.width
                        // The welcome page centres itself in the space; the others sit at the top.
                        height: stepItem.step === Core.OnboardingStep.welcome ? scroller.height : implicitHeight
                        focus: true
                        sourceComponent: {
                            switch (stepItem.step) {
                            case Core.OnboardingStep.welcome: return welcomePage
                            case Core.OnboardingStep.permissions: return permissionsPage
                            case Core.OnboardingStep.shortcuts: return shortcutsPage
                            case Core.OnboardingStep.destination: return destinationPage
                            case Core.OnboardingStep.configureCustomDestination: return customPage
                            case Core.OnboardingStep.configureLocal: return localPage
                            default: return emptyPage
                            }
                        }
                    }
                }

                Divider {
                    visible: stepItem.hasFooter
                }

                Rectangle {
                    visible: stepItem.hasFooter
                    Layout.fillWidth: true
                    implicitHeight: footer.implicitHeight + 24
                    color: Qt.rgba(Theme.surfaceRaised.r, Theme.surfaceRaised.g, Theme.surfaceRaised.b, 0.5)

                    RowLayout {
                        id: footer
                        anchors.fill: parent
                        anchors.leftMargin: 24
                        anchors.rightMargin: 24
                        GhostButtonStyle {
                            objectName: "backButton"
                            text: "Back"
                            onClicked: view.presenter.goBack()
                        }
                        Item {
                            Layout.fillWidth: true
                        }
                        PrimaryButtonStyle {
                            id: continueButton
                            objectName: "continueButton"
                            text: "Continue"
                            enabled: view.presenter.canContinue
                            onClicked: view.presenter.continueTapped()
                        }
                    }
                }
            }

            // The keyboard starts on "Continue", or on the page's first field while there is
            // nothing to continue with; on the welcome page on its own first button.
            StackView.onActivating: {
                if (!hasFooter) {
                    content.forceActiveFocus()
                    return
                }
                const field = content.item.firstField
                if (!continueButton.enabled && field)
                    field.forceActiveFocus()
                else
                    continueButton.forceActiveFocus()
            }
        }
    }

    Component {
        id: welcomePage
        WelcomeView {
            onGetStarted: view.presenter.getStarted()
            onSkipSetup: view.presenter.skipSetup()
        }
    }
    Component {
        id: permissionsPage
        PermissionsView {
            step: view.presenter.permissions
        }
    }
    Component {
        id: shortcutsPage
        ShortcutsView {
            bindings: view.presenter.shortcutBindings
        }
    }
    Component {
        id: destinationPage
        DestinationSelectionView {
            selectedDestination: view.presenter.selectedDestination
            errorMessage: view.presenter.destinationErrorMessage
            onDestinationSelected: choice => view.presenter.selectedDestination = choice
        }
    }
    Component {
        id: customPage
        ConfigureCustomDestinationView {
            step: view.presenter.customDestination
        }
    }
    Component {
        id: localPage
        ConfigureLocalDestinationView {
            step: view.presenter.localDestination
        }
    }
    // Nothing shows on the last step: entering it ends the walk.
    Component {
        id: emptyPage
        Item {}
    }
}
