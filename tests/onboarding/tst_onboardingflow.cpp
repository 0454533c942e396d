#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include "core/AppState.h"
#include "onboarding/OnboardingPresenter.h"
#include "shortcuts/UserDefaultsShortcutBindingsStore.h"
#include "stubs/Stubs.h"
#include "support/TestSupport.h"

using namespace glimra;

namespace {

OnboardingStep stepNamed(const QString &name)
{
    const std::optional<OnboardingStep> step = onboardingStepFromRawValue(name);
    if (!step)
        qFatal("unknown step %s", qPrintable(name));
    return *step;
}

const QStringList kAllSteps{"welcome", "permissions", "shortcuts", "destination", "configureCustomDestination",
                            "configureLocal", "complete"};

} // namespace

// The walk's rules on the flow model alone, then how the presenter saves and restores the step.
class OnboardingFlowTest : public QObject
{
    Q_OBJECT

private slots:
    void moves_data();
    void moves();
    void directionIsSetBeforeTheStepChanges();
    void everyMoveIsSavedAndRestored_data();
    void everyMoveIsSavedAndRestored();
    void restoreAtLaunch_data();
    void restoreAtLaunch();
    void skipSetupEndsWithoutSaving();
};

void OnboardingFlowTest::moves_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("operation"); // forward, back, jump, set, setAnimated
    QTest::addColumn<QString>("target");    // for jump and the two sets
    QTest::addColumn<QString>("step");
    QTest::addColumn<QString>("direction"); // empty: none

    const QStringList next{"permissions", "shortcuts", "destination", "configureCustomDestination", "complete",
                           "complete"};
    const QStringList previous{"welcome", "welcome", "permissions", "shortcuts", "destination", "destination"};
    for (int i = 0; i < 6; ++i) {
        const QString from = kAllSteps[i];
        QTest::addRow("%s forward", qPrintable(from)) << from << "forward" << "" << next[i] << "forward";
        QTest::addRow("%s back", qPrintable(from)) << from << "back" << "" << previous[i] << "backward";
    }
    // complete is terminal: forward changes nothing at all, back only the direction.
    QTest::newRow("complete forward") << "complete" << "forward" << "" << "complete" << "";
    QTest::newRow("complete back") << "complete" << "back" << "" << "complete" << "backward";
    QTest::newRow("complete jump") << "complete" << "jump" << "shortcuts" << "complete" << "forward";

    QTest::newRow("destination jump local") << "destination" << "jump" << "configureLocal" << "configureLocal"
                                            << "forward";
    QTest::newRow("destination jump complete") << "destination" << "jump" << "complete" << "complete" << "forward";
    QTest::newRow("restore without transition") << "welcome" << "set" << "shortcuts" << "shortcuts" << "";
    QTest::newRow("animated set slides forward") << "destination" << "setAnimated" << "configureLocal"
                                                 << "configureLocal" << "forward";
}

void OnboardingFlowTest::moves()
{
    QFETCH(QString, from);
    QFETCH(QString, operation);
    QFETCH(QString, target);
    QFETCH(QString, step);
    QFETCH(QString, direction);

    OnboardingViewModel model;
    QCOMPARE(model.step(), OnboardingStep::welcome);
    QCOMPARE(model.stepTransitionDirection(), std::nullopt);
    model.setStep(stepNamed(from), false);
    QSignalSpy stepSpy(&model, &OnboardingViewModel::stepChanged);
    QSignalSpy directionSpy(&model, &OnboardingViewModel::stepTransitionDirectionChanged);

    if (operation == QLatin1String("forward"))
        model.goForward();
    else if (operation == QLatin1String("back"))
        model.goBack();
    else if (operation == QLatin1String("jump"))
        model.goForward(stepNamed(target));
    else
        model.setStep(stepNamed(target), operation == QLatin1String("setAnimated"));

    QCOMPARE(model.stepRawValue(), step);
    QCOMPARE(model.directionName(), direction);
    // Equal values are stored without telling anyone.
    QCOMPARE(stepSpy.count(), step == from ? 0 : 1);
    QCOMPARE(directionSpy.count(), direction.isEmpty() ? 0 : 1);
}

void OnboardingFlowTest::directionIsSetBeforeTheStepChanges()
{
    OnboardingViewModel model;
    model.setStep(OnboardingStep::destination, false);
    QStringList seen;
    connect(&model, &OnboardingViewModel::stepChanged, &model,
            [&] { seen.append(model.stepRawValue() + u' ' + model.directionName()); });
    model.goBack();
    model.goForward();
    model.setStep(OnboardingStep::configureLocal, false);
    QCOMPARE(seen, (QStringList{"shortcuts backward", "destination forward", "configureLocal "}));
}

