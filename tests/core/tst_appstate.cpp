/*
 * Checks how AppState saves and restores its settings, using a temporary defaults store and a
 * recording keychain. The tests cover onboarding flags read and cleaned up at construction, change
 * signals that fire only when a value really changes, and the load and persist round trips of each
 * upload destination. Each test makes a fresh TemporaryDefaults, builds AppState on its store and
 * drives loads and saves through test::waitFor. It then checks the keychain's recorded calls, the
 * items left behind, and what a second AppState on a reopened store sees. Keychain contents come
 * from QVariantMap rows, where the marker "<unreadable>" puts that account in failingReads.
 */
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include "core/AppState.h"
#include "core/Destination.h"
#include "core/StoredCustomUploader.h"
#include "support/TestSupport.h"

using namespace glimra;
using glimra::test::RecordingKeychain;
using glimra::test::TemporaryDefaults;

namespace {

// Shared SFTP target whose port is 2222, not 22, so a round trip that lost the port would fail the
// comparison. Its toJson output is the stored keychain form in the load rows.
const SFTPTargetConfiguration kTarget{QStringLiteral("files.example.org"), 2222, QStringLiteral("anna"),
                                      QStringLiteral("/srv/shots")};

} // namespace

// Qt Test case class: each private slot runs as one test, and a slot with a _data partner runs
// once per row that the partner adds.
class AppStateTest : public QObject
{
    Q_OBJECT

private slots:
    void firstLaunch();
    void constructionRestoresOnboarding_data();
    void constructionRestoresOnboarding();
    void completingOnboardingErasesStep();
    void equalAssignmentStoresWithoutNotifying();
    void loadUploadSettings_data();
    void loadUploadSettings();
    void persistUploadSettings_data();
    void persistUploadSettings();
    void persistStopsAtFirstKeychainFailure();
    void persistedSftpPairSurvivesReload();
    void sftpWithoutPasswordFallsBackToLocalOnReload();
    void persistedBucketSurvivesReload();
    void unreadableBucketKeepsS3WithoutBucket_data();
    void unreadableBucketKeepsS3WithoutBucket();
    void leavingS3RemovesTheBucketItems();
    void persistedCustomServiceSurvivesReload();
    void unreadableCustomServiceIsNamed_data();
    void unreadableCustomServiceIsNamed();
    void leavingTheCustomServiceRemovesItsItems();
};

// With nothing stored, the state starts incomplete, uploads locally, and has no folder, target,
// password or capture.
void AppStateTest::firstLaunch()
{
    TemporaryDefaults defaults;
    AppState state(defaults.store());
    QCOMPARE(state.onboardingComplete(), false);
    QCOMPARE(state.onboardingStep(), std::nullopt);
    QCOMPARE(state.activeUploadProvider(), UploadProviderType::local);
    QCOMPARE(state.captureSaveDirectoryPath(), std::nullopt);
    QCOMPARE(state.sftpTarget(), std::nullopt);
    QCOMPARE(state.sftpPassword(), std::nullopt);
    QVERIFY(state.lastCaptureState() == CaptureState::idle());

    RecordingKeychain keychain;
    QSignalSpy providerSpy(&state, &AppState::activeUploadProviderChanged);
    test::waitFor(state.loadUploadSettings(keychain));
    // The recorded calls show the load stops after asking whether a provider item exists. No
    // account is read when it is absent, so the provider stays local and no change signal fires.
    QCOMPARE(keychain.calls, QStringList{"has upload.provider"});
    QCOMPARE(providerSpy.count(), 0);
    QCOMPARE(state.activeUploadProvider(), UploadProviderType::local);
}

// Each row gives what the defaults hold before construction and what AppState must report and
// leave on disk afterwards.
void AppStateTest::constructionRestoresOnboarding_data()
{
    QTest::addColumn<QVariant>("storedComplete"); // invalid: absent
    QTest::addColumn<QString>("storedStep");      // empty: absent
    QTest::addColumn<QString>("expectedStep");    // empty: none, and the key is gone
    QTest::addColumn<bool>("expectedComplete");

    // A completed onboarding wins: construction discards the stored step and removes its key,
    // while the flag stays true.
    QTest::newRow("complete with leftover step") << QVariant(true) << "shortcuts" << "" << true;
    QTest::newRow("step kept while incomplete") << QVariant(false) << "shortcuts" << "shortcuts" << false;
    QTest::newRow("step without complete key") << QVariant() << "configureLocal" << "configureLocal" << false;
    // Step names are matched with case, so "Shortcuts" is not a known step. It reads as no step
    // and its key is removed, while the flag stays false.
    QTest::newRow("unknown step text removed") << QVariant(false) << "Shortcuts" << "" << false;
    QTest::newRow("nothing stored") << QVariant() << "" << "" << false;
}

