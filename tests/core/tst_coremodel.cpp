/*
 * Pins down the core model's value types: the texts each AppError kind shows, how equality treats
 * kind and payload, raw-value and JSON round trips for the enums, the fixed order of their case
 * lists, CaptureState and UploadStatus equality, and the text copied to the clipboard for an
 * upload result. Each _data slot builds a table whose rows the matching slot reads with QFETCH.
 * Enum values travel in int columns so that -1 can mean no value or an expected error.
 */
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QTest>

#include "core/CoreModel.h"

using namespace glimra;

class CoreModelTest : public QObject
{
    Q_OBJECT

private slots:
    void errorTexts_data();
    void errorTexts();
    void payloadStaysOutOfTitles();
    void invalidConfigurationMessage_data();
    void invalidConfigurationMessage();
    void errorEquality();
    void errorIsThrownAsStdException();
    void providerFromRawValue_data();
    void providerFromRawValue();
    void captureModeJson_data();
    void captureModeJson();
    void casesInDeclarationOrder();
    void onboardingStepRawValues();
    void captureStateEquality();
    void clipboardText_data();
    void clipboardText();
};

// Each row gives the title, message and optional suggestion one error kind must show. Among these
// rows, only permissionDenied, uploadFailed and invalidConfiguration have a suggestion. The shared
// detail text lets a leak into the user texts stand out.
void CoreModelTest::errorTexts_data()
{
    QTest::addColumn<AppError>("error");
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("suggestion"); // empty: none

    const QString detail = QStringLiteral("Output file not found after capture");
    QTest::newRow("permissionDenied") << AppError::permissionDenied(PermissionState::requiresSystemSettings)
        << "Permission Required"
        << "Glimra needs screen recording permission to capture your screen. Start Glimra in an X11 desktop session to "
           "grant access."
        << "Choose an X11 (Xorg) session at the login screen, then start Glimra from that desktop.";
    QTest::newRow("captureFailed") << AppError::captureFailed(detail) << "Capture Failed"
        << "The screenshot could not be taken. Try again." << QString();
    QTest::newRow("saveFailed") << AppError::saveFailed(detail) << "Save Failed"
        << "The screenshot was taken but could not be saved locally." << QString();
    QTest::newRow("uploadFailed") << AppError::uploadFailed(detail) << "Upload Failed"
        << "The screenshot was saved locally, but the upload failed. You can retry from History."
        << "Retry the upload from the History panel.";
    QTest::newRow("clipboardFailed") << AppError::clipboardFailed(detail) << "Clipboard Error"
        << "The upload succeeded but the URL could not be copied to your clipboard." << QString();
    QTest::newRow("keychainFailed") << AppError::keychainFailed(detail) << "Keyring Error"
        << "Your credentials could not be read from the keyring." << QString();
    QTest::newRow("networkFailed") << AppError::networkFailed(detail) << "Network Error"
        << "A network error occurred. Check your connection and try again." << QString();
    // Unlike every other row, this kind's payload appears inside the message after the colon.
    QTest::newRow("invalidConfiguration") << AppError::invalidConfiguration(QStringLiteral("SFTP password is missing"))
        << "Invalid Configuration" << "The upload target configuration is invalid: SFTP password is missing"
        << "Review your upload target settings.";
    QTest::newRow("unknown") << AppError::unknown(detail) << "Something Went Wrong"
        << "An unexpected error occurred. Please try again." << QString();
    QTest::newRow("cancelled") << AppError::cancelled() << "Cancelled" << "The operation was cancelled." << QString();
}

void CoreModelTest::errorTexts()
{
    QFETCH(AppError, error);
    QFETCH(QString, description);
    QFETCH(QString, message);
    QFETCH(QString, suggestion);
    QCOMPARE(error.errorDescription(), description);
    QCOMPARE(error.userMessage(), message);
    // An empty suggestion column stands for nullopt, so presence is compared first and the text
    // only when one exists.
    QCOMPARE(error.recoverySuggestion().has_value(), !suggestion.isEmpty());
    if (!suggestion.isEmpty())
        QCOMPARE(*error.recoverySuggestion(), suggestion);
    // what() must return the UTF-8 title, so a handler that sees only std::exception shows the
    // same text.
    QCOMPARE(QString::fromUtf8(error.what()), description);
}

// Detail is diagnostic payload. For these four kinds it must appear in none of the three texts
// shown to the user.
void CoreModelTest::payloadStaysOutOfTitles()
{
    const QString detail = QStringLiteral("Output file not found after capture");
    for (const AppError &error : {AppError::captureFailed(detail), AppError::uploadFailed(detail),
                                  AppError::networkFailed(detail), AppError::keychainFailed(detail)}) {
        QVERIFY(!error.errorDescription().contains(detail));
        QVERIFY(!error.userMessage().contains(detail));
        // A missing suggestion counts as an empty string, which cannot contain the detail.
        QVERIFY(!error.recoverySuggestion().value_or(QString()).contains(detail));
    }
}

