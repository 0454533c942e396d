/*
 * Checks the custom-uploader form model end to end, with no window, against a loopback HTTP server
 * that records each request. The server starts once and is reused by every test. Before each test,
 * init clears its record, scripts a default answer and builds a fresh uploader and form. The
 * form's connection test is routed through that uploader. Tests fill the form through its setters,
 * wait on its asynchronous results with test::waitFor, and then compare the form's messages, the
 * saved state and the requests the server saw. Data-driven tests take their rows from the matching
 * _data tables.
 */
#include <QFile>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

#include "core/AppState.h"
#include "core/Logging.h"
#include "support/RecordingHttpServer.h"
#include "support/TestSupport.h"
#include "ui/forms/CustomHTTPFormModel.h"
#include "upload/CustomHTTPUploader.h"

using namespace glimra;
using Configuration = CustomUploaderConfiguration;
using Reply = test::RecordingHttpServer::Reply;
// Registers Reply with the meta-type system so that it can be a QTest column and be read back with
// QFETCH.
Q_DECLARE_METATYPE(Reply)

// The custom service's form without a window: its fields as the uploader's configuration, its
// connection test through the real uploader against a loopback service, the save after a passing
// test only, and custom-uploader files brought in for review or written out.
class CustomHTTPFormModelTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void fieldsMakeTheConfiguration_data();
    void fieldsMakeTheConfiguration();
    void fieldsThatMakeNoService_data();
    void fieldsThatMakeNoService();
    void connectionTestShowsTheLinkOrTheServicesWords_data();
    void connectionTestShowsTheLinkOrTheServicesWords();
    void savesOnlyAfterAPassingTest();
    void editAfterTheTestAsksForAnother();
    void importFillsTheFormForReview();
    void refusedFilesSayWhy_data();
    void refusedFilesSayWhy();
    void exportWritesAFileOnlyTheOwnerReads();
    void realWorldServices_data();
    void realWorldServices();

private:
    QString writeFile(const QString &name, const QByteArray &bytes);
    void fillWorkingService();

    // Holds every file the tests write and lives as long as the test object, so a file left by one
    // data row is still there in the next row.
    QTemporaryDir m_dir;
    QNetworkAccessManager m_network;
    // Starts listening on first use and then serves all tests, so baseUrl() stays the same for the
    // whole run.
    test::RecordingHttpServer m_server;
    std::unique_ptr<CustomHTTPUploader> m_uploader;
    // Built after m_uploader, and its connection-test callback calls m_uploader, so it is
    // destroyed first in cleanup.
    std::unique_ptr<CustomHTTPFormModel> m_form;
};

void CustomHTTPFormModelTest::init()
{
    // A zero port is taken to mean the server is not listening yet, so listen is called only once
    // per run.
    if (!m_server.port())
        QVERIFY(m_server.listen());
    // Drops the requests recorded by the previous test, so that requests().size() counts only the
    // current test's uploads.
    m_server.clear();
    // The default answer is the server's link reply, so tests that do not script their own answer
    // get a passing upload.
    m_server.script({test::RecordingHttpServer::linkReply()});
    m_uploader = std::make_unique<CustomHTTPUploader>(m_network);
    // The callback reads m_uploader through this when it is called, not when it is built, so it
    // always uses the current test's uploader.
    m_form = std::make_unique<CustomHTTPFormModel>(
        [this](Configuration configuration) { return m_uploader->testConnection(std::move(configuration)); });
}

void CustomHTTPFormModelTest::cleanup()
{
    // The form goes first because its callback still points at the uploader.
    m_form.reset();
    m_uploader.reset();
}