void AppStateTest::constructionRestoresOnboarding()
{
    QFETCH(QVariant, storedComplete);
    QFETCH(QString, storedStep);
    QFETCH(QString, expectedStep);
    QFETCH(bool, expectedComplete);

    TemporaryDefaults defaults;
    // An invalid QVariant means the flag is not written, so an absent key and a stored false are
    // separate rows.
    if (storedComplete.isValid())
        defaults.store().setBool(AppState::onboardingCompleteKey, storedComplete.toBool());
    if (!storedStep.isEmpty())
        defaults.store().setString(AppState::onboardingStepKey, storedStep);

    AppState state(defaults.store());
    QCOMPARE(state.onboardingComplete(), expectedComplete);
    // onboardingStepRawValue gives the step as its stored text, empty when there is none, so it
    // compares directly with the expected column.
    QCOMPARE(state.onboardingStepRawValue(), expectedStep);

    // Reopening the store reads what construction left on disk. The step key must be gone exactly
    // where the expected step is empty, so the cleanup is written back and not only held in
    // memory.
    const auto later = defaults.reopen();
    QCOMPARE(later->stringValue(AppState::onboardingStepKey),
             expectedStep.isEmpty() ? std::nullopt : std::optional(expectedStep));
}

// A step is written to disk as soon as it is set. Setting complete to false keeps both step and
// flag, while setting it to true clears the step in memory and on disk.
void AppStateTest::completingOnboardingErasesStep()
{
    TemporaryDefaults defaults;
    AppState state(defaults.store());
    state.setOnboardingStep(OnboardingStep::destination);
    QCOMPARE(defaults.reopen()->stringValue(AppState::onboardingStepKey), QStringLiteral("destination"));

    state.setOnboardingComplete(false);
    QCOMPARE(state.onboardingStep(), OnboardingStep::destination);
    QCOMPARE(defaults.reopen()->stringValue(AppState::onboardingStepKey), QStringLiteral("destination"));
    QCOMPARE(defaults.reopen()->boolValue(AppState::onboardingCompleteKey), false);

    state.setOnboardingComplete(true);
    QCOMPARE(state.onboardingStep(), std::nullopt);
    QCOMPARE(defaults.reopen()->stringValue(AppState::onboardingStepKey), std::nullopt);
    QCOMPARE(defaults.reopen()->boolValue(AppState::onboardingCompleteKey), true);

    const auto laterStore = defaults.reopen();
    // The reopened store is declared before relaunched, so it outlives the state built on it
    // within this scope.
    AppState relaunched(*laterStore);
    QVERIFY(relaunched.onboardingComplete());
}

// Setters compare with the current value: an equal assignment emits no signal and a different one
// emits once. The write to the store happens either way, as the removed-key check shows.
void AppStateTest::equalAssignmentStoresWithoutNotifying()
{
    TemporaryDefaults defaults;
    AppState state(defaults.store());
    QSignalSpy stepSpy(&state, &AppState::onboardingStepChanged);
    QSignalSpy targetSpy(&state, &AppState::sftpTargetChanged);
    QSignalSpy captureSpy(&state, &AppState::lastCaptureStateChanged);

    state.setOnboardingStep(OnboardingStep::permissions);
    QCOMPARE(stepSpy.count(), 1);
    // The persistence still runs for an equal value: a key removed behind our back comes back.
    defaults.store().remove(AppState::onboardingStepKey);
    state.setOnboardingStep(OnboardingStep::permissions);
    QCOMPARE(stepSpy.count(), 1);
    QCOMPARE(defaults.store().stringValue(AppState::onboardingStepKey), QStringLiteral("permissions"));

    state.setSftpTarget(kTarget);
    // A separately constructed copy equal to kTarget counts as the same value, so target equality
    // is by content.
    state.setSftpTarget(SFTPTargetConfiguration(kTarget));
    QCOMPARE(targetSpy.count(), 1);
    SFTPTargetConfiguration otherPort = kTarget;
    // Changing only the port makes the targets unequal, which gives the second signal.
    otherPort.port = 22;
    state.setSftpTarget(otherPort);
    QCOMPARE(targetSpy.count(), 2);

    const QUrl file = QUrl::fromLocalFile(QStringLiteral("/tmp/x.png"));
    // Two retry states for the same file compare equal, so the second call stays silent.
    state.setLastCaptureState(CaptureState::uploadPendingRetry(file));
    state.setLastCaptureState(CaptureState::uploadPendingRetry(file));
    QCOMPARE(captureSpy.count(), 1);
    // Failed states with different messages compare unequal, so both calls signal. The count goes
    // from 1 after the retry, to 2 for message a, to 3 for message b.
    state.setLastCaptureState(CaptureState::failed(AppError::captureFailed(QStringLiteral("a"))));
    state.setLastCaptureState(CaptureState::failed(AppError::captureFailed(QStringLiteral("b"))));
    QCOMPARE(captureSpy.count(), 3);
}