void CoreModelTest::invalidConfigurationMessage_data()
{
    QTest::addColumn<QString>("payload");
    QTest::addColumn<QString>("message");
    QTest::newRow("text") << "SFTP password is missing"
                          << "The upload target configuration is invalid: SFTP password is missing";
    // An empty payload still keeps the space after the colon, because the prefix is used as is and
    // nothing is trimmed.
    QTest::newRow("empty keeps the blank") << "" << "The upload target configuration is invalid: ";
}

void CoreModelTest::invalidConfigurationMessage()
{
    QFETCH(QString, payload);
    QFETCH(QString, message);
    QCOMPARE(AppError::invalidConfiguration(payload).userMessage(), message);
}

// Equality covers kind and payload. The same kind with a different detail or permission state is
// unequal, and cancelled differs from unknown even when the detail is empty.
void CoreModelTest::errorEquality()
{
    QVERIFY(AppError::permissionDenied(PermissionState::granted)
            != AppError::permissionDenied(PermissionState::requiresSystemSettings));
    QVERIFY(AppError::captureFailed(QStringLiteral("a")) != AppError::captureFailed(QStringLiteral("b")));
    QVERIFY(AppError::captureFailed(QStringLiteral("a")) == AppError::captureFailed(QStringLiteral("a")));
    QVERIFY(AppError::captureFailed(QStringLiteral("a")) != AppError::saveFailed(QStringLiteral("a")));
    QVERIFY(AppError::cancelled() == AppError::cancelled());
    QVERIFY(AppError::cancelled() != AppError::unknown(QString()));
}

// The dynamic_cast recovers the AppError from a std::exception reference with its detail intact.
// what() on that base reference gives the title, not the detail.
void CoreModelTest::errorIsThrownAsStdException()
{
    try {
        throw AppError::saveFailed(QStringLiteral("disk full"));
    } catch (const std::exception &e) {
        const auto *appError = dynamic_cast<const AppError *>(&e);
        QVERIFY(appError);
        QCOMPARE(appError->detail(), QStringLiteral("disk full"));
        QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Save Failed"));
    }
}

// Parsing is exact: wrong letter case, an empty string and a leading space all fail.
void CoreModelTest::providerFromRawValue_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("provider"); // -1: none
    QTest::newRow("s3") << "s3" << int(UploadProviderType::s3);
    QTest::newRow("sftp") << "sftp" << int(UploadProviderType::sftp);
    QTest::newRow("customEndpoint") << "customEndpoint" << int(UploadProviderType::customEndpoint);
    QTest::newRow("local") << "local" << int(UploadProviderType::local);
    QTest::newRow("customHTTP") << "customHTTP" << int(UploadProviderType::customHTTP);
    QTest::newRow("S3") << "S3" << -1;
    QTest::newRow("SFTP") << "SFTP" << -1;
    QTest::newRow("empty") << "" << -1;
    QTest::newRow("padded") << " local" << -1;
}

void CoreModelTest::providerFromRawValue()
{
    QFETCH(QString, text);
    QFETCH(int, provider);
    const auto parsed = uploadProviderFromRawValue(text);
    QCOMPARE(parsed.has_value(), provider >= 0);
    if (parsed) {
        QCOMPARE(int(*parsed), provider);
        // Each accepted text comes back unchanged from rawValue, so parsing and rawValue are
        // inverses on valid input.
        QCOMPARE(rawValue(*parsed), text);
    }
}

void CoreModelTest::captureModeJson_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<int>("mode"); // -1: error
    QTest::newRow("window") << QByteArray("\"window\"") << int(CaptureMode::window);
    QTest::newRow("fullScreen") << QByteArray("\"fullScreen\"") << int(CaptureMode::fullScreen);
    QTest::newRow("selectedArea") << QByteArray("\"selectedArea\"") << int(CaptureMode::selectedArea);
    QTest::newRow("Window") << QByteArray("\"Window\"") << -1;
    QTest::newRow("number") << QByteArray("2") << -1;
    QTest::newRow("null") << QByteArray("null") << -1;
}

void CoreModelTest::captureModeJson()
{
    QFETCH(QByteArray, json);
    QFETCH(int, mode);
    // The value is wrapped in [ ] because QJsonDocument::fromJson accepts only an object or array
    // at the top level. Bare scalars such as 2 or null are then read as element 0.
    const QJsonValue value = QJsonDocument::fromJson("[" + json + "]").array().at(0);
    if (mode < 0) {
        // Wrong case, a number and null are each rejected with DecodingError rather than falling
        // back to a default mode.
        QVERIFY_THROWS_EXCEPTION(DecodingError, captureModeFromJson(value));
        return;
    }
    QCOMPARE(int(captureModeFromJson(value)), mode);
    // Encoding with toJson and decoding again must give back the same mode.
    QCOMPARE(captureModeFromJson(toJson(CaptureMode(mode))), CaptureMode(mode));
}

