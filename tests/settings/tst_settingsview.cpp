/*
 * Drives the settings window, built from the inline QML in kWindow, with pointer and keyboard, and
 * checks what it shows against SettingsViewModel. init gives each test a private home and config
 * folder and fresh defaults. It also sets up a keychain under a random service name, the X11
 * hot-key manager, the real settings store and stubs for the other services, and routes the
 * connection test to SlowServer so each test decides when and how it is answered. saveBefore
 * persists settings before showWindow, so the window opens on them. cleanup tears down window
 * first and removes the keychain items.
 */
#include <functional>

#include <QAccessible>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPalette>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <QCoroSignal>

#include "core/AppEnvironment.h"
#include "core/AppState.h"
#include "core/Logging.h"
#include "platform/XcbEventHotKeyManager.h"
#include "settings/MacOSAppSettingsStore.h"
#include "settings/MacOSKeychainService.h"
#include "settings/SettingsViewModel.h"
#include "shortcuts/MacOSShortcutService.h"
#include "shortcuts/UserDefaultsShortcutBindingsStore.h"
#include "stubs/Stubs.h"
#include "support/QuickTestSupport.h"
#include "support/TestSupport.h"
#include "ui/Theme.h"

using namespace glimra;

namespace {

// A server that answers the connection test only when the test says so.
class SlowServer : public QObject
{
    Q_OBJECT

public:
    // When set at the moment of answering, the pending connection test throws this error instead
    // of succeeding.
    std::optional<AppError> failure;
    // Counts connection tests started, so a test can wait until one is in flight before answering
    // it.
    int asked = 0;

    void answer() { emit answered(); }

signals:
    void answered();
};

// Stands in for the real connection test. It counts the call, suspends until answer() emits
// answered, then throws or returns according to failure as it stands on waking.
QCoro::Task<> askSlowServer(SlowServer *server)
{
    ++server->asked;
    co_await qCoro(server, &SlowServer::answered);
    if (server->failure)
        throw *server->failure;
}

// The tests run in the light appearance.
QColor lightColor(const Theme::Entry &entry)
{
    // Only the entry's light text is parsed, matching the light palette that initTestCase sets.
    return Theme::parseHexColor(QString::fromLatin1(entry.light));
}

// The view model reaches the window through a required property set at creation. The settings view
// fills a 520 by 760 window.
const QByteArray kWindow = R"(
    import QtQuick
    import Glimra
    Window {
        required property SettingsViewModel model
        width: 520
        height: 760
        SettingsView {
            anchors.fill: parent
            viewModel: model
        }
    })";

} // namespace

// The settings window over the view model and the real services (the test keyring, the autostart
// folder of a private home, the X server's key grabs), used with the pointer and keyboard.
class SettingsViewTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void opensOnWhatIsSaved_data();
    void opensOnWhatIsSaved();
    void pickingLocalEnablesSave();
    void editAfterPassingTestAsksForAnother();
    void testButtonFollowsTheForm();
    void leavingTheFolderFieldChecksIt();
    void saveResultsShowTheirSymbol_data();
    void saveResultsShowTheirSymbol();
    void launchAtLoginRefused();
    void switchFromTheKeyboard_data();
    void switchFromTheKeyboard();
    void destinationFromTheKeyboard();
    void keyboardBringsItsControlIntoView();
    void screenshots();
    void choosersOpenTheirDialog_data();
    void choosersOpenTheirDialog();

private:
    void saveBefore(UploadProviderType provider);
    bool showWindow();
    QQuickItem *item(const QString &textOrName) const;
    // The text field inside a labelled field.
    QQuickItem *field(const QString &name) const;
    void pick(const QString &destination);
    QString fieldText(const QString &name) const { return field(name)->property("text").toString(); }
    bool formsSettled() const;

    std::unique_ptr<QTemporaryDir> m_home;
    std::unique_ptr<test::TemporaryDefaults> m_defaults;
    std::unique_ptr<AppState> m_state;
    std::shared_ptr<MacOSKeychainService> m_keychain;
    std::shared_ptr<MacOSShortcutService> m_shortcuts;
    std::unique_ptr<AppEnvironment> m_environment;
    // A plain member that lives across tests; init clears its failure and count each time.
    SlowServer m_server;
    // The model receives the environment, state and defaults by reference, so cleanup resets it,
    // and the window showing it, before those.
    std::unique_ptr<SettingsViewModel> m_model;
    std::unique_ptr<QQmlEngine> m_engine;
    std::unique_ptr<QQuickWindow> m_window;
};

