/*
 * Calls readFromAnswer and fillRequestText directly, with no network involved. links checks the
 * text each answer rule reads from a body, errors checks the exact reason given when it reads
 * nothing, and requestValues checks how placeholders in request text are filled before anything is
 * sent. The answer helper always builds a 200 answer, so only the body, or the headers, change
 * between rows. The file name is passed in as a plain value, so results with {filename} can be
 * compared exactly.
 */
#include <QTest>

#include "upload/CustomUploadTemplate.h"

using namespace glimra;

// Reading a custom service's link from its answer, in the shapes services answer with, and what
// the user is told when the rule finds nothing.
class CustomUploadTemplateTest : public QObject
{
    Q_OBJECT

private slots:
    void links_data();
    void links();
    void errors_data();
    void errors();
    void requestValues_data();
    void requestValues();
};

namespace {

// Status is always 200, so these rows exercise reading rules rather than status handling. Headers
// default to none, which the "no header" row relies on.
CustomUploadAnswer answer(const QByteArray &body, QList<QPair<QByteArray, QByteArray>> headers = {})
{
    return CustomUploadAnswer{200, std::move(headers), body};
}

} // namespace

// Each row gives a rule, the answer body and the exact text that must be read back; the file name
// passed in is always "Glimra 1.png".
void CustomUploadTemplateTest::links_data()
{
    QTest::addColumn<QString>("rule");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("link");
    QTest::newRow("whole body, trimmed") << "{response}" << QByteArray("https://s.example/a.png\r\n") << "https://s.example/a.png";
    QTest::newRow("list of links") << "{json:files[0]}" << QByteArray(R"({"files":["https://f.example/u/x1.png"]})")
                                   << "https://f.example/u/x1.png";
    QTest::newRow("list of objects") << "{json:files[0].url}" << QByteArray(R"({"files":[{"id":"x","url":"https://f.example/u/x2.png"}]})")
                                     << "https://f.example/u/x2.png";
    QTest::newRow("root path") << "{json:$.data.link}" << QByteArray(R"({"data":{"link":"https://i.example/q.png"},"success":true})")
                               << "https://i.example/q.png";
    // The link stays relative here, so resolving it against the service's root is not
    // readFromAnswer's work.
    QTest::newRow("answer is a list") << "{json:[0].src}" << QByteArray(R"([{"src":"/p/9.png"}])") << "/p/9.png";
    QTest::newRow("quoted key") << "{json:['the link']}" << QByteArray(R"({"the link":"https://q.example/1"})") << "https://q.example/1";
    // A JSON number is written as its digits into the surrounding text.
    QTest::newRow("number") << "https://n.example/{json:id}.png" << QByteArray(R"({"id":4711})") << "https://n.example/4711.png";
    QTest::newRow("text around") << "https://g.example/{json:name}?raw=1" << QByteArray(R"({"name":"AbCd.png"})")
                                 << "https://g.example/AbCd.png?raw=1";
    QTest::newRow("regex group") << R"x({regex:href="([^"]+)"|1})x" << QByteArray(R"(<a href="https://h.example/z.png">z</a>)")
                                 << "https://h.example/z.png";
    QTest::newRow("regex whole match") << R"({regex:https://\S+})" << QByteArray("Uploaded: https://r.example/k.png done")
                                       << "https://r.example/k.png";
    QTest::newRow("regex with a quantifier and alternation") << R"({regex:https://(x|y)\.example/\w{4}\.png})"
                                                             << QByteArray("at https://y.example/Ab12.png") << "https://y.example/Ab12.png";
    // After the bar, the capture group is named rather than numbered.
    QTest::newRow("regex named group") << R"({regex:url=(?<link>\S+)|link})" << QByteArray("ok url=https://m.example/1")
                                       << "https://m.example/1";
    // The body is an empty object, since this rule needs nothing from the answer.
    QTest::newRow("file name") << "https://cdn.example/{filename}" << QByteArray("{}") << "https://cdn.example/Glimra 1.png";
    // {filename} is filled in first, so the quoted key becomes the file's own name before the JSON
    // lookup.
    QTest::newRow("nested file name") << "{json:['{filename}']}" << QByteArray(R"({"Glimra 1.png":"https://x.example/1"})")
                                      << "https://x.example/1";
    // Backslashes keep the braces literal, and they are dropped from the result.
    QTest::newRow("escaped brace") << R"(\{literal\} {json:a})" << QByteArray(R"({"a":"b"})") << "{literal} b";
}

// A CustomUploadAnswerError fails the row with its own reason, so a wrong rule shows why instead
// of a bad variant access.
void CustomUploadTemplateTest::links()
{
    QFETCH(QString, rule);
    QFETCH(QByteArray, body);
    const auto read = readFromAnswer(rule, answer(body), QStringLiteral("Glimra 1.png"));
    if (const auto *error = std::get_if<CustomUploadAnswerError>(&read))
        QFAIL(qPrintable(error->reason));
    QTEST(std::get<QString>(read), "link");
}

// The expected reasons are the exact texts a user sees, including the quoted piece of the body or
// of the rule.
void CustomUploadTemplateTest::errors_data()
{
    QTest::addColumn<QString>("rule");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("reason");
    QTest::newRow("HTML instead of JSON") << "{json:url}" << QByteArray("<!DOCTYPE html>\n<html><title>Sign in</title>")
                                          << "The answer is not JSON: \"<!DOCTYPE html>\".";
    QTest::newRow("path lands on an object") << "{json:data}" << QByteArray(R"({"data":{"link":"x"}})")
                                             << "data in the answer is an object, not a link.";
    QTest::newRow("path lands on a list") << "{json:files}" << QByteArray(R"({"files":["x"]})") << "files in the answer is a list, not a link.";
    // A missing index quotes the whole short body in the reason.
    QTest::newRow("nothing there") << "{json:files[1].url}" << QByteArray(R"({"files":[{"url":"x"}]})")
                                   << "The answer has nothing at files[1].url: \"{\"files\":[{\"url\":\"x\"}]}\".";
    QTest::newRow("null") << "{json:url}" << QByteArray(R"({"url":null})") << "url in the answer is empty, not a link.";
    QTest::newRow("no match") << R"({regex:https://\S+})" << QByteArray("error: quota") << "The answer does not match \"https://\\S+\": \"error: quota\".";
    QTest::newRow("bad expression") << "{regex:(}" << QByteArray("x") << "\"(\" is not a regular expression: missing closing parenthesis.";
    QTest::newRow("no header") << "{header:Location}" << QByteArray() << "The answer has no Location header.";
    // An empty body gets its own wording instead of an empty quote.
    QTest::newRow("empty answer") << "{json:url}" << QByteArray() << "The answer is not JSON: an empty body.";
}

// Here any link that is read counts as a failure, and the message shows which link.
void CustomUploadTemplateTest::errors()
{
    QFETCH(QString, rule);
    QFETCH(QByteArray, body);
    const auto read = readFromAnswer(rule, answer(body), QStringLiteral("a.png"));
    if (const QString *link = std::get_if<QString>(&read))
        QFAIL(qPrintable(QStringLiteral("read a link: ") + *link));
    QTEST(std::get<CustomUploadAnswerError>(read).reason, "reason");
}

// choice is what the random callback returns. Rows without {random} do not depend on it.
void CustomUploadTemplateTest::requestValues_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("choice");
    QTest::addColumn<QString>("filled");
    QTest::newRow("file name") << "https://u.example/{filename}" << 0 << "https://u.example/Glimra 1.png";
    QTest::newRow("random, first") << "{random:alpha|beta|gamma}" << 0 << "alpha";
    QTest::newRow("random, last") << "{random:alpha|beta|gamma}" << 2 << "gamma";
    QTest::newRow("basic login") << "Basic {base64:anna:s3cret}" << 0 << "Basic YW5uYTpzM2NyZXQ=";
    QTest::newRow("nested in base64") << "{base64:{filename}}" << 0 << "R2xpbXJhIDEucG5n";
    // The text a text uploader sends (XBackBone's files carry it): none for a capture.
    QTest::newRow("a text uploader's input") << "[{input}]" << 0 << "[]";
    // The answer is not there yet: what reads it stays as written.
    QTest::newRow("answer placeholders stay") << "{json:url}" << 0 << "{json:url}";
    // JSON and header placeholders read the answer, so request filling passes them through
    // untouched.
    QTest::newRow("header value from the answer, later") << "{header:X}" << 0 << "{header:X}";
}

// The lambda records how many choices fillRequestText offered and answers with the row's index.
// The random rows have three alternatives, so 0 and 2 test both ends of the range.
void CustomUploadTemplateTest::requestValues()
{
    QFETCH(QString, text);
    QFETCH(int, choice);
    int choices = 0;
    const QString filled = fillRequestText(text, QStringLiteral("Glimra 1.png"), [&](int n) {
        choices = n;
        return choice;
    });
    QTEST(filled, "filled");
    // Only rows starting with {random check the count. The others leave choices at 0 if the
    // callback is never called.
    if (text.startsWith(QLatin1String("{random")))
        QCOMPARE(choices, 3);
}

QTEST_GUILESS_MAIN(CustomUploadTemplateTest)
#include "tst_customuploadtemplate.moc"