// Each row seeds keychain accounts and the save-folder key, then states which provider, SFTP pair
// and folder the load must leave.
void AppStateTest::loadUploadSettings_data()
{
    QTest::addColumn<QVariantMap>("items");       // keychain accounts before the load
    QTest::addColumn<QString>("folderKey");       // defaults "com.glimra.capture.saveDirectory"; empty: absent
    QTest::addColumn<QString>("expectedProvider");
    QTest::addColumn<bool>("expectTarget");
    QTest::addColumn<QString>("expectedFolder");  // "<before>": unchanged from the state's earlier value

    // kTarget's own JSON is the stored form, so a successful load must give back exactly kTarget.
    const QString targetJson = QString::fromUtf8(kTarget.toJson());
    // A complete SFTP pair is applied: provider, target and password come from the keychain. The
    // folder ends empty although the defaults hold /pics; in these rows only the local provider
    // keeps a folder.
    QTest::newRow("sftp complete") << QVariantMap{{"upload.provider", "sftp"}, {"upload.sftp.target", targetJson},
                                                  {"upload.sftp.password", "pw"}}
                                   << "/pics" << "sftp" << true << "";
    // A target without its password is not restored. The provider falls back to local, the pair is
    // cleared, and the folder keeps its earlier in-memory value rather than taking /pics.
    QTest::newRow("sftp without password") << QVariantMap{{"upload.provider", "sftp"}, {"upload.sftp.target", targetJson}}
                                           << "/pics" << "local" << false << "<before>";
    // A target whose port is the string "22" is not accepted, giving the same fallback to local as
    // a missing password.
    QTest::newRow("sftp with string port")
        << QVariantMap{{"upload.provider", "sftp"},
                       {"upload.sftp.target", R"({"host":"h","port":"22","username":"u","remotePath":""})"},
                       {"upload.sftp.password", "pw"}}
        << "" << "local" << false << "<before>";
    QTest::newRow("local without folder") << QVariantMap{{"upload.provider", "local"}} << "" << "local" << false << "";
    QTest::newRow("local with folder") << QVariantMap{{"upload.provider", "local"}} << "/home/a/Shots" << "local" << false
                                       << "/home/a/Shots";
    // Under s3 a stray SFTP password item restores nothing, and the SFTP pair set earlier is
    // cleared.
    QTest::newRow("s3") << QVariantMap{{"upload.provider", "s3"}, {"upload.sftp.password", "pw"}} << "/pics" << "s3"
                        << false << "";
    QTest::newRow("customEndpoint") << QVariantMap{{"upload.provider", "customEndpoint"}} << "" << "customEndpoint"
                                    << false << "";
    // Provider names are case-sensitive, so "SFTP" is unknown. The load then keeps the earlier
    // provider, target, password and folder.
    QTest::newRow("unknown provider text") << QVariantMap{{"upload.provider", "SFTP"}} << "/pics" << "<before>" << true
                                           << "<before>";
    // A failed read of the provider item behaves like unknown text: everything set before the load
    // stays.
    QTest::newRow("provider unreadable") << QVariantMap{{"upload.provider", "<unreadable>"}} << "" << "<before>" << true
                                         << "<before>";
}

