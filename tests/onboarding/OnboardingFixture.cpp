#include "OnboardingFixture.h"

#include "capture/MacOSPermissionService.h"
#include "platform/X11ScreenAccess.h"
#include "platform/XcbEventHotKeyManager.h"
#include "settings/MacOSAppSettingsStore.h"
#include "settings/MacOSKeychainService.h"
#include "shortcuts/MacOSShortcutService.h"
#include "shortcuts/UserDefaultsShortcutBindingsStore.h"
#include "stubs/Stubs.h"
#include "upload/CustomHTTPUploader.h"
#include "upload/S3Uploader.h"
#include "upload/SFTPUploader.h"

namespace glimra::test {

OnboardingFixture::OnboardingFixture(std::shared_ptr<KeychainService> keychain,
                                     CustomDestinationStep::ConnectionTest connectionTest)
    : m_keychain(keychain ? std::move(keychain) : std::make_shared<MacOSKeychainService>(keychainService))
    , m_state(std::make_unique<AppState>(m_defaults.store()))
{
    if (!connectionTest) {
        auto uploader = std::make_shared<SFTPUploader>(path(QStringLiteral("known_hosts")));
        connectionTest = [uploader](SFTPTargetConfiguration target, QString password) {
            return uploader->testConnection(std::move(target), std::move(password));
        };
    }
    auto bindingsStore = std::make_shared<UserDefaultsShortcutBindingsStore>(m_defaults.store());
    m_shortcuts = std::make_shared<MacOSShortcutService>(bindingsStore, std::make_shared<XcbEventHotKeyManager>());
    AppEnvironment::Services services = stubServices(bindingsStore);
    services.permissionService = std::make_shared<MacOSPermissionService>(m_defaults.store(), x11ScreenReadable);
    services.shortcutService = m_shortcuts;
    services.keychainService = m_keychain;
    services.settingsStore =
        std::make_shared<MacOSAppSettingsStore>(m_defaults.store(), QStringLiteral("/usr/bin/glimra"), autostartEntry());
    m_environment = std::make_unique<AppEnvironment>(std::move(services));
    // The bucket's test is the real one, on a network manager of the fixture's own.
    auto s3 = std::make_shared<S3Uploader>(m_network);
    auto custom = std::make_shared<CustomHTTPUploader>(m_network);
    ConnectionTests tests{std::move(connectionTest),
                          [s3](S3Configuration bucket, QString secretKey) {
                              return s3->testConnection(std::move(bucket), std::move(secretKey));
                          },
                          [custom](CustomUploaderConfiguration service) { return custom->testConnection(std::move(service)); }};
    m_presenter = std::make_unique<OnboardingPresenter>(*m_environment, *m_state, std::move(tests));
}

OnboardingFixture::~OnboardingFixture()
{
    m_presenter.reset();
    m_shortcuts->unregister();
    MacOSKeychainService keychain(keychainService);
    for (const QString &account : {AppState::providerAccount, AppState::sftpTargetAccount, AppState::sftpPasswordAccount,
                                   AppState::s3TargetAccount, AppState::s3SecretKeyAccount, AppState::customTargetAccount,
                                   AppState::customSecretsAccount})
        test::waitFor(keychain.deleteSecret(account));
}

QString OnboardingFixture::stored(const QString &account)
{
    MacOSKeychainService keychain(keychainService);
    if (!test::waitFor(keychain.hasSecret(account)))
        return QStringLiteral("<none>");
    return test::waitFor(keychain.readSecret(account));
}

} // namespace glimra::test