void SettingsViewTest::initTestCase()
{
    // The real hot-key manager grabs keys through an X11 connection, so without one the tests
    // skip.
    if (!qGuiApp->nativeInterface<QNativeInterface::QX11Application>())
        QSKIP("needs an X server");
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        QSKIP("needs a D-Bus session with a keyring");
    // A light grey palette puts the window in its light appearance, which lightColor and the light
    // screenshots assume.
    QGuiApplication::setPalette(QPalette(QColor(0xef, 0xef, 0xef)));
}

void SettingsViewTest::init()
{
    m_home = std::make_unique<QTemporaryDir>();
    // HOME and XDG_CONFIG_HOME point into the temporary folder before any service exists, so paths
    // under the home, such as the autostart entry, land there.
    qputenv("HOME", m_home->path().toUtf8());
    qputenv("XDG_CONFIG_HOME", m_home->filePath(QStringLiteral(".config")).toUtf8());
    m_defaults = std::make_unique<test::TemporaryDefaults>();
    m_state = std::make_unique<AppState>(m_defaults->store());
    // A random service name keeps each test's keychain items apart from every other test's.
    m_keychain = std::make_shared<MacOSKeychainService>(QStringLiteral("com.glimra.test.")
                                                        + QUuid::createUuid().toString(QUuid::Id128));
    auto bindings = std::make_shared<UserDefaultsShortcutBindingsStore>(m_defaults->store());
    m_shortcuts = std::make_shared<MacOSShortcutService>(bindings, std::make_shared<XcbEventHotKeyManager>());
    AppEnvironment::Services services = stubServices(bindings);
    // Real services replace three of the stubs: shortcuts, keychain and settings store.
    services.shortcutService = m_shortcuts;
    services.keychainService = m_keychain;
    // No entry path is given, so the store picks its own. With the redirected config home this is
    // .config/autostart in the temporary home, where switchFromTheKeyboard looks.
    services.settingsStore = std::make_shared<MacOSAppSettingsStore>(m_defaults->store(), QStringLiteral("/usr/bin/glimra"));
    m_environment = std::make_unique<AppEnvironment>(std::move(services));
    m_server.failure.reset();
    m_server.asked = 0;
    SlowServer *server = &m_server;
    // Connection tests of an SFTP target go to askSlowServer; the second member is left default.
    m_model = std::make_unique<SettingsViewModel>(
        *m_environment, *m_state, m_defaults->store(),
        ConnectionTests{[server](SFTPTargetConfiguration, QString) { return askSlowServer(server); }, {}});
}

void SettingsViewTest::cleanup()
{
    // The window and engine go before the model they show, and the model before the environment it
    // was built on.
    m_window.reset();
    m_engine.reset();
    m_model.reset();
    // The three accounts that saveBefore or the view may have written are deleted while the
    // keychain still exists. Deleting a missing one is not an error.
    for (const QString &account : {AppState::providerAccount, AppState::sftpTargetAccount, AppState::sftpPasswordAccount})
        test::waitFor(m_keychain->deleteSecret(account));
    m_environment.reset();
    m_shortcuts.reset();
    m_keychain.reset();
}

void SettingsViewTest::saveBefore(UploadProviderType provider)
{
    // A separate AppState on the same defaults writes the settings as an earlier session would, so
    // the model under test has to load them itself.
    AppState earlier(m_defaults->store());
    earlier.setActiveUploadProvider(provider);
    if (provider == UploadProviderType::sftp) {
        earlier.setSftpTarget(SFTPTargetConfiguration{QStringLiteral("sftp.example.com"), 2222,
                                                      QStringLiteral("deploy"), QStringLiteral("/srv/up")});
        earlier.setSftpPassword(QStringLiteral("s3cret"));
    }
    // Persisting goes through the keychain as well as the defaults, which is where the saved SFTP
    // target and password are read back from.
    test::waitFor(earlier.persistUploadSettings(*m_keychain));
}

bool SettingsViewTest::showWindow()
{
    m_engine = std::make_unique<QQmlEngine>();
    // The result is true only once the model has loaded and every destination form has finished
    // fading, so tests start from a still window.
    m_window = test::showQml(*m_engine, kWindow, {{QStringLiteral("model"), QVariant::fromValue(m_model.get())}});
    // The window loads its view model itself, then shows the saved destination's form.
    return m_window && QTest::qWaitFor([&] { return m_model->isLoaded() && formsSettled(); });
}