void AppStateTest::loadUploadSettings()
{
    QFETCH(QVariantMap, items);
    QFETCH(QString, folderKey);
    QFETCH(QString, expectedProvider);
    QFETCH(bool, expectTarget);
    QFETCH(QString, expectedFolder);

    TemporaryDefaults defaults;
    if (!folderKey.isEmpty())
        defaults.store().setString(AppState::saveDirectoryKey, folderKey);
    RecordingKeychain keychain;
    // Accounts marked "<unreadable>" are still inserted as items and are also listed in
    // failingReads.
    for (auto it = items.cbegin(); it != items.cend(); ++it) {
        if (it.value().toString() == QLatin1String("<unreadable>"))
            keychain.failingReads.append(it.key());
        keychain.items.insert(it.key(), it.value().toString());
    }
    const auto itemsBefore = keychain.items;

    AppState state(defaults.store());
    // A state the load may or may not replace, to tell "unchanged" from "reset".
    const SFTPTargetConfiguration before{QStringLiteral("old"), 22, QStringLiteral("old"), QString()};
    // customEndpoint, an "old" pair and /before are the earlier values, so each column can tell a
    // kept value from one the load wrote or reset.
    state.setActiveUploadProvider(UploadProviderType::customEndpoint);
    state.setSftpTarget(before);
    state.setSftpPassword(QStringLiteral("old"));
    state.setCaptureSaveDirectoryPath(QStringLiteral("/before"));

    test::waitFor(state.loadUploadSettings(keychain));

    // For rows marked "<before>", the provider must still read customEndpoint, the value set
    // before the load.
    QCOMPARE(state.activeUploadProviderRawValue(),
             expectedProvider == QLatin1String("<before>") ? QStringLiteral("customEndpoint") : expectedProvider);
    // The nested choice maps the folder column: "<before>" means the earlier /before, empty means
    // no folder, and any other text means that path.
    QCOMPARE(state.captureSaveDirectoryPath(),
             expectedFolder == QLatin1String("<before>") ? std::optional(QStringLiteral("/before"))
             : expectedFolder.isEmpty()                 ? std::nullopt
                                                        : std::optional(expectedFolder));
    // Target and password are checked against the same flag, so in every row the load restores
    // both or neither.
    QCOMPARE(state.sftpTarget().has_value(), expectTarget);
    QCOMPARE(state.sftpPassword().has_value(), expectTarget);
    if (expectedProvider == QLatin1String("sftp")) {
        QCOMPARE(state.sftpTarget(), std::optional(kTarget));
        QCOMPARE(state.sftpPassword(), std::optional(QStringLiteral("pw")));
    }
    // The load only reads: whatever it restores or rejects, the keychain items must match the
    // snapshot taken before it.
    QCOMPARE(keychain.items, itemsBefore);
}

// Each row sets a provider, an optional target, password and folder, then lists the exact keychain
// calls persist must make, in order, and the folder key it must leave.
void AppStateTest::persistUploadSettings_data()
{
    QTest::addColumn<QString>("provider");
    QTest::addColumn<bool>("withTarget");
    QTest::addColumn<QString>("password"); // empty: none
    QTest::addColumn<QString>("folder");   // empty: none
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<QString>("folderKeyAfter"); // empty: absent

    // Every persist first saves the provider, then saves or deletes the SFTP pair, then handles
    // the bucket's and the custom service's items. The lists are compared in order.
    const QStringList deletes{"delete upload.sftp.target", "delete upload.sftp.password"};
    // The bucket's items go with every other destination.
    const QStringList s3Deletes{"delete upload.s3.target", "delete upload.s3.secretKey"};
    // So do the custom service's.
    const QStringList customDeletes{"delete upload.custom.target", "delete upload.custom.secrets"};
    // Local keeps its folder in the defaults and removes every remote destination's items.
    QTest::newRow("local with folder") << "local" << false << "" << "/home/a/Shots"
                                       << (QStringList{"save upload.provider"} + deletes + s3Deletes + customDeletes) << "/home/a/Shots";
    QTest::newRow("local without folder") << "local" << false << "" << ""
                                          << (QStringList{"save upload.provider"} + deletes + s3Deletes + customDeletes) << "";
    // Only a complete pair under sftp is written. The /stale folder is not kept, and the folder
    // key is removed from the defaults.
    QTest::newRow("sftp pair") << "sftp" << true << "pw" << "/stale"
                               << (QStringList{"save upload.provider", "save upload.sftp.target", "save upload.sftp.password"}
                                   + s3Deletes + customDeletes)
                               << "";
    // A target without a password is not saved: both SFTP items are deleted, just as for local.
    QTest::newRow("sftp without password") << "sftp" << true << "" << ""
                                           << (QStringList{"save upload.provider"} + deletes + s3Deletes + customDeletes) << "";
    // customEndpoint writes nothing of the SFTP pair held in memory and drops the folder.
    QTest::newRow("customEndpoint") << "customEndpoint" << true << "pw" << "/stale"
                                    << (QStringList{"save upload.provider"} + deletes + s3Deletes + customDeletes) << "";
    // As older versions saved it: no bucket, nothing of the bucket's written or removed.
    QTest::newRow("s3 without bucket") << "s3" << true << "pw" << "/stale"
                                       << (QStringList{"save upload.provider"} + deletes + customDeletes) << "";
}