void OnboardingFlowTest::everyMoveIsSavedAndRestored_data()
{
    QTest::addColumn<QStringList>("moves"); // forward, back, or a step to jump to
    QTest::addColumn<QString>("saved");
    QTest::newRow("first page") << QStringList{"forward"} << "permissions";
    QTest::newRow("to the shortcuts") << QStringList{"forward", "forward"} << "shortcuts";
    QTest::newRow("and back") << QStringList{"forward", "forward", "back"} << "permissions";
    QTest::newRow("own server") << QStringList{"forward", "forward", "forward", "forward"}
                                << "configureCustomDestination";
    QTest::newRow("local folder") << QStringList{"forward", "forward", "forward", "configureLocal"}
                                  << "configureLocal";
}

void OnboardingFlowTest::everyMoveIsSavedAndRestored()
{
    QFETCH(QStringList, moves);
    QFETCH(QString, saved);

    test::TemporaryDefaults defaults;
    {
        AppState state(defaults.store());
        const auto environment = makeStubEnvironment(std::make_shared<UserDefaultsShortcutBindingsStore>(defaults.store()));
        OnboardingPresenter presenter(*environment, state, {});
        presenter.restoreSavedStep();
        // The first page is no move: nothing is written for it.
        QCOMPARE(defaults.reopen()->stringValue(AppState::onboardingStepKey), std::nullopt);
        for (const QString &move : moves) {
            if (move == QLatin1String("forward"))
                presenter.viewModel()->goForward();
            else if (move == QLatin1String("back"))
                presenter.goBack();
            else
                presenter.viewModel()->goForward(stepNamed(move));
            QCOMPARE(defaults.reopen()->stringValue(AppState::onboardingStepKey), presenter.viewModel()->stepRawValue());
        }
    }

    // The next launch opens on the saved page at once, and writes the same value back.
    const auto later = defaults.reopen();
    AppState state(*later);
    const auto environment = makeStubEnvironment(std::make_shared<UserDefaultsShortcutBindingsStore>(*later));
    OnboardingPresenter presenter(*environment, state, {});
    presenter.restoreSavedStep();
    QCOMPARE(presenter.viewModel()->stepRawValue(), saved);
    QCOMPARE(presenter.viewModel()->stepTransitionDirection(), std::nullopt);
    QCOMPARE(defaults.reopen()->stringValue(AppState::onboardingStepKey), saved);
}

void OnboardingFlowTest::restoreAtLaunch_data()
{
    QTest::addColumn<bool>("complete");
    QTest::addColumn<QString>("storedStep"); // empty: none stored
    QTest::addColumn<QString>("shownStep");
    QTest::addColumn<bool>("completeAfter");
    QTest::newRow("local folder page") << false << "configureLocal" << "configureLocal" << false;
    QTest::newRow("nothing saved") << false << "" << "welcome" << false;
    QTest::newRow("unknown text") << false << "Shortcuts" << "welcome" << false;
    QTest::newRow("already complete") << true << "configureLocal" << "welcome" << true;
    // A walk that stopped as it ended finishes at once.
    QTest::newRow("saved at complete") << false << "complete" << "complete" << true;
}

void OnboardingFlowTest::restoreAtLaunch()
{
    QFETCH(bool, complete);
    QFETCH(QString, storedStep);
    QFETCH(QString, shownStep);
    QFETCH(bool, completeAfter);

    test::TemporaryDefaults defaults;
    defaults.store().setBool(AppState::onboardingCompleteKey, complete);
    if (!storedStep.isEmpty())
        defaults.store().setString(AppState::onboardingStepKey, storedStep);
    AppState state(defaults.store());
    const auto environment = makeStubEnvironment(std::make_shared<UserDefaultsShortcutBindingsStore>(defaults.store()));
    OnboardingPresenter presenter(*environment, state, {});
    presenter.restoreSavedStep();
    QCOMPARE(presenter.viewModel()->stepRawValue(), shownStep);
    QCOMPARE(presenter.viewModel()->stepTransitionDirection(), std::nullopt);
    QCOMPARE(state.onboardingComplete(), completeAfter);
    if (completeAfter)
        QCOMPARE(defaults.reopen()->stringValue(AppState::onboardingStepKey), std::nullopt);
}

void OnboardingFlowTest::skipSetupEndsWithoutSaving()
{
    test::TemporaryDefaults defaults;
    AppState state(defaults.store());
    const auto environment = makeStubEnvironment(std::make_shared<UserDefaultsShortcutBindingsStore>(defaults.store()));
    OnboardingPresenter presenter(*environment, state, {});
    QSignalSpy completeSpy(&state, &AppState::onboardingCompleteChanged);
    presenter.skipSetup();
    QCOMPARE(completeSpy.count(), 1);
    QCOMPARE(presenter.viewModel()->step(), OnboardingStep::welcome);
    const auto stored = defaults.reopen();
    QCOMPARE(stored->boolValue(AppState::onboardingCompleteKey), true);
    // No shortcuts, destination or launch-at-login choice: only the completion.
    QCOMPARE(QSettings(defaults.filePath(), QSettings::IniFormat).allKeys(),
             QStringList{AppState::onboardingCompleteKey});
}

QTEST_GUILESS_MAIN(OnboardingFlowTest)
#include "tst_onboardingflow.moc"
