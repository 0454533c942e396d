#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

#include "core/CoreModel.h"
#include "onboarding/CustomDestinationStep.h"
#include "onboarding/LocalDestinationStep.h"
#include "onboarding/OnboardingViewModel.h"
#include "onboarding/PermissionsStep.h"
#include "shortcuts/ShortcutBindingsDraft.h"

namespace glimra {

class AppEnvironment;
class AppState;

// Everything the first-run walk edits and the work each step finishes before the walk moves on.
// The pages only lay out what it holds. Lives while the onboarding is on screen; main thread.
class OnboardingPresenter : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the root view")
    Q_PROPERTY(OnboardingViewModel *viewModel READ viewModel CONSTANT)
    Q_PROPERTY(PermissionsStep *permissions READ permissions CONSTANT)
    // The shortcuts page edits it; "Continue" checks, saves and registers what it holds.
    Q_PROPERTY(ShortcutBindingsDraft *shortcutBindings READ shortcutBindings CONSTANT)
    Q_PROPERTY(CustomDestinationStep *customDestination READ customDestination CONSTANT)
    Q_PROPERTY(LocalDestinationStep *localDestination READ localDestination CONSTANT)
    Q_PROPERTY(glimra::DestinationChoice selectedDestination READ selectedDestination WRITE setSelectedDestination
                   NOTIFY selectedDestinationChanged)
    // Why the hosted destination could not be saved; empty otherwise.
    Q_PROPERTY(QString destinationErrorMessage READ destinationErrorMessageText NOTIFY destinationErrorMessageChanged)
    // The current step's work is running: "Continue" waits for it.
    Q_PROPERTY(bool isWorking READ isWorking NOTIFY isWorkingChanged)
    Q_PROPERTY(bool canContinue READ canContinue NOTIFY canContinueChanged)

public:
    OnboardingPresenter(const AppEnvironment &environment, AppState &appState,
                        ConnectionTests connectionTests, QObject *parent = nullptr);
    ~OnboardingPresenter() override;

    OnboardingViewModel *viewModel() const { return m_viewModel; }
    PermissionsStep *permissions() const { return m_permissions; }
    ShortcutBindingsDraft *shortcutBindings() const { return m_shortcutBindings; }
    CustomDestinationStep *customDestination() const { return m_customDestination; }
    LocalDestinationStep *localDestination() const { return m_localDestination; }

    DestinationChoice selectedDestination() const { return m_selectedDestination; }
    void setSelectedDestination(DestinationChoice choice);
    std::optional<QString> destinationErrorMessage() const { return m_destinationErrorMessage; }
    QString destinationErrorMessageText() const { return m_destinationErrorMessage.value_or(QString()); }
    bool isWorking() const { return m_isWorking; }
    bool canContinue() const;

    // The onboarding showed: the step saved by an earlier launch comes back without a transition.
    Q_INVOKABLE void restoreSavedStep();
    // "Get Started" on the welcome page.
    Q_INVOKABLE void getStarted();
    // "Skip Setup": ends the onboarding where it stands and saves nothing else.
    Q_INVOKABLE void skipSetup();
    Q_INVOKABLE void goBack();
    Q_INVOKABLE void continueTapped();
    // The work of "Continue" on the current step, then the move when it succeeded. A press while
    // work runs is ignored.
    QCoro::Task<> continueStep();

signals:
    void selectedDestinationChanged();
    void destinationErrorMessageChanged();
    void isWorkingChanged();
    void canContinueChanged();

private:
    // Whether the walk may move on.
    QCoro::Task<bool> doStepWork(OnboardingStep step);
    QCoro::Task<bool> saveShortcuts();
    QCoro::Task<bool> saveHostedDestination();
    void stepChanged();
    void setWorking(bool working);
    void setDestinationErrorMessage(std::optional<QString> message);

    const AppEnvironment &m_environment;
    AppState &m_appState;
    OnboardingViewModel *m_viewModel;
    PermissionsStep *m_permissions;
    ShortcutBindingsDraft *m_shortcutBindings;
    CustomDestinationStep *m_customDestination;
    LocalDestinationStep *m_localDestination;
    DestinationChoice m_selectedDestination = DestinationChoice::appCloud;
    std::optional<QString> m_destinationErrorMessage;
    bool m_isWorking = false;
};

} // namespace glimra