void AppStateTest::persistUploadSettings()
{
    QFETCH(QString, provider);
    QFETCH(bool, withTarget);
    QFETCH(QString, password);
    QFETCH(QString, folder);
    QFETCH(QStringList, calls);
    QFETCH(QString, folderKeyAfter);

    TemporaryDefaults defaults;
    // The stored /old folder and the "old" SFTP items let each row show whether persist overwrote,
    // removed or kept them.
    defaults.store().setString(AppState::saveDirectoryKey, QStringLiteral("/old"));
    RecordingKeychain keychain;
    keychain.items.insert(AppState::sftpTargetAccount, QStringLiteral("old"));
    keychain.items.insert(AppState::sftpPasswordAccount, QStringLiteral("old"));

    AppState state(defaults.store());
    // Every row's provider text is a known raw value, so the optional holds a value here.
    state.setActiveUploadProvider(*uploadProviderFromRawValue(provider));
    if (withTarget)
        state.setSftpTarget(kTarget);
    if (!password.isEmpty())
        state.setSftpPassword(password);
    if (!folder.isEmpty())
        state.setCaptureSaveDirectoryPath(folder);

    test::waitFor(state.persistUploadSettings(keychain));

    QCOMPARE(keychain.calls, calls);
    // The provider item holds the provider's raw text, the same string as the row's provider
    // column.
    QCOMPARE(keychain.items.value(AppState::providerAccount), provider);
    QCOMPARE(defaults.reopen()->stringValue(AppState::saveDirectoryKey),
             folderKeyAfter.isEmpty() ? std::nullopt : std::optional(folderKeyAfter));
    // Whether the pair was saved decides the checks. Saved items hold kTarget's JSON and the
    // password; otherwise both accounts are gone, including the old values seeded above.
    if (calls.contains(QStringLiteral("save upload.sftp.target"))) {
        QCOMPARE(keychain.items.value(AppState::sftpTargetAccount), QString::fromUtf8(kTarget.toJson()));
        QCOMPARE(keychain.items.value(AppState::sftpPasswordAccount), password);
    } else {
        QVERIFY(!keychain.items.contains(AppState::sftpTargetAccount));
        QVERIFY(!keychain.items.contains(AppState::sftpPasswordAccount));
    }
}

// With failSavesFrom set to 1, the provider save is refused: it is the only recorded call and no
// item is stored. The defaults still hold /old, so the folder is not written once a keychain step
// has failed.
void AppStateTest::persistStopsAtFirstKeychainFailure()
{
    TemporaryDefaults defaults;
    defaults.store().setString(AppState::saveDirectoryKey, QStringLiteral("/old"));
    RecordingKeychain keychain;
    keychain.failSavesFrom = 1;
    AppState state(defaults.store());
    state.setCaptureSaveDirectoryPath(QStringLiteral("/new"));

    // The failed persist reaches the test as an AppError thrown out of waitFor. Falling through to
    // QFAIL means no error surfaced.
    try {
        test::waitFor(state.persistUploadSettings(keychain));
        QFAIL("persist succeeded although the keychain refused the write");
    } catch (const AppError &error) {
        QCOMPARE(error.kind(), AppError::Case::keychainFailed);
    }
    QCOMPARE(keychain.calls, QStringList{"save upload.provider"});
    QVERIFY(keychain.items.isEmpty());
    QCOMPARE(defaults.reopen()->stringValue(AppState::saveDirectoryKey), QStringLiteral("/old"));
}

// Saves a full SFTP setup from one state, then loads it into a new state on a reopened store. The
// password holds escaped UTF-8 bytes and a slash, and must come back unchanged.
void AppStateTest::persistedSftpPairSurvivesReload()
{
    TemporaryDefaults defaults;
    RecordingKeychain keychain;
    {
        // The inner scope ends this state before the reload, so nothing carries over in memory.
        AppState state(defaults.store());
        state.setActiveUploadProvider(UploadProviderType::sftp);
        state.setSftpTarget(kTarget);
        state.setSftpPassword(QString::fromUtf8("p\xC3\xA4ss/word"));
        test::waitFor(state.persistUploadSettings(keychain));
    }
    const auto laterStore = defaults.reopen();
    AppState relaunched(*laterStore);
    test::waitFor(relaunched.loadUploadSettings(keychain));
    QCOMPARE(relaunched.activeUploadProvider(), UploadProviderType::sftp);
    QCOMPARE(relaunched.sftpTarget(), std::optional(kTarget));
    QCOMPARE(relaunched.sftpPassword(), std::optional(QString::fromUtf8("p\xC3\xA4ss/word")));
}

// Persisting sftp without a password still saves the provider as "sftp". Because the pair was
// deleted, the reload falls back to local with no target.
void AppStateTest::sftpWithoutPasswordFallsBackToLocalOnReload()
{
    TemporaryDefaults defaults;
    RecordingKeychain keychain;
    AppState state(defaults.store());
    state.setActiveUploadProvider(UploadProviderType::sftp);
    state.setSftpTarget(kTarget);
    test::waitFor(state.persistUploadSettings(keychain));
    QCOMPARE(keychain.items.value(AppState::providerAccount), QStringLiteral("sftp"));

    const auto laterStore = defaults.reopen();
    AppState relaunched(*laterStore);
    test::waitFor(relaunched.loadUploadSettings(keychain));
    QCOMPARE(relaunched.activeUploadProvider(), UploadProviderType::local);
    QCOMPARE(relaunched.sftpTarget(), std::nullopt);
}

