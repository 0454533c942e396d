#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

#include "core/CoreModel.h"

namespace glimra {

enum class OnboardingStepTransitionDirection { forward, backward };

// Where the first-run walk stands and which way it last moved. Main thread.
// Assigning a field the value it holds stores it without a change signal; the direction is
// always assigned before the step, so a view sees the direction when the step changes.
class OnboardingViewModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the onboarding presenter")
    Q_PROPERTY(glimra::OnboardingStep step READ step NOTIFY stepChanged)
    // "forward", "backward", or empty when a step shows without a transition.
    Q_PROPERTY(QString stepTransitionDirection READ directionName NOTIFY stepTransitionDirectionChanged)

public:
    using Direction = OnboardingStepTransitionDirection;

    explicit OnboardingViewModel(QObject *parent = nullptr);

    OnboardingStep step() const { return m_step; }
    std::optional<Direction> stepTransitionDirection() const { return m_direction; }
    QString stepRawValue() const { return rawValue(m_step); }
    QString directionName() const;

    // To the next step of the fixed order; nothing at all on complete.
    void goForward();
    // To the previous step; welcome and complete stay where they are.
    void goBack();
    // Jumps forward to a given step (destination to configureLocal or complete).
    void goForward(OnboardingStep to);
    // Without animation the step shows at once (a restore); with it, a forward jump.
    void setStep(OnboardingStep step, bool animated);

    static OnboardingStep next(OnboardingStep step);
    static OnboardingStep previous(OnboardingStep step);

signals:
    void stepChanged();
    void stepTransitionDirectionChanged();

private:
    void assign(std::optional<Direction> direction, OnboardingStep step);

    OnboardingStep m_step = OnboardingStep::welcome;
    std::optional<Direction> m_direction;
};

} // namespace glimra