QQuickItem *SettingsViewTest::item(const QString &textOrName) const
{
    QQuickItem *root = m_window->contentItem();
    // The objectName is tried first. Shown text is the fallback, so messages can be looked up by
    // their wording.
    if (QQuickItem *found = test::findByName(root, textOrName))
        return found;
    return test::findByText(root, textOrName);
}

QQuickItem *SettingsViewTest::field(const QString &name) const
{
    QQuickItem *labelled = item(name);
    // A labelled field exposes its inner text control as its input property. The result is null
    // when no such label exists.
    return labelled ? labelled->property("input").value<QQuickItem *>() : nullptr;
}

bool SettingsViewTest::formsSettled() const
{
    const auto forms = m_window->findChildren<QQuickItem *>(QStringLiteral("destinationForm"));
    return !forms.isEmpty() && std::all_of(forms.begin(), forms.end(), [](QQuickItem *form) {
        // Forms have settled when the current one is fully opaque and every other fully
        // transparent. An empty list counts as unsettled, so the wait covers forms not yet
        // created.
        return form->opacity() == (form->property("current").toBool() ? 1.0 : 0.0);
    });
}

void SettingsViewTest::pick(const QString &destination)
{
    // With the keyboard in the open list: to its top, down to the entry, and take it.
    const QStringList destinations{"App Cloud", "Local", "SFTP", "S3", "HTTP"};
    // The list must match the picker's order. One Up per entry reaches the top from anywhere, then
    // index Downs select the entry; Local, for example, is one Down.
    const int index = destinations.indexOf(destination);
    QQuickItem *picker = item(QStringLiteral("destinationPicker"));
    test::click(picker);
    // Keys reach the list only once its popup reports opened.
    QTRY_VERIFY(picker->property("popup").value<QObject *>()->property("opened").toBool());
    for (int i = 0; i < destinations.size(); ++i)
        test::pressKeys(QStringLiteral("Up"));
    for (int i = 0; i < index; ++i)
        test::pressKeys(QStringLiteral("Down"));
    test::pressKeys(QStringLiteral("Return"));
    QTRY_COMPARE(picker->property("currentText").toString(), destination);
    QTRY_VERIFY(formsSettled());
}

void SettingsViewTest::opensOnWhatIsSaved_data()
{
    QTest::addColumn<UploadProviderType>("saved");
    QTest::addColumn<QString>("shown");
    // The cloud destination has no field to find, so its explanatory text is looked up instead.
    QTest::newRow("App Cloud")
        << UploadProviderType::customEndpoint
        << "Captures upload to Glimra Cloud. Shareable links are copied to your clipboard. Links expire within about a day.";
    QTest::newRow("SFTP") << UploadProviderType::sftp << "hostField";
    QTest::newRow("local") << UploadProviderType::local << "folderField";
}

void SettingsViewTest::opensOnWhatIsSaved()
{
    QFETCH(UploadProviderType, saved);
    QFETCH(QString, shown);
    saveBefore(saved);
    QVERIFY(showWindow());
    QTRY_VERIFY(item(shown));
    // Nothing has changed since opening, so Save is disabled and drawn at 0.45 opacity.
    QVERIFY(!item(QStringLiteral("saveDestinationButton"))->isEnabled());
    QCOMPARE(item(QStringLiteral("saveDestinationButton"))->opacity(), 0.45);
    QVERIFY(!item(QStringLiteral("testConnectionMessage")));
    if (saved == UploadProviderType::sftp) {
        QCOMPARE(fieldText(QStringLiteral("hostField")), QStringLiteral("sftp.example.com"));
        QCOMPARE(fieldText(QStringLiteral("portField")), QStringLiteral("2222"));
        QCOMPARE(item(QStringLiteral("passwordField"))->property("text").toString(), QStringLiteral("s3cret"));
    }
}

void SettingsViewTest::pickingLocalEnablesSave()
{
    saveBefore(UploadProviderType::customEndpoint);
    QVERIFY(showWindow());
    pick(QStringLiteral("Local"));
    QTRY_VERIFY(item(QStringLiteral("folderField")));
    // Switching to Local fills the folder field with its default before anything is typed.
    QCOMPARE(fieldText(QStringLiteral("folderField")), QStringLiteral("~/Pictures/Glimra"));
    QTRY_VERIFY(item(QStringLiteral("saveDestinationButton"))->isEnabled());
    QTRY_COMPARE(item(QStringLiteral("saveDestinationButton"))->opacity(), 1.0);
}