// The case lists must keep this exact order, for example sftp before s3 and customHTTP last. Code
// that walks these lists sees the cases in this sequence.
void CoreModelTest::casesInDeclarationOrder()
{
    const QList<CaptureMode> modes{CaptureMode::fullScreen, CaptureMode::selectedArea, CaptureMode::window};
    QCOMPARE(allCaptureModes(), modes);
    const QList<UploadProviderType> providers{UploadProviderType::sftp, UploadProviderType::s3,
                                              UploadProviderType::customEndpoint, UploadProviderType::local,
                                              UploadProviderType::customHTTP};
    QCOMPARE(allUploadProviders(), providers);
}

void CoreModelTest::onboardingStepRawValues()
{
    const QStringList raw{"welcome", "permissions", "shortcuts", "destination",
                          "configureCustomDestination", "configureLocal", "complete"};
    // OnboardingStep(i) assumes the seven steps have values 0 to 6 in the order of raw. Each name
    // must also parse back to the same step.
    for (int i = 0; i < raw.size(); ++i) {
        QCOMPARE(rawValue(OnboardingStep(i)), raw[i]);
        QCOMPARE(onboardingStepFromRawValue(raw[i]), std::optional(OnboardingStep(i)));
    }
    // Step names are matched with case taken into account.
    QCOMPARE(onboardingStepFromRawValue(QStringLiteral("Welcome")), std::nullopt);
}

void CoreModelTest::captureStateEquality()
{
    const QUrl file = QUrl::fromLocalFile(QStringLiteral("/tmp/a.png"));
    QVERIFY(CaptureState() == CaptureState::idle());
    QVERIFY(CaptureState::uploadPendingRetry(file) == CaptureState::uploadPendingRetry(QUrl(QStringLiteral("file:///tmp/a.png"))));
    QVERIFY(CaptureState::uploadPendingRetry(file) != CaptureState::uploadPendingRetry(QUrl::fromLocalFile(QStringLiteral("/tmp/b.png"))));
    QVERIFY(CaptureState::capturing(CaptureMode::window) != CaptureState::capturing(CaptureMode::fullScreen));
    QVERIFY(CaptureState::success({QStringLiteral("x"), UploadProviderType::local})
            != CaptureState::success({QStringLiteral("x"), UploadProviderType::sftp}));
    // A failure carrying a cancelled error and the cancelled state are separate cases.
    QVERIFY(CaptureState::failed(AppError::cancelled()) != CaptureState::cancelled());
    QVERIFY(CaptureState::permissionRequired(PermissionState::granted)
            != CaptureState::permissionRequired(PermissionState::denied));
    // Success ends a run even with an empty result. Uploading is still in progress, so it does
    // not.
    QVERIFY(CaptureState::success({}).endsRun());
    QVERIFY(!CaptureState::uploading().endsRun());
    QVERIFY(UploadStatus::failed(AppError::cancelled()) != UploadStatus::failed(AppError::unknown({})));
    QVERIFY(UploadStatus::pending() == UploadStatus::pending());
}

// For SFTP the clipboard gets only the remote path, taken literally: #, ? and %25 stay as written
// and are not read as fragment, query or an escape. If no path can be found, the whole location is
// kept. Other providers copy the location unchanged.
void CoreModelTest::clipboardText_data()
{
    QTest::addColumn<QString>("location");
    QTest::addColumn<int>("provider");
    QTest::addColumn<QString>("text");
    // Host and port are dropped, and the space in the file name is copied as is, not
    // percent-encoded.
    QTest::newRow("sftp") << "sftp://files.example.org:2222/srv/shots/a b.png" << int(UploadProviderType::sftp) << "/srv/shots/a b.png";
    QTest::newRow("sftp hash") << "sftp://h:22/srv/shots#1/x.png" << int(UploadProviderType::sftp) << "/srv/shots#1/x.png";
    QTest::newRow("sftp question mark") << "sftp://h:22/srv/a?b=c/x.png" << int(UploadProviderType::sftp) << "/srv/a?b=c/x.png";
    QTest::newRow("sftp percent") << "sftp://h:22/srv/100%25/x.png" << int(UploadProviderType::sftp) << "/srv/100%25/x.png";
    // The unbracketed IPv6 host ::1 still yields the path /x.png.
    QTest::newRow("sftp numeric IPv6 host") << "sftp://::1:22/x.png" << int(UploadProviderType::sftp) << "/x.png";
    QTest::newRow("sftp unparsable") << "not a url" << int(UploadProviderType::sftp) << "not a url";
    QTest::newRow("sftp without path") << "sftp://h:22" << int(UploadProviderType::sftp) << "sftp://h:22";
    QTest::newRow("link") << "https://x.test/s/1?a=b" << int(UploadProviderType::customEndpoint) << "https://x.test/s/1?a=b";
    QTest::newRow("local") << "/home/a/Pictures/Glimra/x.png" << int(UploadProviderType::local) << "/home/a/Pictures/Glimra/x.png";
}

void CoreModelTest::clipboardText()
{
    QFETCH(QString, location);
    QFETCH(int, provider);
    QFETCH(QString, text);
    // Qualified with glimra:: because inside this class the bare name would find the slot
    // CoreModelTest::clipboardText.
    QCOMPARE(glimra::clipboardText({location, UploadProviderType(provider)}), text);
}

QTEST_GUILESS_MAIN(CoreModelTest)
#include "tst_coremodel.moc"
