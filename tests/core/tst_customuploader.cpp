/*
 * Tests reading and writing custom-uploader JSON files through importSxcu and exportSxcu, the
 * parser for {name:argument} placeholders, and which field names count as secrets. importSxcu
 * returns a variant holding either a CustomUploaderConfiguration or an SxcuRefusal with a reason
 * for the user. Each slot checks which alternative came back and what it holds. Accepted files
 * include the older $…$ syntax, which must read back in the {…} form. Refused files pin the exact
 * reason text for each unsupported feature.
 */
#include <QTest>

#include "core/CustomUploaderConfiguration.h"

using namespace glimra;

using Configuration = CustomUploaderConfiguration;
// Registers Fields with Qt's meta-type system so it can serve as a test data column and be read by
// QTEST.
Q_DECLARE_METATYPE(Configuration::Fields)

// Custom-uploader files as the services document them, read for review; and those refused.
class CustomUploaderTest : public QObject
{
    Q_OBJECT

private slots:
    void services_data();
    void services();
    void refused_data();
    void refused();
    void exportReadsBack();
    void templates_data();
    void templates();
    void keysBelongInTheKeyring_data();
    void keysBelongInTheKeyring();
};

// Each row is a service's file and the fields it must read to. Headers are expected in name order
// (Authorization, Embed, Format) rather than file order, and a numeric argument becomes text (7
// becomes "7"). In the oldest form, $regex:1,1$ points at the first RegexList entry, group 1, and
// reads back with that expression inlined as {regex:expression|1}.
void CustomUploaderTest::services_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("requestURL");
    QTest::addColumn<bool>("binary");
    QTest::addColumn<QString>("fileFormName");
    QTest::addColumn<Configuration::Fields>("headers");
    QTest::addColumn<Configuration::Fields>("arguments");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("deletionURL");

    // A self-hosted file host's own download, in the older $…$ syntax.
    QTest::newRow("older syntax, key in a header") << QByteArray(R"({
        "Version": "13.1.0", "Name": "files.example", "DestinationType": "ImageUploader, TextUploader, FileUploader",
        "RequestMethod": "POST", "RequestURL": "https://files.example/api/upload",
        "Headers": {"Authorization": "abc123", "Format": "RANDOM", "Embed": "true"},
        "Body": "MultipartFormData", "FileFormName": "file", "URL": "$json:files[0]$"})")
        << "POST" << "https://files.example/api/upload" << false << "file"
        << Configuration::Fields{{"Authorization", "abc123"}, {"Embed", "true"}, {"Format", "RANDOM"}} << Configuration::Fields{}
        << "{json:files[0]}" << "";
    // A gallery whose token is a form field, and whose answer carries the link under "url".
    QTest::newRow("token as a form field") << QByteArray(R"({
        "Version": "13.2.1", "DestinationType": "ImageUploader, TextUploader, FileUploader", "RequestMethod": "POST",
        "RequestURL": "https://gallery.example/upload", "Body": "MultipartFormData",
        "Arguments": {"token": "token_5f2a", "expiry": 7}, "FileFormName": "upload", "URL": "$json:url$"})")
        << "POST" << "https://gallery.example/upload" << false << "upload" << Configuration::Fields{}
        << Configuration::Fields{{"expiry", "7"}, {"token", "token_5f2a"}} << "{json:url}" << "";
    // A safe with an API key header, a file[] field, and a deletion link.
    QTest::newRow("newer syntax with a deletion link") << QByteArray(R"({
        "Version": "14.0.1", "Name": "safe", "DestinationType": "ImageUploader, FileUploader", "RequestMethod": "POST",
        "RequestURL": "https://safe.example/api/upload", "Headers": {"x-api-key": "k-77"}, "Body": "MultipartFormData",
        "FileFormName": "file[]", "URL": "{json:url}", "DeletionURL": "https://safe.example/api/file/{json:uuid}"})")
        << "POST" << "https://safe.example/api/upload" << false << "file[]" << Configuration::Fields{{"x-api-key", "k-77"}}
        << Configuration::Fields{} << "{json:url}" << "https://safe.example/api/file/{json:uuid}";
    // A Binary body needs no form field, so fileFormName reads empty. The {filename} placeholder
    // in the address is kept as written.
    QTest::newRow("raw file by PUT, link in a header") << QByteArray(R"({
        "Name": "bucket proxy", "RequestMethod": "PUT", "RequestURL": "https://put.example/{filename}",
        "Body": "Binary", "URL": "{header:Location}"})")
        << "PUT" << "https://put.example/{filename}" << true << "" << Configuration::Fields{} << Configuration::Fields{}
        << "{header:Location}" << "";
    // Very old files: RequestType, no Body, and a link by the file's list of expressions.
    QTest::newRow("oldest form") << QByteArray(R"({
        "RequestType": "POST", "RequestURL": "http://old.example/up.php", "FileFormName": "f",
        "RegexList": ["href=\"([^\"]+)\""], "URL": "$regex:1,1$"})")
        << "POST" << "http://old.example/up.php" << false << "f" << Configuration::Fields{} << Configuration::Fields{}
        << "{regex:href=\"([^\"]+)\"|1}" << "";
}