void SettingsViewTest::editAfterPassingTestAsksForAnother()
{
    saveBefore(UploadProviderType::sftp);
    QVERIFY(showWindow());
    test::click(field(QStringLiteral("remotePathField")));
    test::pressKeys(QStringLiteral("End"));
    // End, then slash, appends to the saved "/srv/up". The model must have the edit before the
    // connection test starts.
    test::pressKeys(QStringLiteral("slash"));
    QTRY_COMPARE(m_model->sftpRemotePath(), QStringLiteral("/srv/up/"));
    test::click(item(QStringLiteral("testConnectionButton")));
    // The server is answered only once the call has arrived; a signal emitted before askSlowServer
    // awaits it would be lost.
    QTRY_COMPARE(m_server.asked, 1);
    m_server.answer();
    QTRY_VERIFY(item(QStringLiteral("Connection successful.")));
    QCOMPARE(item(QStringLiteral("Connection successful."))->property("color").value<QColor>(), lightColor(Theme::systemGreenEntry));
    QTRY_VERIFY(item(QStringLiteral("saveDestinationButton"))->isEnabled());

    test::click(field(QStringLiteral("hostField")));
    test::pressKeys(QStringLiteral("x"));
    // Any edit after a passed test withdraws the success message and disables Save again, so
    // another test is needed.
    QTRY_VERIFY(!item(QStringLiteral("Connection successful.")));
    QVERIFY(!item(QStringLiteral("saveDestinationButton"))->isEnabled());
}

void SettingsViewTest::testButtonFollowsTheForm()
{
    saveBefore(UploadProviderType::sftp);
    QVERIFY(showWindow());
    QQuickItem *button = item(QStringLiteral("testConnectionButton"));
    QVERIFY(button->isEnabled());
    // An empty password: nothing to test with.
    test::click(item(QStringLiteral("passwordField")));
    test::pressKeys(QStringLiteral("ctrl+a"));
    test::pressKeys(QStringLiteral("BackSpace"));
    QTRY_COMPARE(m_model->sftpPassword(), QString());
    // With an empty password the test button is disabled; one typed character enables it again.
    QVERIFY(!button->isEnabled());
    test::pressKeys(QStringLiteral("p"));
    QTRY_VERIFY(button->isEnabled());

    test::click(button);
    // While the test runs, the button reads Testing... and is disabled. The failure is set before
    // answering, so askSlowServer throws.
    QTRY_COMPARE(button->property("text").toString(), QStringLiteral("Testing..."));
    QVERIFY(!button->isEnabled());
    m_server.failure = AppError::networkFailed(QStringLiteral("Connection refused"));
    m_server.answer();
    // The shown message is the error's general text, a newline, then its detail.
    const QString failure =
        QStringLiteral("A network error occurred. Check your connection and try again.\nConnection refused");
    QTRY_VERIFY(item(failure));
    QCOMPARE(item(failure)->property("color").value<QColor>(), lightColor(Theme::errorEntry));
    QCOMPARE(button->property("text").toString(), QStringLiteral("Test connection"));
    QVERIFY(button->isEnabled());
}

void SettingsViewTest::leavingTheFolderFieldChecksIt()
{
    saveBefore(UploadProviderType::local);
    QVERIFY(showWindow());
    QQuickItem *folder = field(QStringLiteral("folderField"));
    test::click(folder);
    test::pressKeys(QStringLiteral("ctrl+a"));
    // Ctrl+A then typing replaces the whole path with a relative one.
    test::typeText(QStringLiteral("Pictures"));
    QTRY_COMPARE(m_model->localSavePath(), QStringLiteral("Pictures"));
    QVERIFY(!item(QStringLiteral("localPathError")));
    // The path is checked only when the field loses focus, so no error shows while typing.
    test::pressKeys(QStringLiteral("Tab"));
    const QString message = QStringLiteral("Enter a path starting with ~ or /.");
    QTRY_VERIFY(item(message));
    QCOMPARE(item(message)->property("color").value<QColor>(), lightColor(Theme::errorEntry));
    QVERIFY(!item(QStringLiteral("saveDestinationButton"))->isEnabled());
    // Typing again clears it.
    test::click(folder);
    test::pressKeys(QStringLiteral("s"));
    QTRY_VERIFY(!item(message));
}

