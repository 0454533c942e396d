#pragma once

#include <QCoroSignal>
#include <QNetworkAccessManager>
#include <QObject>
#include <QTemporaryDir>

#include <memory>

#include "core/AppEnvironment.h"
#include "core/AppState.h"
#include "onboarding/OnboardingPresenter.h"
#include "shortcuts/MacOSShortcutService.h"
#include "support/TestSupport.h"

namespace glimra::test {

// An onboarding presenter over the real services of the test session: the keyring (under a
// service name of its own, emptied when the fixture goes), a fresh settings file and autostart
// folder, the X server and, unless a test gives its own, the real SFTP connection test.
class OnboardingFixture
{
public:
    static inline const QString keychainService = QStringLiteral("com.glimra.app.onboarding-test");

    explicit OnboardingFixture(std::shared_ptr<KeychainService> keychain = nullptr,
                               CustomDestinationStep::ConnectionTest connectionTest = {});
    ~OnboardingFixture();

    OnboardingPresenter &presenter() { return *m_presenter; }
    AppState &state() { return *m_state; }
    AppEnvironment &environment() { return *m_environment; }
    KeychainService &keychain() { return *m_keychain; }
    MacOSShortcutService &shortcuts() { return *m_shortcuts; }
    TemporaryDefaults &defaults() { return m_defaults; }
    QString path(const QString &name) const { return m_dir.filePath(name); }
    QString autostartEntry() const { return path(QStringLiteral("autostart/com.glimra.app.desktop")); }

    void goTo(OnboardingStep step) { m_presenter->viewModel()->setStep(step, false); }
    // What the real keyring holds for an account, or "<none>".
    static QString stored(const QString &account);

private:
    QTemporaryDir m_dir;
    QNetworkAccessManager m_network;
    TemporaryDefaults m_defaults;
    std::shared_ptr<KeychainService> m_keychain;
    std::shared_ptr<MacOSShortcutService> m_shortcuts;
    std::unique_ptr<AppState> m_state;
    std::unique_ptr<AppEnvironment> m_environment;
    std::unique_ptr<OnboardingPresenter> m_presenter;
};

// A connection test that answers only once released, so a test can act while it runs.
class HeldConnectionTest : public QObject
{
    Q_OBJECT

public:
    int calls = 0;
    bool fail = false;

    void hold() { m_released = false; }
    void release()
    {
        m_released = true;
        emit released();
    }

    CustomDestinationStep::ConnectionTest function()
    {
        return [this](SFTPTargetConfiguration, QString) -> QCoro::Task<> {
            ++calls;
            if (!m_released)
                co_await qCoro(this, &HeldConnectionTest::released);
            if (fail)
                throw AppError::networkFailed(QStringLiteral("Connection refused"));
        };
    }

signals:
    void released();

private:
    bool m_released = false;
};

} // namespace glimra::test
