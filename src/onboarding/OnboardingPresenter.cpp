/*
 * Runs the first-run walk: it owns the per-page step objects, answers the page buttons, and on
 * "Continue" runs the current step's work as a coroutine before moving the view model. Each step
 * change comes back through stepChanged, which saves the step in the app state, refreshes
 * canContinue and ends the onboarding on complete. m_isWorking is set while that work runs and
 * makes canContinue false. restoreSavedStep belongs to the moment the onboarding shows, before the
 * user moves.
 */
#include "onboarding/OnboardingPresenter.h"

#include <QPointer>

#include "core/AppEnvironment.h"
#include "core/AppState.h"
#include "core/Async.h"
#include "core/Destination.h"
#include "core/Logging.h"
#include "shortcuts/PortalShortcutService.h"

namespace glimra {

OnboardingPresenter::OnboardingPresenter(const AppEnvironment &environment, AppState &appState,
                                         ConnectionTests connectionTests, QObject *parent)
    : QObject(parent)
    , m_environment(environment)
    , m_appState(appState)
    , m_viewModel(new OnboardingViewModel(this))
    , m_permissions(new PermissionsStep(environment.permissionService(), environment.settingsStore(), this))
    , m_shortcutBindings(new ShortcutBindingsDraft(&environment.shortcutBindingsStore(), this))
    , m_customDestination(
          new CustomDestinationStep(appState, environment.keychainService(), std::move(connectionTests), this))
    , m_localDestination(new LocalDestinationStep(appState, environment.keychainService(), this))
{
    // The cast gives a null pointer when the environment's shortcut service is not a
    // PortalShortcutService; the draft receives it as it is.
    m_shortcutBindings->setDesktopShortcuts(dynamic_cast<PortalShortcutService *>(&environment.shortcutService()));
    // Every step move, forward, back or restored, passes through stepChanged below.
    connect(m_viewModel, &OnboardingViewModel::stepChanged, this, &OnboardingPresenter::stepChanged);
    // canContinue reads these steps' state on their configure pages, so their changes must notify
    // it again.
    connect(m_customDestination, &CustomDestinationStep::stateChanged, this, &OnboardingPresenter::canContinueChanged);
    connect(m_localDestination, &LocalDestinationStep::localSavePathChanged, this,
            &OnboardingPresenter::canContinueChanged);
}

OnboardingPresenter::~OnboardingPresenter() = default;

void OnboardingPresenter::setSelectedDestination(DestinationChoice choice)
{
    if (m_selectedDestination == choice)
        return;
    m_selectedDestination = choice;
    emit selectedDestinationChanged();
}

bool OnboardingPresenter::canContinue() const
{
    if (m_isWorking)
        return false;
    // Only the two configure pages depend on their forms; every other step may move on whenever no
    // work runs.
    switch (m_viewModel->step()) {
    case OnboardingStep::configureCustomDestination: return m_customDestination->canContinue();
    case OnboardingStep::configureLocal: return m_localDestination->canContinue();
    default: return true;
    }
}

void OnboardingPresenter::restoreSavedStep()
{
    if (m_appState.onboardingComplete())
        return;
    // Restored without animation, so the direction stays empty; stepChanged then saves the same
    // step again.
    if (const std::optional<OnboardingStep> saved = m_appState.onboardingStep())
        m_viewModel->setStep(*saved, false);
}

void OnboardingPresenter::getStarted()
{
    m_viewModel->goForward();
}

void OnboardingPresenter::skipSetup()
{
    // Only the app state's flag changes; the view model stays on its step.
    m_appState.setOnboardingComplete(true);
}

void OnboardingPresenter::goBack()
{
    m_viewModel->goBack();
}

void OnboardingPresenter::continueTapped()
{
    runDetached(continueStep(), "onboardingContinue");
}

QCoro::Task<> OnboardingPresenter::continueStep()
{
    if (m_isWorking || !canContinue())
        co_return;
    const OnboardingStep step = m_viewModel->step();
    // The presenter may be destroyed while the work is suspended; after resuming, members are
    // touched only while self is still set.
    const QPointer<OnboardingPresenter> self(this);
    // Set before the first suspension, so a second call started meanwhile returns at the guard
    // above.
    setWorking(true);
    const bool moveOn = co_await doStepWork(step);
    if (!self)
        co_return;
    // Cleared on failure too, so the page can be retried. Example: Continue on shortcuts, then
    // Back to permissions before the save ends, leaves the walk on permissions.
    setWorking(false);
    // "Back" stays usable while the work runs; a late success must not move from another page.
    if (!moveOn || m_viewModel->step() != step)
        co_return;
    switch (step) {
    case OnboardingStep::destination:
        // appCloud was already saved by doStepWork and ends the walk, local jumps to its folder
        // page, and bringYourOwn follows the fixed order to configureCustomDestination.
        switch (m_selectedDestination) {
        case DestinationChoice::appCloud: m_viewModel->setStep(OnboardingStep::complete, true); break;
        case DestinationChoice::local: m_viewModel->setStep(OnboardingStep::configureLocal, true); break;
        case DestinationChoice::bringYourOwn: m_viewModel->goForward(); break;
        }
        break;
    default:
        m_viewModel->goForward();
    }
}

QCoro::Task<bool> OnboardingPresenter::doStepWork(OnboardingStep step)
{
    switch (step) {
    case OnboardingStep::permissions:
        co_await m_permissions->applyLaunchAtLogin();
        co_return true;
    case OnboardingStep::destination:
        if (m_selectedDestination == DestinationChoice::appCloud)
            co_return co_await saveHostedDestination();
        // The other choices save nothing yet; clearing old messages lets the next configure page
        // start without an earlier error.
        setDestinationErrorMessage(std::nullopt);
        if (m_selectedDestination == DestinationChoice::local)
            m_localDestination->clearErrorMessage();
        else
            m_customDestination->clearErrorMessage();
        co_return true;
    case OnboardingStep::shortcuts: co_return co_await saveShortcuts();
    case OnboardingStep::configureCustomDestination: co_return co_await m_customDestination->save();
    case OnboardingStep::configureLocal: co_return co_await m_localDestination->save();
    case OnboardingStep::welcome:
    case OnboardingStep::complete: co_return true;
    }
    // Reached only for a value outside the listed cases.
    co_return false;
}

QCoro::Task<bool> OnboardingPresenter::saveShortcuts()
{
    // Copied before the first await, so edits made during validation do not change what is saved.
    const CaptureShortcutBindings bindings = m_shortcutBindings->bindings();
    const QPointer<OnboardingPresenter> self(this);
    const std::optional<QString> message = co_await m_environment.shortcutService().validateBindings(bindings);
    if (!self)
        co_return false;
    // A conflict message keeps the walk on the shortcuts page and shows through the draft.
    if (message) {
        m_shortcutBindings->setConflictMessage(message);
        co_return false;
    }
    qCInfo(lcOnboarding, "Saving shortcut bindings and registering global hotkeys");
    // The store is written before the service reloads, and both happen only after validation
    // passed.
    co_await m_environment.shortcutBindingsStore().saveBindings(bindings);
    co_await m_environment.shortcutService().reloadBindings();
    if (!self)
        co_return false;
    m_shortcutBindings->setConflictMessage(std::nullopt);
    co_return true;
}

QCoro::Task<bool> OnboardingPresenter::saveHostedDestination()
{
    const QPointer<OnboardingPresenter> self(this);
    try {
        co_await m_appState.saveDestination(Destination::appCloud(), m_environment.keychainService());
    } catch (const std::exception &error) {
        qCCritical(lcOnboarding, "Failed saving upload configuration: %s", error.what());
        // The error message is set only when the presenter still exists; the failure is logged
        // either way.
        if (self)
            setDestinationErrorMessage(destinationNotSaved);
        co_return false;
    }
    if (!self)
        co_return false;
    // Success clears the destination message and the custom forms' error and test results, so a
    // later visit to the custom page shows nothing from an earlier attempt.
    setDestinationErrorMessage(std::nullopt);
    m_customDestination->clearErrorMessage();
    m_customDestination->form()->clearTestResult();
    m_customDestination->s3Form()->clearTestResult();
    m_customDestination->customForm()->clearTestResult();
    co_return true;
}

void OnboardingPresenter::stepChanged()
{
    const OnboardingStep step = m_viewModel->step();
    // Every step, complete included, is saved, so restoreSavedStep can bring it back on a later
    // launch.
    m_appState.setOnboardingStep(step);
    emit canContinueChanged();
    // The prefill runs detached each time the custom page is entered.
    if (step == OnboardingStep::configureCustomDestination)
        runDetached(m_customDestination->prefill(), "prefillSFTPForm");
    // Nothing shows on this step: entering it ends the onboarding.
    if (step == OnboardingStep::complete)
        m_appState.setOnboardingComplete(true);
}

void OnboardingPresenter::setWorking(bool working)
{
    if (m_isWorking == working)
        return;
    m_isWorking = working;
    emit isWorkingChanged();
    // canContinue reads m_isWorking, so both signals change together.
    emit canContinueChanged();
}

void OnboardingPresenter::setDestinationErrorMessage(std::optional<QString> message)
{
    if (m_destinationErrorMessage == message)
        return;
    m_destinationErrorMessage = std::move(message);
    emit destinationErrorMessageChanged();
}

} // namespace glimra