// Writes bytes under the temporary directory and returns the full path, or an empty string if the
// file cannot be opened. WriteOnly truncates, so a file of the same name from an earlier row is
// overwritten. The QFile closes at return, so the bytes are on disk before the caller reads them.
QString CustomHTTPFormModelTest::writeFile(const QString &name, const QByteArray &bytes)
{
    QFile file(m_dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(bytes);
    return file.fileName();
}

// Fills a service that passes a test against the loopback server: POST to /api/upload, a Bearer
// k-1 key that later checks look for in the request and the keychain, and the link taken from the
// JSON path "url".
void CustomHTTPFormModelTest::fillWorkingService()
{
    m_form->setName(QStringLiteral("Own host"));
    m_form->setRequestURL(QString::fromLatin1(m_server.baseUrl()) + QStringLiteral("/api/upload"));
    m_form->setHeaders(QStringLiteral("Authorization: Bearer k-1\nAccept: application/json"));
    m_form->setLinkSource(int(LinkSource::jsonPath));
    m_form->setLinkValue(QStringLiteral("url"));
}

// Each row gives a configuration and the link and deletion sources that CustomHTTPFormFields::of
// should pick from its url and deletionURL. The fields must then turn back into the same
// configuration.
void CustomHTTPFormModelTest::fieldsMakeTheConfiguration_data()
{
    QTest::addColumn<Configuration>("service");
    QTest::addColumn<int>("linkSource");
    QTest::addColumn<QString>("linkValue");
    QTest::addColumn<int>("deletionSource");

    Configuration multipart;
    multipart.name = QStringLiteral("gallery");
    multipart.requestURL = QStringLiteral("https://gallery.example/upload");
    multipart.headers = {{QStringLiteral("Authorization"), QStringLiteral("Basic {base64:anna:s3:cret}")}};
    multipart.arguments = {{QStringLiteral("token"), QStringLiteral("t=1")}, {QStringLiteral("album"), QStringLiteral("")}};
    multipart.parameters = {{QStringLiteral("expiry"), QStringLiteral("7")}};
    multipart.fileFormName = QStringLiteral("file[]");
    multipart.url = QStringLiteral("{json:files[0].url}");
    multipart.deletionURL = QStringLiteral("{json:files[0].delete}");
    // A lone {json:…} placeholder becomes a jsonPath source, and its value is the path without the
    // braces or the prefix: "{json:files[0].url}" gives "files[0].url".
    QTest::newRow("multipart, JSON paths") << multipart << int(LinkSource::jsonPath) << "files[0].url" << int(LinkSource::jsonPath);

    Configuration raw;
    raw.method = Configuration::Method::put;
    raw.requestURL = QStringLiteral("https://put.example/{filename}");
    raw.body = Configuration::Body::binary;
    raw.fileFormName.clear();
    raw.url = QStringLiteral("{header:Location}");
    // A lone {header:Location} becomes a header source with value Location. An empty deletionURL
    // gives none.
    QTest::newRow("raw file by PUT, link in a header") << raw << int(LinkSource::header) << "Location" << int(LinkSource::none);

    Configuration whole = multipart;
    whole.url = QStringLiteral("{response}");
    whole.deletionURL.clear();
    // {response} becomes wholeBody with an empty value.
    QTest::newRow("whole answer") << whole << int(LinkSource::wholeBody) << "" << int(LinkSource::none);

    Configuration expression = multipart;
    expression.url = QString::fromUtf8(R"x({regex:href="(https://[^"]+\.png)"|1})x");
    expression.deletionURL = QStringLiteral("https://gallery.example/delete/{json:id}");
    // A regex placeholder keeps its pattern and the "|1" group index as the value. A deletion URL
    // with text around its placeholder is classed as pattern, not jsonPath.
    QTest::newRow("expression, deletion by a pattern")
        << expression << int(LinkSource::regex) << R"x(href="(https://[^"]+\.png)"|1)x" << int(LinkSource::pattern);

    Configuration around = multipart;
    around.url = QStringLiteral("https://cdn.example/{json:id}.png");
    // Literal text around {json:id} turns the link into a pattern whose value is the whole URL.
    // The deletion URL, a lone placeholder, stays jsonPath.
    QTest::newRow("link around a placeholder") << around << int(LinkSource::pattern) << "https://cdn.example/{json:id}.png"
                                               << int(LinkSource::jsonPath);
}

void CustomHTTPFormModelTest::fieldsMakeTheConfiguration()
{
    QFETCH(Configuration, service);
    QFETCH(int, linkSource);
    QFETCH(QString, linkValue);
    QFETCH(int, deletionSource);
    // of splits a configuration into form fields. configuration() goes the other way and yields
    // either a Configuration or a problem string.
    const CustomHTTPFormFields fields = CustomHTTPFormFields::of(service);
    QCOMPARE(int(fields.linkSource), linkSource);
    QCOMPARE(fields.linkValue, linkValue);
    QCOMPARE(int(fields.deletionSource), deletionSource);
    const auto back = fields.configuration();
    const QString *problem = std::get_if<QString>(&back);
    // If the round trip is refused, the problem string becomes the failure text.
    QVERIFY2(!problem, problem ? qPrintable(*problem) : "");
    QCOMPARE(std::get<Configuration>(back), service);
}

void CustomHTTPFormModelTest::fieldsThatMakeNoService_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("problem");
    // An address of only whitespace counts as missing, so it gets the shared required-fields
    // message rather than the scheme message.
    QTest::newRow("no address") << "requestURL" << " " << CustomHTTPFormMessages::requiredFields;
    QTest::newRow("not a web address") << "requestURL" << "ftp://up.example/x"
                                       << "The upload URL must be an http or https address, such as https://example.com/upload.";
    QTest::newRow("header without a colon") << "headers" << "Authorization Bearer x"
                                            << "Each header is a line of name:value: \"Authorization Bearer x\" is not.";
    QTest::newRow("form field without a name") << "arguments" << "=v" << "Each form field is a line of name=value: \"=v\" is not.";
    QTest::newRow("no file field") << "fileFormName" << "" << CustomHTTPFormMessages::requiredFields;
    QTest::newRow("JSON path left empty") << "linkValue" << " " << "Say where the link is in the answer.";
}

void CustomHTTPFormModelTest::fieldsThatMakeNoService()
{
    QFETCH(QString, field);
    QFETCH(QString, value);
    QFETCH(QString, problem);
    fillWorkingService();
    // QObject::setProperty returns true only for a declared, writable property, so this also
    // checks that the row's field name exists on the form.
    QVERIFY(m_form->setProperty(field.toLatin1(), value));
    // The form refuses before uploading, so the server must record no request.
    QVERIFY(!test::waitFor(m_form->testConnection()));
    QCOMPARE(m_form->testConnectionMessage(), std::optional(problem));
    // A refused form sets the result to false, not nullopt: it counts as a failed test.
    QCOMPARE(m_form->testResult(), std::optional(false));
    // Nothing went out.
    QVERIFY(m_server.requests().isEmpty());
}

void CustomHTTPFormModelTest::connectionTestShowsTheLinkOrTheServicesWords_data()
{
    // Each row scripts the service's answer and gives the pass or fail and the exact text the form
    // must show.
    QTest::addColumn<Reply>("reply");
    QTest::addColumn<bool>("passed");
    QTest::addColumn<QString>("message");
    QTest::newRow("the link") << Reply{200, R"({"url":"https://up.example/u/probe.png"})"} << true
                              << "Test upload succeeded: https://up.example/u/probe.png";
    QTest::newRow("the service's HTML error page")
        << Reply{503, "<!DOCTYPE html>\n<html><head><title>Service Unavailable</title></head><body>down</body></html>", "text/html"}
        << false << "The test upload failed: HTTP 503: The service answered with a web page: \"Service Unavailable\"";
    QTest::newRow("a JSON path landing on an object") << Reply{200, R"({"url":{"full":"https://up.example/u/1.png"}})"} << false
                                                      << "The test upload failed: HTTP 200: url in the answer is an object, not a link.";
    QTest::newRow("a redirect to a login page")
        << Reply{302, "", "text/html", 0, {"Location: https://login.example/signin?next=/api/upload"}} << false
        << "The test upload failed: HTTP 302: the service sent the upload on to https://login.example/signin, which Glimra does not follow";
    QTest::newRow("the service's own message") << Reply{401, R"({"error":"invalid token"})"} << false
                                               << "The test upload failed: HTTP 401: {\"error\":\"invalid token\"}";
}

void CustomHTTPFormModelTest::connectionTestShowsTheLinkOrTheServicesWords()
{
    QFETCH(Reply, reply);
    QFETCH(bool, passed);
    QFETCH(QString, message);
    m_server.script({reply});
    fillWorkingService();
    // The filled service is complete enough to enable the test button.
    QVERIFY(m_form->canTestConnection());
    QCOMPARE(test::waitFor(m_form->testConnection()), passed);
    QCOMPARE(m_form->testConnectionMessageText(), message);
    QCOMPARE(m_form->testConnectionSucceeded(), passed);
    // A real image went, with the service's key.
    QCOMPARE(m_server.requests().size(), 1);
    // Header names are looked up in lower case.
    QCOMPARE(m_server.requests().first().headers.value("authorization"), QByteArray("Bearer k-1"));
    // The body must carry the PNG file signature, so a real image was sent rather than empty
    // bytes.
    QVERIFY(m_server.requests().first().body.contains("\x89PNG\r\n\x1a\n"));
}

void CustomHTTPFormModelTest::savesOnlyAfterAPassingTest()
{
    // The save writes into the test's own defaults store and a keychain that records what it is
    // given.
    test::TemporaryDefaults defaults;
    test::RecordingKeychain keychain;
    AppState state(defaults.store());
    fillWorkingService();

    m_server.script({Reply{500, "storage down", "text/plain"}});
    // With no earlier passing test, save runs a test upload itself. It fails on the 500, so
    // nothing is stored and the provider stays local.
    QCOMPARE(test::waitFor(m_form->save(state, keychain, lcSettings)), CustomHTTPFormModel::SaveOutcome::testFailed);
    QVERIFY(keychain.items.isEmpty());
    QCOMPARE(state.activeUploadProvider(), UploadProviderType::local);

    m_server.script({test::RecordingHttpServer::linkReply()});
    QVERIFY(test::waitFor(m_form->testConnection()));
    const int requests = m_server.requests().size();
    // The explicit test just passed, so save must not upload again; the request count is taken
    // before the save to check this.
    QCOMPARE(test::waitFor(m_form->save(state, keychain, lcSettings)), CustomHTTPFormModel::SaveOutcome::saved);
    // The passed test counts: no second upload.
    QCOMPARE(m_server.requests().size(), requests);
    QCOMPARE(state.activeUploadProvider(), UploadProviderType::customHTTP);
    QVERIFY(state.customUploader());
    QCOMPARE(state.customUploader()->headers.first(), (QPair<QString, QString>{"Authorization", "Bearer k-1"}));
    // The key stays in the stored configuration's headers but is written to the keychain only
    // under the secrets account, not the target account.
    QVERIFY(!keychain.items.value(AppState::customTargetAccount).contains(QStringLiteral("k-1")));
    QVERIFY(keychain.items.value(AppState::customSecretsAccount).contains(QStringLiteral("k-1")));
}

void CustomHTTPFormModelTest::editAfterTheTestAsksForAnother()
{
    fillWorkingService();
    QVERIFY(test::waitFor(m_form->testConnection()));
    QCOMPARE(m_form->testResult(), std::optional(true));
    // Any edit after a test clears both the result and its message back to nullopt.
    m_form->setHeaders(QStringLiteral("Authorization: Bearer other"));
    QCOMPARE(m_form->testResult(), std::nullopt);
    QCOMPARE(m_form->testConnectionMessage(), std::nullopt);
}

void CustomHTTPFormModelTest::importFillsTheFormForReview()
{
    fillWorkingService();
    QVERIFY(test::waitFor(m_form->testConnection()));
    // A complete .sxcu file: PUT, one header as a JSON object, and a deletion URL with text around
    // its placeholder.
    const QString file = writeFile(QStringLiteral("safe.sxcu"), R"({
        "Version": "14.0.1", "Name": "safe", "DestinationType": "ImageUploader, FileUploader", "RequestMethod": "PUT",
        "RequestURL": "https://safe.example/api/upload", "Headers": {"x-api-key": "k-77"}, "Body": "MultipartFormData",
        "FileFormName": "file[]", "URL": "{json:url}", "DeletionURL": "https://safe.example/api/file/{json:uuid}"})");
    // Imported over a form that had just passed a test, to show that the earlier result is
    // cleared.
    QVERIFY(m_form->importFile(QUrl::fromLocalFile(file)));
    QCOMPARE(m_form->name(), QStringLiteral("safe"));
    QCOMPARE(m_form->methodIndex(), int(Configuration::Method::put));
    QCOMPARE(m_form->requestURL(), QStringLiteral("https://safe.example/api/upload"));
    // The file's header object becomes "name: value" text lines.
    QCOMPARE(m_form->headers(), QStringLiteral("x-api-key: k-77"));
    QCOMPARE(m_form->fileFormName(), QStringLiteral("file[]"));
    QCOMPARE(m_form->linkSource(), int(LinkSource::jsonPath));
    QCOMPARE(m_form->linkValue(), QStringLiteral("url"));
    QCOMPARE(m_form->deletionSource(), int(LinkSource::pattern));
    QCOMPARE(m_form->deletionValue(), QStringLiteral("https://safe.example/api/file/{json:uuid}"));
    // For review: the earlier test said nothing of these values.
    QCOMPARE(m_form->testResult(), std::nullopt);
    QCOMPARE(m_form->fileMessage(), QStringLiteral("Imported \u201csafe\u201d: review the values, then test and save."));
    QVERIFY(m_form->fileSucceeded());
}

void CustomHTTPFormModelTest::refusedFilesSayWhy_data()
{
    // An empty content column writes no file, so the import meets a missing path.
    QTest::addColumn<QByteArray>("content"); // empty: no file
    QTest::addColumn<QString>("message");
    QTest::newRow("asks on each upload")
        << QByteArray(R"({"RequestURL": "https://u.example/up", "FileFormName": "f", "Arguments": {"title": "{prompt:Title|}"}})")
        << "\u201cservice.sxcu\u201d was not imported: Arguments \"title\" asks for a choice or an answer on each upload "
           "({prompt:…}), which a capture cannot wait for.";
    QTest::newRow("a text uploader") << QByteArray(R"({"RequestURL": "https://u.example/up", "DestinationType": "TextUploader"})")
                                     << "\u201cservice.sxcu\u201d was not imported: This uploader takes TextUploader, not images or files.";
    QTest::newRow("not JSON") << QByteArray("<html>")
                              << "\u201cservice.sxcu\u201d was not imported: The file is not a custom uploader: illegal value at character 1.";
    QTest::newRow("no file") << QByteArray() << "\u201cservice.sxcu\u201d cannot be read: No such file or directory";
}

void CustomHTTPFormModelTest::refusedFilesSayWhy()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, message);
    fillWorkingService();
    const CustomHTTPFormFields before = m_form->fields();
    const QString path = content.isEmpty() ? m_dir.filePath(QStringLiteral("service.sxcu"))
                                           : writeFile(QStringLiteral("service.sxcu"), content);
    QVERIFY(!m_form->importFile(QUrl::fromLocalFile(path)));
    QCOMPARE(m_form->fileMessage(), message);
    QVERIFY(!m_form->fileSucceeded());
    // A refused import leaves every field as it was before.
    QVERIFY(m_form->fields() == before);
    // The directory is shared by all rows, so the file is removed to let the "no file" row really
    // find none.
    QFile::remove(path);
}

void CustomHTTPFormModelTest::exportWritesAFileOnlyTheOwnerReads()
{
    fillWorkingService();
    m_form->setArguments(QStringLiteral("album=cats"));
    const QString path = m_dir.filePath(QStringLiteral("out.sxcu"));
    QVERIFY(m_form->exportFile(QUrl::fromLocalFile(path)));
    // Masks out the owner and user read and write bits, so any other bit, such as group, other or
    // execute, makes the result non-empty and fails.
    QCOMPARE(QFile::permissions(path) & ~(QFile::ReadUser | QFile::WriteUser | QFile::ReadOwner | QFile::WriteOwner),
             QFileDevice::Permissions());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The written file is parsed with importSxcu, the same reader imports use, and it must give a
    // configuration.
    const auto read = importSxcu(file.readAll());
    QVERIFY(std::holds_alternative<Configuration>(read));
    // The file format keeps names and values, not their order.
    const auto sorted = [](Configuration service) {
        for (Configuration::Fields *fields : {&service.parameters, &service.headers, &service.arguments})
            std::sort(fields->begin(), fields->end());
        return service;
    };
    QCOMPARE(sorted(std::get<Configuration>(read)), sorted(std::get<Configuration>(m_form->fields().configuration())));
    QVERIFY(m_form->fileMessage().startsWith(QStringLiteral("Exported to \u201cout.sxcu\u201d.")));
}

void CustomHTTPFormModelTest::realWorldServices_data()
{
    QTest::addColumn<QByteArray>("sxcu");
    QTest::addColumn<Reply>("reply");
    QTest::addColumn<QString>("link");
    // A byte run that the recorded request body must contain.
    QTest::addColumn<QByteArray>("sent"); // what the request carries

    // A Zipline server's generated file: the token as Authorization, the link the first of "files".
    QTest::newRow("Zipline") << QByteArray(R"({"Version": "14.0.1", "Name": "Zipline", "DestinationType": "ImageUploader, TextUploader, FileUploader",
        "RequestMethod": "POST", "RequestURL": "BASE/api/upload", "Headers": {"Authorization": "zt-1", "Embed": "true"},
        "URL": "{json:files[0]}", "Body": "MultipartFormData", "FileFormName": "file"})")
        << Reply{200, R"({"files":["https://z.example/u/AbCd.png"]})"} << "https://z.example/u/AbCd.png"
        << QByteArray("name=\"file\"; filename=\"glimra-connection-test.png\"");
    // An XBackBone user's file: the token as a form field, the text field of its text uploads.
    QTest::newRow("XBackBone") << QByteArray(R"({"Version": "13.2.1", "DestinationType": "ImageUploader, TextUploader, FileUploader",
        "RequestMethod": "POST", "RequestURL": "BASE/upload", "Body": "MultipartFormData",
        "Arguments": {"file": "$filename$", "text": "$input$", "token": "token_5f2a"}, "FileFormName": "upload",
        "URL": "$json:url$", "ThumbnailURL": "$json:url$/raw", "DeletionURL": "$json:url$/delete/token_5f2a"})")
        << Reply{200, R"({"message":"OK","version":"3.7.0","url":"BASE/AbC12/Ke4Vo3Li"})"} << "BASE/AbC12/Ke4Vo3Li"
        << QByteArray("name=\"token\"\r\n\r\ntoken_5f2a\r\n");
    // A Chibisafe server's file: the key as x-api-key, the file under file[].
    QTest::newRow("Chibisafe") << QByteArray(R"({"Version": "14.1.0", "Name": "chibisafe", "DestinationType": "ImageUploader, FileUploader",
        "RequestMethod": "POST", "RequestURL": "BASE/api/upload", "Headers": {"x-api-key": "ck-9"},
        "Body": "MultipartFormData", "FileFormName": "file[]", "URL": "{json:url}", "ThumbnailURL": "{json:thumb}"})")
        << Reply{200, R"({"name":"q1w2e3.png","uuid":"0c6e…","url":"https://c.example/q1w2e3.png","thumb":"https://c.example/thumbs/q1w2e3.webp"})"}
        << "https://c.example/q1w2e3.png" << QByteArray("name=\"file[]\"; filename=");
}

void CustomHTTPFormModelTest::realWorldServices()
{
    QFETCH(QByteArray, sxcu);
    QFETCH(Reply, reply);
    QFETCH(QString, link);
    QFETCH(QByteArray, sent);
    // Done before importing, so the imported request URL points at the loopback server.
    sxcu.replace("BASE", m_server.baseUrl());
    reply.body.replace("BASE", m_server.baseUrl());
    link.replace(QStringLiteral("BASE"), QString::fromLatin1(m_server.baseUrl()));
    m_server.script({reply});
    QVERIFY(m_form->importFile(QUrl::fromLocalFile(writeFile(QStringLiteral("service.sxcu"), sxcu))));
    // On failure, the form's own message is printed.
    QVERIFY2(test::waitFor(m_form->testConnection()), qPrintable(m_form->testConnectionMessageText()));
    QCOMPARE(m_form->testConnectionMessageText(), QStringLiteral("Test upload succeeded: ") + link);
    QCOMPARE(m_server.requests().size(), 1);
    // On failure, the first 600 bytes of the body are printed.
    QVERIFY2(m_server.requests().first().body.contains(sent), m_server.requests().first().body.left(600).constData());
}

// Runs the tests with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(CustomHTTPFormModelTest)
#include "tst_customhttpformmodel.moc"