namespace {

// Fixed bucket used both as input and as the expected reload result. It sets links to
// publicBaseURL with a base URL, so both fields take part in the comparison; the secret key is
// passed separately to Destination::s3.
S3Configuration bucket()
{
    S3Configuration configuration;
    configuration.endpoint = QStringLiteral("https://s3.example.org");
    configuration.region = QStringLiteral("eu-north-1");
    configuration.bucket = QStringLiteral("shots");
    configuration.accessKeyId = QStringLiteral("AKIDEXAMPLE");
    configuration.links = S3Configuration::Links::publicBaseURL;
    configuration.publicBaseURL = QStringLiteral("https://cdn.example.org/");
    return configuration;
}

} // namespace

// Stale SFTP items are seeded first. Saving an s3 destination deletes them, writes the bucket's
// target and secret, then deletes the custom items, in exactly the recorded order.
void AppStateTest::persistedBucketSurvivesReload()
{
    TemporaryDefaults defaults;
    RecordingKeychain keychain;
    keychain.items.insert(AppState::sftpTargetAccount, QStringLiteral("old"));
    {
        AppState state(defaults.store());
        test::waitFor(state.saveDestination(Destination::s3(bucket(), QStringLiteral("s3cr/et")), keychain));
    }
    QCOMPARE(keychain.calls, (QStringList{"save upload.provider", "delete upload.sftp.target",
                                          "delete upload.sftp.password", "save upload.s3.target",
                                          "save upload.s3.secretKey", "delete upload.custom.target",
                                          "delete upload.custom.secrets"}));
    // The secret is in its own item, never in the bucket's description.
    QVERIFY(!keychain.items.value(AppState::s3TargetAccount).contains(QStringLiteral("s3cr")));
    const auto laterStore = defaults.reopen();
    AppState relaunched(*laterStore);
    test::waitFor(relaunched.loadUploadSettings(keychain));
    QCOMPARE(relaunched.activeUploadProvider(), UploadProviderType::s3);
    // The reload restores the bucket and its secret under s3 and leaves no SFTP target.
    QCOMPARE(relaunched.s3Target(), std::optional(bucket()));
    QCOMPARE(relaunched.s3SecretKey(), std::optional(QStringLiteral("s3cr/et")));
    QCOMPARE(relaunched.sftpTarget(), std::nullopt);
}

// Each row stores the s3 provider, but the bucket cannot be fully restored. Either the target is
// absent, the secret is absent or unreadable, the target is not JSON, or its "path" addressing
// value is renamed with a capital letter.
void AppStateTest::unreadableBucketKeepsS3WithoutBucket_data()
{
    QTest::addColumn<QVariantMap>("items");
    const QString json = QString::fromUtf8(bucket().toJson());
    QTest::newRow("as older versions saved it") << QVariantMap{{"upload.provider", "s3"}};
    QTest::newRow("no secret key") << QVariantMap{{"upload.provider", "s3"}, {"upload.s3.target", json}};
    QTest::newRow("secret key unreadable") << QVariantMap{
        {"upload.provider", "s3"}, {"upload.s3.target", json}, {"upload.s3.secretKey", "<unreadable>"}};
    QTest::newRow("description not JSON") << QVariantMap{
        {"upload.provider", "s3"}, {"upload.s3.target", "{"}, {"upload.s3.secretKey", "k"}};
    QTest::newRow("unknown addressing") << QVariantMap{
        {"upload.provider", "s3"}, {"upload.s3.target", QString(json).replace("\"path\"", "\"Path\"")},
        {"upload.s3.secretKey", "k"}};
}

// Unlike SFTP, a bucket that cannot be restored keeps s3 as the provider. The bucket and secret
// set before the load are cleared, and the keychain stays as seeded.
void AppStateTest::unreadableBucketKeepsS3WithoutBucket()
{
    QFETCH(QVariantMap, items);
    TemporaryDefaults defaults;
    RecordingKeychain keychain;
    for (auto it = items.cbegin(); it != items.cend(); ++it) {
        if (it.value().toString() == QLatin1String("<unreadable>"))
            keychain.failingReads.append(it.key());
        keychain.items.insert(it.key(), it.value().toString());
    }
    const auto itemsBefore = keychain.items;
    AppState state(defaults.store());
    state.setS3Target(bucket());
    state.setS3SecretKey(QStringLiteral("earlier"));
    test::waitFor(state.loadUploadSettings(keychain));
    QCOMPARE(state.activeUploadProvider(), UploadProviderType::s3);
    QCOMPARE(state.s3Target(), std::nullopt);
    QCOMPARE(state.s3SecretKey(), std::nullopt);
    QCOMPARE(keychain.items, itemsBefore);
}

