/*
 * Keeps the walk's current step and last move direction. next and previous give the fixed order
 * welcome, permissions, shortcuts, destination, configureCustomDestination, complete, and every
 * move ends in assign, which keeps complete once reached and emits only for values that change.
 */
#include "onboarding/OnboardingViewModel.h"

namespace glimra {

OnboardingViewModel::OnboardingViewModel(QObject *parent) : QObject(parent) {}

QString OnboardingViewModel::directionName() const
{
    // No direction means the step showed without a transition, as after a restore.
    if (!m_direction)
        return {};
    return *m_direction == Direction::forward ? QStringLiteral("forward") : QStringLiteral("backward");
}

OnboardingStep OnboardingViewModel::next(OnboardingStep step)
{
    switch (step) {
    case OnboardingStep::welcome: return OnboardingStep::permissions;
    case OnboardingStep::permissions: return OnboardingStep::shortcuts;
    case OnboardingStep::shortcuts: return OnboardingStep::destination;
    // The local folder page is reached only by a jump.
    case OnboardingStep::destination: return OnboardingStep::configureCustomDestination;
    case OnboardingStep::configureCustomDestination:
    case OnboardingStep::configureLocal:
    case OnboardingStep::complete: return OnboardingStep::complete;
    }
    // Reached only for a value outside the listed cases; the step stays.
    return step;
}

OnboardingStep OnboardingViewModel::previous(OnboardingStep step)
{
    switch (step) {
    case OnboardingStep::welcome:
    case OnboardingStep::permissions: return OnboardingStep::welcome;
    case OnboardingStep::shortcuts: return OnboardingStep::permissions;
    case OnboardingStep::destination: return OnboardingStep::shortcuts;
    case OnboardingStep::configureCustomDestination:
    // Both configure pages lead back to the destination page.
    case OnboardingStep::configureLocal: return OnboardingStep::destination;
    case OnboardingStep::complete: return OnboardingStep::complete;
    }
    return step;
}

void OnboardingViewModel::goForward()
{
    // assign would keep complete anyway, but it would still turn the direction to forward;
    // returning here leaves the direction unchanged.
    if (m_step == OnboardingStep::complete)
        return;
    assign(Direction::forward, next(m_step));
}

void OnboardingViewModel::goBack()
{
    assign(Direction::backward, previous(m_step));
}

void OnboardingViewModel::goForward(OnboardingStep to)
{
    assign(Direction::forward, to);
}

void OnboardingViewModel::setStep(OnboardingStep step, bool animated)
{
    // The view animates every directed move the same way, so an animated set is a forward jump.
    if (animated)
        goForward(step);
    else
        assign(std::nullopt, step);
}

void OnboardingViewModel::assign(std::optional<Direction> direction, OnboardingStep step)
{
    // Entering complete ends the onboarding: a late jump must not reopen a page.
    if (m_step == OnboardingStep::complete)
        step = OnboardingStep::complete;
    // Example: on complete, setStep(configureLocal, true) keeps complete, and only the direction
    // may change.
    if (m_direction != direction) {
        m_direction = direction;
        emit stepTransitionDirectionChanged();
    }
    if (m_step != step) {
        m_step = step;
        emit stepChanged();
    }
}

} // namespace glimra
