/*
 * Tests the stub services used where there is no real capture, permissions, file storage or
 * keychain. Each stub is awaited through its async interface with test::waitFor, and its fixed
 * result is checked. MemoryBindingsStore is a minimal in-memory ShortcutBindingsStore, used to
 * check that makeStubEnvironment keeps the store it is given.
 */
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>

#include "shortcuts/CaptureShortcutBindings.h"
#include "stubs/Stubs.h"
#include "support/TestSupport.h"

using namespace glimra;

namespace {

// Holds bindings in a field: loadBindings returns the last saved value, or the defaults before any
// save.
class MemoryBindingsStore : public ShortcutBindingsStore
{
public:
    CaptureShortcutBindings stored = CaptureShortcutBindings::defaults();
    QCoro::Task<CaptureShortcutBindings> loadBindings() override { co_return stored; }
    QCoro::Task<> saveBindings(CaptureShortcutBindings bindings) override
    {
        stored = bindings;
        co_return;
    }
};

} // namespace

class EnvironmentTest : public QObject
{
    Q_OBJECT

private slots:
    void stubCaptureFails();
    void stubPermissionsAreNotDetermined();
    void stubFileStorageNamesFreshTemporaryFiles();
    void stubKeychainHoldsNothing();
    void stubEnvironmentKeepsTheGivenBindingsStore();
};

void EnvironmentTest::stubCaptureFails()
{
    StubCaptureService service;
    // The awaited task must throw AppError; if it returns normally, the test fails.
    try {
        test::waitFor(service.capture(CaptureMode::fullScreen, CancellationToken()));
        QFAIL("the stub capture succeeded");
    } catch (const AppError &error) {
        QVERIFY(error == AppError::captureFailed(QStringLiteral("StubCaptureService: not implemented")));
    }
}

void EnvironmentTest::stubPermissionsAreNotDetermined()
{
    StubPermissionService permissions;
    StubCaptureService capture;
    QCOMPARE(test::waitFor(permissions.checkScreenRecording()), PermissionState::notDetermined);
    QCOMPARE(test::waitFor(permissions.requestScreenRecording()), PermissionState::notDetermined);
    QCOMPARE(test::waitFor(capture.checkPermission()), PermissionState::notDetermined);
}

void EnvironmentTest::stubFileStorageNamesFreshTemporaryFiles()
{
    StubFileStorageService storage;
    const QRegularExpression uuidName(
        QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.png$"));
    QSet<QString> names;
    // Three distinct names at the end show that each call yields a fresh upper-case UUID ending in
    // .png, placed in the temp directory.
    for (const CaptureMode mode : allCaptureModes()) {
        const QUrl url = test::waitFor(storage.makeCaptureFileURL(mode));
        QVERIFY(url.isLocalFile());
        const QFileInfo info(url.toLocalFile());
        QCOMPARE(info.absolutePath(), QFileInfo(QDir::tempPath()).absoluteFilePath());
        QVERIFY2(uuidName.match(info.fileName()).hasMatch(), qPrintable(info.fileName()));
        names.insert(info.fileName());
        test::waitFor(storage.saveCapture(QByteArray("png"), url));
        // Saving through the stub writes nothing: the file still does not exist afterwards.
        QVERIFY(!info.exists());
    }
    QCOMPARE(names.size(), 3);
}

void EnvironmentTest::stubKeychainHoldsNothing()
{
    StubKeychainService keychain;
    const QString account = QStringLiteral("upload.provider");
    const QString value = QStringLiteral("sftp");
    // Saving and deleting complete without effect, and the secret is never reported or returned.
    test::waitFor(keychain.saveSecret(value, account));
    QCOMPARE(test::waitFor(keychain.hasSecret(account)), false);
    QCOMPARE(test::waitFor(keychain.readSecret(account)), QString());
    test::waitFor(keychain.deleteSecret(account));
}

void EnvironmentTest::stubEnvironmentKeepsTheGivenBindingsStore()
{
    auto store = std::make_shared<MemoryBindingsStore>();
    const auto environment = makeStubEnvironment(store);
    // Compared by address: the environment holds this very object.
    QCOMPARE(&environment->shortcutBindingsStore(), store.get());
    QVERIFY(dynamic_cast<StubCaptureService *>(&environment->captureService()));
    QVERIFY(dynamic_cast<StubKeychainService *>(&environment->keychainService()));
    // The stub environment's shortcut service accepts the default bindings with no message.
    QCOMPARE(test::waitFor(environment->shortcutService().validateBindings(CaptureShortcutBindings::defaults())),
             std::nullopt);
    QCOMPARE(test::waitFor(environment->settingsStore().isLaunchAtLoginEnabled()), false);
}

QTEST_GUILESS_MAIN(EnvironmentTest)
#include "tst_environment.moc"