// Switching from s3 to local deletes both bucket items from the keychain and clears the bucket and
// secret in memory.
void AppStateTest::leavingS3RemovesTheBucketItems()
{
    TemporaryDefaults defaults;
    RecordingKeychain keychain;
    AppState state(defaults.store());
    test::waitFor(state.saveDestination(Destination::s3(bucket(), QStringLiteral("k")), keychain));
    QVERIFY(keychain.items.contains(AppState::s3SecretKeyAccount));
    test::waitFor(state.saveDestination(Destination::local(QStringLiteral("/home/a/Shots")), keychain));
    QVERIFY(!keychain.items.contains(AppState::s3TargetAccount));
    QVERIFY(!keychain.items.contains(AppState::s3SecretKeyAccount));
    QCOMPARE(state.s3Target(), std::nullopt);
    QCOMPARE(state.s3SecretKey(), std::nullopt);
}

namespace {

// Service whose keys sit in a query parameter, two headers and an argument, next to plain values
// such as album, Accept and folder. This lets the tests see which values are split out into the
// secrets item.
CustomUploaderConfiguration customService()
{
    CustomUploaderConfiguration service;
    service.name = QStringLiteral("Own host");
    service.method = CustomUploaderConfiguration::Method::put;
    service.requestURL = QStringLiteral("https://up.example.org/api/{filename}");
    service.parameters = {{QStringLiteral("album"), QStringLiteral("shots")}, {QStringLiteral("api_key"), QStringLiteral("q-key-1")}};
    service.headers = {{QStringLiteral("Authorization"), QStringLiteral("Bearer h-key-2")},
                       {QStringLiteral("Accept"), QStringLiteral("application/json")},
                       {QStringLiteral("X-Api-Key"), QStringLiteral("h-key-3")}};
    service.arguments = {{QStringLiteral("token"), QStringLiteral("f-key-4")}, {QStringLiteral("folder"), QStringLiteral("a")}};
    service.url = QStringLiteral("{json:files[0].url}");
    service.deletionURL = QStringLiteral("{json:files[0].delete}");
    service.errorMessage = QStringLiteral("{json:error}");
    return service;
}

// Values that must appear only in the secrets item: never in the description, the settings file or
// a problem message.
const QStringList kServiceKeys{"q-key-1", "h-key-2", "h-key-3", "f-key-4"};

} // namespace

void AppStateTest::persistedCustomServiceSurvivesReload()
{
    TemporaryDefaults defaults;
    RecordingKeychain keychain;
    {
        AppState state(defaults.store());
        test::waitFor(state.saveDestination(Destination::customHTTP(customService()), keychain));
    }
    // Only the tail of the call list is compared: the two custom saves are the final calls.
    QCOMPARE(keychain.calls.mid(keychain.calls.size() - 2),
             (QStringList{"save upload.custom.target", "save upload.custom.secrets"}));
    // The keys are in their own item: neither the description nor the settings file holds one.
    QFile settings(defaults.filePath());
    // The raw bytes of the defaults file are scanned, so a key stored under any setting would be
    // found.
    const QByteArray settingsText = settings.open(QIODevice::ReadOnly) ? settings.readAll() : QByteArray();
    for (const QString &key : kServiceKeys) {
        QVERIFY2(!keychain.items.value(AppState::customTargetAccount).contains(key), qPrintable(key));
        QVERIFY2(keychain.items.value(AppState::customSecretsAccount).contains(key), qPrintable(key));
        QVERIFY2(!settingsText.contains(key.toUtf8()), qPrintable(key));
    }
    // The Accept header's plain value stays in the description, so headers are split entry by
    // entry and not moved as a whole.
    QVERIFY(keychain.items.value(AppState::customTargetAccount).contains(QStringLiteral("application/json")));

    const auto laterStore = defaults.reopen();
    AppState relaunched(*laterStore);
    test::waitFor(relaunched.loadUploadSettings(keychain));
    QCOMPARE(relaunched.activeUploadProvider(), UploadProviderType::customHTTP);
    QCOMPARE(relaunched.customUploader(), std::optional(customService()));
    // After a full reload the service is restored and no problem text is set.
    QCOMPARE(relaunched.customUploaderProblem(), std::nullopt);
}