// A refusal fails the row with its own reason as the message, so a wrongly refused file shows why.
void CustomUploaderTest::services()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, method);
    const auto read = importSxcu(file);
    if (const SxcuRefusal *refused = std::get_if<SxcuRefusal>(&read))
        QFAIL(qPrintable(refused->reason));
    const Configuration &configuration = std::get<Configuration>(read);
    // methodName turns the enum back into its verb for comparison with the text column.
    QCOMPARE(methodName(configuration.method), method);
    QTEST(configuration.requestURL, "requestURL");
    // The binary column is true only for Body::binary.
    QTEST(configuration.body == Configuration::Body::binary, "binary");
    QTEST(configuration.fileFormName, "fileFormName");
    QTEST(configuration.headers, "headers");
    QTEST(configuration.arguments, "arguments");
    QTEST(configuration.url, "url");
    QTEST(configuration.deletionURL, "deletionURL");
}

// Each row is a file that must be refused, with the exact reason shown to the user. target
// supplies a valid address and file field, so each row is refused only for the feature it adds.
void CustomUploaderTest::refused_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("reason");
    const QByteArray target = R"("RequestURL": "https://u.example/up", "FileFormName": "file")";
    // For unparsable input, the parser's own message and position follow the colon.
    QTest::newRow("not JSON") << QByteArray("<html>") << "The file is not a custom uploader: illegal value at character 1.";
    // Valid JSON that is not an object is refused as well.
    QTest::newRow("a list") << QByteArray("[]") << "The file is not a custom uploader: it holds no settings.";
    QTest::newRow("JSON body") << "{" + target + R"(, "Body": "JSON", "Data": "{}"})"
                               << "The body is JSON; Glimra sends the capture as a multipart form (MultipartFormData) or as the raw file (Binary).";
    QTest::newRow("form-encoded body") << "{" + target + R"(, "Body": "FormURLEncoded"})"
                                       << "The body is FormURLEncoded; Glimra sends the capture as a multipart form (MultipartFormData) or as the raw file (Binary).";
    QTest::newRow("text only") << "{" + target + R"(, "DestinationType": "TextUploader, URLShortener"})"
                               << "This uploader takes TextUploader, URLShortener, not images or files.";
    // {select} and {prompt} need input on every upload. The reason names the section and key, and
    // the older $prompt$ spelling gets the same reason, written in the {…} form.
    QTest::newRow("select") << "{" + target + R"(, "Headers": {"Album": "{select:cats|dogs}"}})"
                            << "Headers \"Album\" asks for a choice or an answer on each upload ({select:…}), which a capture cannot wait for.";
    QTest::newRow("prompt") << "{" + target + R"(, "Arguments": {"title": "{prompt:Title|}"}})"
                            << "Arguments \"title\" asks for a choice or an answer on each upload ({prompt:…}), which a capture cannot wait for.";
    QTest::newRow("older prompt") << "{" + target + R"(, "Arguments": {"title": "$prompt:Title$"}})"
                                  << "Arguments \"title\" asks for a choice or an answer on each upload ({prompt:…}), which a capture cannot wait for.";
    // {xml} in the link is refused. {json} in the request address is refused too, since the answer
    // it would read does not exist until the request is sent.
    QTest::newRow("link by XML") << "{" + target + R"(, "URL": "{xml:/upload/link}"})" << "URL uses {xml}, which Glimra does not fill in.";
    QTest::newRow("answer read in the request") << QByteArray(R"({"RequestURL": "https://u.example/{json:id}", "FileFormName": "f"})")
                                                << "RequestURL uses {json}, which Glimra does not fill in.";
    QTest::newRow("GET") << "{" + target + R"(, "RequestMethod": "GET"})" << "The request method GET sends no file; POST, PUT or PATCH do.";
    QTest::newRow("no address") << QByteArray(R"({"FileFormName": "file"})") << "The file names no address to upload to (RequestURL).";
    // Only http and https addresses pass, and the reason quotes the address given.
    QTest::newRow("not http") << QByteArray(R"({"RequestURL": "file:///etc/passwd", "FileFormName": "file"})")
                              << "The address to upload to is not an http or https address: file:///etc/passwd";
    QTest::newRow("no file field") << QByteArray(R"({"RequestURL": "https://u.example/up", "Body": "MultipartFormData"})")
                                   << "The form has no field for the file (FileFormName).";
    // A raw-file body cannot carry Arguments, so the pair is refused instead of the fields being
    // dropped.
    QTest::newRow("fields with a raw file") << QByteArray(R"({"RequestURL": "https://u.example/up", "Body": "Binary", "Arguments": {"a": "b"}})")
                                            << "The raw file leaves no room for the form fields (Arguments); a multipart body has them.";
    QTest::newRow("headers not a list") << "{" + target + R"(, "Headers": "Authorization: x"})" << "Headers is not a list of names and values.";
    QTest::newRow("header not a text") << "{" + target + R"(, "Headers": {"X": {"a": 1}}})" << "Headers \"X\" is not a text.";
}

void CustomUploaderTest::refused()
{
    QFETCH(QByteArray, file);
    const auto read = importSxcu(file);
    QVERIFY2(std::holds_alternative<SxcuRefusal>(read), "the file was taken");
    QTEST(std::get<SxcuRefusal>(read).reason, "reason");
}

// Every field is set to a non-default value, including quotes in the name, {random} and {base64}
// placeholders, and parameters. An export followed by an import must then give back an equal
// configuration.
void CustomUploaderTest::exportReadsBack()
{
    Configuration configuration;
    configuration.name = QStringLiteral("Company \"shots\"");
    configuration.method = Configuration::Method::put;
    configuration.requestURL = QStringLiteral("https://up.example/v1/{random:a|b}/{filename}");
    configuration.parameters = {{QStringLiteral("album"), QStringLiteral("work")}};
    configuration.headers = {{QStringLiteral("Authorization"), QStringLiteral("Bearer {base64:me:pw}")}};
    configuration.fileFormName = QStringLiteral("image");
    configuration.arguments = {{QStringLiteral("private"), QStringLiteral("1")}};
    configuration.url = QStringLiteral("{json:data.links[0]}");
    configuration.deletionURL = QStringLiteral("{header:X-Delete}");
    configuration.errorMessage = QStringLiteral("{json:error.message}");
    const auto read = importSxcu(exportSxcu(configuration));
    QVERIFY(std::holds_alternative<Configuration>(read));
    QCOMPARE(std::get<Configuration>(read), configuration);

    // The Binary variant first clears fileFormName and arguments, because import refuses Arguments
    // with a raw file and reads fileFormName back empty for Binary.
    configuration.body = Configuration::Body::binary;
    configuration.fileFormName.clear();
    configuration.arguments.clear();
    const auto binary = importSxcu(exportSxcu(configuration));
    QVERIFY(std::holds_alternative<Configuration>(binary));
    QCOMPARE(std::get<Configuration>(binary), configuration);
}

// The first colon splits name from argument. Names are lowercased and trimmed, balanced braces
// inside the argument stay in it, and a backslash escapes only braces and itself. An unclosed
// brace leaves the whole text literal.
void CustomUploaderTest::templates_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("parts"); // literal text as is, placeholders as {name|argument}
    QTest::newRow("plain") << "https://a.example/x" << QStringList{"https://a.example/x"};
    QTest::newRow("around") << "https://a/{json:url}?x" << QStringList{"https://a/", "{json|url}", "?x"};
    QTest::newRow("no argument") << "{response}" << QStringList{"{response|}"};
    QTest::newRow("nested") << "{json:{filename}.url}" << QStringList{"{json|{filename}.url}"};
    QTest::newRow("regex quantifier") << R"({regex:(\d{3})|1})" << QStringList{R"({regex|(\d{3})|1})"};
    QTest::newRow("escaped braces") << R"(\{json:x\} and \\)" << QStringList{R"({json:x} and \)"};
    QTest::newRow("other backslashes stay") << R"(C:\path)" << QStringList{R"(C:\path)"};
    QTest::newRow("unclosed") << "a{json:b" << QStringList{"a{json:b"};
    QTest::newRow("name case and spaces") << "{ JSON :x}" << QStringList{"{json|x}"};
}

void CustomUploaderTest::templates()
{
    QFETCH(QString, text);
    QStringList parts;
    for (const TemplatePart &part : parseTemplate(text))
        parts.append(part.placeholder ? u'{' + part.text + u'|' + part.argument + u'}' : part.text);
    QTEST(parts, "parts");
}

// Names that carry credentials must be flagged, so their values belong in the keyring. Ordinary
// names such as Format, album and Content-Type must not be flagged.
void CustomUploaderTest::keysBelongInTheKeyring_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("key");
    QTest::newRow("Authorization") << "Authorization" << true;
    QTest::newRow("x-api-key") << "x-api-key" << true;
    QTest::newRow("token") << "token" << true;
    QTest::newRow("X-Auth-Token") << "X-Auth-Token" << true;
    QTest::newRow("Cookie") << "Cookie" << true;
    QTest::newRow("password") << "password" << true;
    QTest::newRow("Format") << "Format" << false;
    QTest::newRow("album") << "album" << false;
    QTest::newRow("Content-Type") << "Content-Type" << false;
}

void CustomUploaderTest::keysBelongInTheKeyring()
{
    QFETCH(QString, name);
    QTEST(carriesKey(name), "key");
}

QTEST_GUILESS_MAIN(CustomUploaderTest)
#include "tst_customuploader.moc"