void SettingsViewTest::saveResultsShowTheirSymbol_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("symbol");
    // Saving to /proc/1 is refused with the cross symbol, while a folder under the home saves with
    // the check mark.
    QTest::newRow("refused") << "/proc/1" << "Folder is not writable." << "xmark.circle.fill";
    QTest::newRow("saved") << "~/Shots" << "Saved" << "checkmark.circle.fill";
}

void SettingsViewTest::saveResultsShowTheirSymbol()
{
    QFETCH(QString, folder);
    QFETCH(QString, message);
    QFETCH(QString, symbol);
    saveBefore(UploadProviderType::customEndpoint);
    QVERIFY(showWindow());
    pick(QStringLiteral("Local"));
    QTRY_VERIFY(item(QStringLiteral("folderField")));
    test::click(field(QStringLiteral("folderField")));
    test::pressKeys(QStringLiteral("ctrl+a"));
    test::typeText(folder);
    QTRY_COMPARE(m_model->localSavePath(), folder);
    test::click(item(QStringLiteral("saveDestinationButton")));
    const auto saveMessage = [&] {
        QQuickItem *shown = item(QStringLiteral("destinationSaveMessage"));
        return shown ? shown->property("text").toString() : QString();
    };
    QTRY_COMPARE(saveMessage(), message);
    // The message and its symbol share one tint: green on success, the error colour otherwise.
    const QColor tint = message == QLatin1String("Saved") ? lightColor(Theme::systemGreenEntry) : lightColor(Theme::errorEntry);
    QCOMPARE(item(QStringLiteral("destinationSaveMessage"))->property("color").value<QColor>(), tint);
    QCOMPARE(item(QStringLiteral("destinationSaveSymbol"))->property("symbol").toString(), symbol);
    QCOMPARE(item(QStringLiteral("destinationSaveSymbol"))->property("color").value<QColor>(), tint);
}