// Each row damages the stored service in one way and gives the exact problem text. A trailing
// "<any>" means only the text before it is compared.
void AppStateTest::unreadableCustomServiceIsNamed_data()
{
    QTest::addColumn<QVariantMap>("items");
    QTest::addColumn<QString>("problem");
    // Valid description and secrets come from storedCustomUploader; each row then alters or omits
    // one of them.
    const StoredCustomUploader stored = storedCustomUploader(customService());
    const QString description = QString::fromUtf8(stored.description);
    const QString secrets = QString::fromUtf8(stored.secrets);
    const QString again = QStringLiteral("; choose it again in Settings.");
    QTest::newRow("no description") << QVariantMap{{"upload.provider", "customHTTP"}}
                                    << "The custom upload service is not in the keyring" + again;
    QTest::newRow("description not JSON")
        << QVariantMap{{"upload.provider", "customHTTP"}, {"upload.custom.target", "{"}, {"upload.custom.secrets", secrets}}
        << "The custom upload service's settings cannot be read (not a description of a service)" + again;
    // Replacing "PUT" with "GET" in the description gives a method the reader reports as unknown.
    QTest::newRow("unknown method")
        << QVariantMap{{"upload.provider", "customHTTP"},
                       {"upload.custom.target", QString(description).replace("\"PUT\"", "\"GET\"")},
                       {"upload.custom.secrets", secrets}}
        << "The custom upload service's settings cannot be read (unknown method)" + again;
    // With no secrets item, the problem names the query parameter api_key and asks for the key
    // again.
    QTest::newRow("keys missing") << QVariantMap{{"upload.provider", "customHTTP"}, {"upload.custom.target", description}}
                                  << "The key of the custom upload service's query parameter \"api_key\" is not in the "
                                     "keyring; enter it again in Settings.";
    // Renaming one header in the secrets shows keys are matched by name, so the header X-Api-Key
    // is reported as missing.
    QTest::newRow("a key under another name")
        << QVariantMap{{"upload.provider", "customHTTP"}, {"upload.custom.target", description},
                       {"upload.custom.secrets", QString(secrets).replace("X-Api-Key", "X-Other-Key")}}
        << "The key of the custom upload service's header \"X-Api-Key\" is not in the keyring; enter it again in Settings.";
    QTest::newRow("keys unreadable")
        << QVariantMap{{"upload.provider", "customHTTP"}, {"upload.custom.target", description},
                       {"upload.custom.secrets", "<unreadable>"}}
        << "The keyring did not give the custom upload service's settings: <any>";
}

void AppStateTest::unreadableCustomServiceIsNamed()
{
    QFETCH(QVariantMap, items);
    QFETCH(QString, problem);
    TemporaryDefaults defaults;
    RecordingKeychain keychain;
    for (auto it = items.cbegin(); it != items.cend(); ++it) {
        if (it.value().toString() == QLatin1String("<unreadable>"))
            keychain.failingReads.append(it.key());
        keychain.items.insert(it.key(), it.value().toString());
    }
    const auto itemsBefore = keychain.items;
    AppState state(defaults.store());
    // A valid service set before the load must be cleared, not kept, when the stored one cannot be
    // restored.
    state.setCustomUploader(customService());
    test::waitFor(state.loadUploadSettings(keychain));
    // The destination stays what the user chose; each capture says why it was not uploaded.
    QCOMPARE(state.activeUploadProvider(), UploadProviderType::customHTTP);
    QCOMPARE(state.customUploader(), std::nullopt);
    QVERIFY(state.customUploaderProblem());
    // chopped(5) removes the five characters of "<any>", and the rest must be a prefix of the
    // problem text.
    if (problem.endsWith(QLatin1String("<any>")))
        QVERIFY2(state.customUploaderProblem()->startsWith(problem.chopped(5)), qPrintable(*state.customUploaderProblem()));
    else
        QCOMPARE(*state.customUploaderProblem(), problem);
    // The problem names the entry but never contains any key value.
    for (const QString &key : kServiceKeys)
        QVERIFY(!state.customUploaderProblem()->contains(key));
    // Even a failed restore leaves every keychain item as seeded.
    QCOMPARE(keychain.items, itemsBefore);
}

// Saving appCloud after a custom service deletes both custom items and clears the service in
// memory.
void AppStateTest::leavingTheCustomServiceRemovesItsItems()
{
    TemporaryDefaults defaults;
    RecordingKeychain keychain;
    AppState state(defaults.store());
    test::waitFor(state.saveDestination(Destination::customHTTP(customService()), keychain));
    QVERIFY(keychain.items.contains(AppState::customSecretsAccount));
    test::waitFor(state.saveDestination(Destination::appCloud(), keychain));
    QVERIFY(!keychain.items.contains(AppState::customTargetAccount));
    QVERIFY(!keychain.items.contains(AppState::customSecretsAccount));
    QCOMPARE(state.customUploader(), std::nullopt);
}

// Runs the tests without a GUI application; the moc include supplies the meta-object code for the
// Q_OBJECT class declared in this file.
QTEST_GUILESS_MAIN(AppStateTest)
#include "tst_appstate.moc"