void SettingsViewTest::launchAtLoginRefused()
{
    QVERIFY(QDir().mkpath(m_home->filePath(QStringLiteral(".config"))));
    // A plain file named autostart occupies the place where the entry's folder must go, so turning
    // the switch on fails.
    QFile blocker(m_home->filePath(QStringLiteral(".config/autostart")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    QVERIFY(showWindow());
    QQuickItem *toggle = item(QStringLiteral("launchAtLoginSwitch"));
    QVERIFY(!toggle->property("checked").toBool());
    test::click(toggle);
    QTRY_VERIFY(item(QStringLiteral("Could not update Open at login.")));
    // After the failure the switch is off again and the error stays in view.
    QVERIFY(!toggle->property("checked").toBool());
    QCOMPARE(item(QStringLiteral("Could not update Open at login."))->property("color").value<QColor>(),
             lightColor(Theme::errorEntry));
}

void SettingsViewTest::switchFromTheKeyboard_data()
{
    QTest::addColumn<QString>("key");
    // Space, Return and keypad Enter must each toggle the switch.
    QTest::newRow("space") << "space";
    QTest::newRow("return") << "Return";
    QTest::newRow("keypad enter") << "KP_Enter";
}

void SettingsViewTest::switchFromTheKeyboard()
{
    QFETCH(QString, key);
    QVERIFY(showWindow());
    QTRY_VERIFY(m_window->isActive());
    // The window opens with the keyboard on its first control.
    QQuickItem *toggle = item(QStringLiteral("launchAtLoginSwitch"));
    QTRY_COMPARE(m_window->activeFocusItem(), toggle);
    test::pressKeys(key);
    QTRY_VERIFY(m_model->launchAtLoginEnabled());
    QVERIFY(toggle->property("checked").toBool());
    // Turning on writes the entry under the temporary config home.
    QVERIFY(QFile::exists(m_home->filePath(QStringLiteral(".config/autostart/com.glimra.app.desktop"))));
    test::pressKeys(key);
    QTRY_VERIFY(!m_model->launchAtLoginEnabled());
    QVERIFY(!toggle->property("checked").toBool());

    // The control the window starts on shows the focus ring, and shows it again when reached by Tab.
    QVERIFY(test::findByName(toggle, QStringLiteral("focusRing")));
    test::pressKeys(QStringLiteral("Tab"));
    QTRY_VERIFY(m_window->activeFocusItem() != toggle);
    test::pressKeys(QStringLiteral("shift+Tab"));
    QTRY_COMPARE(m_window->activeFocusItem(), toggle);
    QTRY_VERIFY(test::findByName(toggle, QStringLiteral("focusRing")));
    test::saveScreenshot(m_window.get(), QStringLiteral("settings-switch-focus-light.png"));
}

void SettingsViewTest::destinationFromTheKeyboard()
{
    saveBefore(UploadProviderType::customEndpoint);
    QVERIFY(showWindow());
    QTRY_VERIFY(m_window->isActive());
    QQuickItem *picker = item(QStringLiteral("destinationPicker"));
    // The picker must present itself to accessibility as a combo box named Destination.
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(picker);
    QVERIFY(accessible);
    QCOMPARE(accessible->role(), QAccessible::ComboBox);
    QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("Destination"));

    // From the first switch past the notifications switch, the three shortcut fields and the delay.
    QTRY_VERIFY(m_window->activeFocusItem());
    for (int i = 0; i < 6; ++i)
        test::pressKeys(QStringLiteral("Tab"));
    QTRY_COMPARE(m_window->activeFocusItem(), picker);
    test::saveScreenshot(m_window.get(), QStringLiteral("settings-picker-focus-light.png"));
    // The arrows choose in the closed list; Space opens it, and Escape closes it as it was.
    test::pressKeys(QStringLiteral("Down"));
    // From App Cloud at index 0, Down moves at once to index 1, Local, and its folder field shows.
    QTRY_VERIFY(item(QStringLiteral("folderField")));
    QCOMPARE(m_model->selectedDestinationIndex(), 1);
    test::pressKeys(QStringLiteral("space"));
    QObject *popup = picker->property("popup").value<QObject *>();
    QTRY_VERIFY(popup->property("opened").toBool());
    test::saveScreenshot(m_window.get(), QStringLiteral("settings-picker-open-light.png"));
    test::pressKeys(QStringLiteral("Down"));
    // Escape closes the list without taking the entry Down highlighted, so the index stays 1.
    test::pressKeys(QStringLiteral("Escape"));
    QTRY_VERIFY(!popup->property("visible").toBool());
    QCOMPARE(m_model->selectedDestinationIndex(), 1);
    test::pressKeys(QStringLiteral("space"));
    QTRY_VERIFY(popup->property("opened").toBool());
    test::pressKeys(QStringLiteral("Down"));
    // Return takes the highlighted entry: one Down from Local gives index 2, the SFTP form, and
    // the keyboard stays on the picker.
    test::pressKeys(QStringLiteral("Return"));
    QTRY_COMPARE(m_model->selectedDestinationIndex(), 2);
    QTRY_VERIFY(item(QStringLiteral("hostField")));
    QCOMPARE(m_window->activeFocusItem(), picker);
}

void SettingsViewTest::keyboardBringsItsControlIntoView()
{
    // The SFTP form in the smallest window runs well below its bottom edge.
    saveBefore(UploadProviderType::sftp);
    QVERIFY(showWindow());
    // At 420 pixels tall the SFTP form extends below the window, as the last check confirms.
    m_window->resize(520, 420);
    QTRY_VERIFY(m_window->isActive());
    QTRY_VERIFY(m_window->activeFocusItem());
    QQuickItem *content = nullptr;
    // A depth-first search for the first Flickable. Its content item is the frame in which the
    // controls' depth is measured, whatever the scroll position.
    std::function<void(QQuickItem *)> findScrolled = [&](QQuickItem *item) {
        if (item->inherits("QQuickFlickable"))
            content = item->property("contentItem").value<QQuickItem *>();
        for (QQuickItem *child : item->childItems())
            if (!content)
                findScrolled(child);
    };
    findScrolled(m_window->contentItem());
    QVERIFY(content);

    // Once round every control and back to the first, each one on screen when it has the keyboard.
    qreal lowest = 0;
    QQuickItem *first = m_window->activeFocusItem();
    // At most 30 Tab presses; the loop stops early once focus returns to the first control.
    for (int i = 0; i < 30; ++i) {
        QQuickItem *before = m_window->activeFocusItem();
        test::pressKeys(QStringLiteral("Tab"));
        QTRY_VERIFY(m_window->activeFocusItem() != before);
        QQuickItem *focused = m_window->activeFocusItem();
        // Mapped to the scene, the focused control must lie between 0 and the window height,
        // meaning the view has scrolled it into sight.
        const QRectF onScreen = focused->mapRectToScene(QRectF(0, 0, focused->width(), focused->height()));
        QVERIFY2(onScreen.top() >= 0 && onScreen.bottom() <= m_window->height(),
                 qPrintable(QStringLiteral("%1 at %2..%3 of %4")
                                .arg(QString::fromUtf8(focused->metaObject()->className()))
                                .arg(onScreen.top()).arg(onScreen.bottom()).arg(m_window->height())));
        // Each control's bottom edge in content coordinates records how far the scrolled content
        // reaches.
        lowest = std::max(lowest, focused->mapToItem(content, QPointF(0, focused->height())).y());
        if (focused == first)
            break;
    }
    QCOMPARE(m_window->activeFocusItem(), first);
    // Had no control lain below the edge, nothing needed scrolling and the loop would have proved
    // nothing.
    QVERIFY2(lowest > m_window->height(), "no control lay below the window's edge: the case shows nothing");
}

void SettingsViewTest::screenshots()
{
    saveBefore(UploadProviderType::customEndpoint);
    QVERIFY(showWindow());
    const QPoint corner(4, 4);
    for (const bool dark : {false, true}) {
        // The palette's window colour selects the appearance. The corner pixel is checked so the
        // shots wait until the window has redrawn in it.
        QGuiApplication::setPalette(QPalette(dark ? QColor(0x30, 0x30, 0x30) : QColor(0xef, 0xef, 0xef)));
        QTRY_COMPARE(m_window->grabWindow().pixelColor(corner).name(), QString(dark ? "#131313" : "#ffffff"));
        for (const QString &destination : {QStringLiteral("App Cloud"), QStringLiteral("Local"), QStringLiteral("SFTP")}) {
            pick(destination);
            // Names join the lowercased destination without blanks and the appearance, as
            // settings-appcloud-dark.png.
            test::saveScreenshot(m_window.get(), QStringLiteral("settings-%1-%2.png")
                                                     .arg(destination.toLower().remove(u' '), dark ? "dark" : "light"));
        }
    }
    // Restores the light palette so later tests run in the light appearance.
    QGuiApplication::setPalette(QPalette(QColor(0xef, 0xef, 0xef)));
}

void SettingsViewTest::choosersOpenTheirDialog_data()
{
    QTest::addColumn<QString>("destination");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QByteArray>("dialog");
    QTest::newRow("captures folder") << QStringLiteral("Local") << QStringLiteral("chooseFolderButton")
                                     << QByteArray("FolderDialog");
    QTest::newRow("uploader file to import") << QStringLiteral("HTTP") << QStringLiteral("importUploaderButton")
                                             << QByteArray("FileDialog");
}

void SettingsViewTest::choosersOpenTheirDialog()
{
    // Qt's choosers where the desktop offers none of its own; they need modules of their own,
    // loaded only on the press.
    QFETCH(QString, destination);
    QFETCH(QString, button);
    QFETCH(QByteArray, dialog);
    logging::LogCapture logs;
    saveBefore(UploadProviderType::customEndpoint);
    QVERIFY(showWindow());
    pick(destination);
    test::click(item(button));
    // A dialog counts as open when some object's class name contains FolderDialog or FileDialog
    // and it is visible.
    const auto openDialog = [this, dialog]() -> QObject * {
        for (QObject *object : m_window->findChildren<QObject *>()) {
            if (QByteArray(object->metaObject()->className()).contains(dialog) && object->property("visible").toBool())
                return object;
        }
        return nullptr;
    };
    // The captured log is printed on failure, since a module that fails to load reports there.
    QTRY_VERIFY2(openDialog(), qPrintable(logs.lines().join(u'\n')));
    test::saveScreenshot(m_window.get(), QStringLiteral("settings-chooser-%1.png").arg(button));
    // Lines saying a module is not installed or failed to load fail the test even when a dialog
    // appeared.
    QVERIFY2(logs.matching(QStringLiteral("is not installed")).isEmpty(), qPrintable(logs.lines().join(u'\n')));
    QVERIFY2(logs.matching(QStringLiteral("Failed to load")).isEmpty(), qPrintable(logs.lines().join(u'\n')));
    // Escape must close the dialog again.
    test::pressKeys(QStringLiteral("Escape"));
    QTRY_VERIFY(!openDialog());
}

QTEST_MAIN(SettingsViewTest)
#include "tst_settingsview.moc"
