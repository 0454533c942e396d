/*
 * Reads and writes custom-uploader files (JSON) as CustomUploaderConfiguration values, and cuts
 * placeholder templates into literal and placeholder parts. importSxcu parses the document and
 * rewrites older $name:argument$ values into the brace form through modernSyntax. It then fills
 * the configuration field by field and returns an SxcuRefusal at the first value it cannot use.
 * Its last checks run each request value and each answer value through parseTemplate against a
 * separate set of allowed placeholders. exportSxcu writes the fields back under the same keys,
 * leaving out empty lists and empty answer texts.
 */
#include "core/CustomUploaderConfiguration.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

namespace glimra {

namespace {

using Configuration = CustomUploaderConfiguration;

// Request values may use only these names; the answer-reading names such as response or json are
// absent because no answer exists yet while the request is built.
const QSet<QString> kRequestPlaceholders{QStringLiteral("filename"), QStringLiteral("input"), QStringLiteral("random"),
                                         QStringLiteral("base64")};
// Values read after the upload (URL, DeletionURL, ErrorMessage) may also read the answer; input is
// not in this set.
const QSet<QString> kAnswerPlaceholders{QStringLiteral("response"), QStringLiteral("json"), QStringLiteral("regex"),
                                        QStringLiteral("header"), QStringLiteral("filename"), QStringLiteral("random"),
                                        QStringLiteral("base64")};

// Why a value cannot be used, or nothing.
QString unusablePlaceholder(const QString &field, const QString &value, const QSet<QString> &known)
{
    // Only the names of top-level placeholders are checked here; arguments, with any placeholders
    // nested in them, are not parsed.
    for (const TemplatePart &part : parseTemplate(value)) {
        if (!part.placeholder)
            continue;
        // The interactive names get their own reason before the general unknown-name test; names
        // arrive trimmed and lower-cased from parseTemplate, so {Prompt} is caught too.
        if (part.text == u"select" || part.text == u"prompt" || part.text == u"inputbox")
            return QStringLiteral("%1 asks for a choice or an answer on each upload ({%2:…}), which a capture cannot wait for.")
                .arg(field, part.text);
        if (!known.contains(part.text))
            return QStringLiteral("%1 uses {%2}, which Glimra does not fill in.").arg(field, part.text);
    }
    // An empty string means the value is usable; callers test isEmpty.
    return {};
}

// The older $name:argument$ form as {name:argument}; $regex:n,g$ names the file's n-th expression.
QString modernSyntax(QString value, const QJsonArray &regexList)
{
    // Only these names are rewritten, so an unlisted $word$ and a lone $ stay as text. The
    // argument group excludes $, so an argument cannot hold one.
    static const QRegularExpression older(QStringLiteral(R"(\$(json|xml|regex|response|responseurl|header|filename|random|base64|select|prompt|input)(:[^$]*)?\$)"));
    QString result;
    qsizetype at = 0;
    for (const QRegularExpressionMatch &match : older.globalMatch(value)) {
        result += value.mid(at, match.capturedStart() - at);
        const QString name = match.captured(1);
        // captured(2) includes the leading colon; mid(1) drops it, and gives an empty argument
        // when there was none.
        QString argument = match.captured(2).mid(1);
        // Example: with RegexList ["a(b)"], $regex:1,1$ becomes {regex:a(b)|1} and $regex:1$
        // becomes {regex:a(b)|0}. An index outside 1..size leaves the argument as written, such as
        // "3,1".
        if (name == u"regex") {
            const QStringList numbers = argument.split(u',');
            const int index = numbers.value(0).toInt();
            if (index >= 1 && index <= regexList.size())
                argument = regexList.at(index - 1).toString() + u'|' + (numbers.size() > 1 ? numbers[1] : QStringLiteral("0"));
        }
        // The colon is written back only when the older form had one, so $response$ becomes
        // {response} and $json:$ becomes {json:}.
        result += u'{' + name + (match.capturedLength(2) ? u':' + argument : QString()) + u'}';
        at = match.capturedEnd();
    }
    // Text between and after the matches is copied unchanged.
    return result + value.mid(at);
}

// Reads a Parameters, Headers or Arguments object into name–value pairs. A missing or null key
// gives an empty list; any other non-object gives the refusal reason as the QString alternative.
std::variant<Configuration::Fields, QString> fieldsOf(const QJsonObject &file, const QString &key)
{
    Configuration::Fields fields;
    const QJsonValue value = file.value(key);
    if (value.isUndefined() || value.isNull())
        return fields;
    if (!value.isObject())
        return QStringLiteral("%1 is not a list of names and values.").arg(key);
    const QJsonObject object = value.toObject();
    for (auto it = object.begin(); it != object.end(); ++it) {
        // Numbers and booleans are kept as their text through toVariant, and null becomes an empty
        // text; only nested objects and arrays are refused. Pairs come in QJsonObject's key order,
        // not the file's.
        if (it->isObject() || it->isArray())
            return QStringLiteral("%1 \"%2\" is not a text.").arg(key, it.key());
        fields.append({it.key(), it->toVariant().toString()});
    }
    return fields;
}

// Writes the pairs back as a JSON object; a repeated name keeps only its last value.
QJsonObject objectOf(const Configuration::Fields &fields)
{
    QJsonObject object;
    for (const auto &[name, value] : fields)
        object.insert(name, value);
    return object;
}

} // namespace

// POST is returned for any value outside the enumeration too.
QString methodName(Configuration::Method method)
{
    switch (method) {
    case Configuration::Method::post: return QStringLiteral("POST");
    case Configuration::Method::put: return QStringLiteral("PUT");
    case Configuration::Method::patch: return QStringLiteral("PATCH");
    }
    return QStringLiteral("POST");
}

// A case-insensitive substring test: "X-Api-Key" and "Authorization" match, and so does any name
// that merely contains one of the words, such as "monkey".
bool carriesKey(const QString &fieldName)
{
    static const QRegularExpression keyLike(QStringLiteral("auth|key|token|secret|password|passwd|cookie|signature|session"),
                                            QRegularExpression::CaseInsensitiveOption);
    return keyLike.match(fieldName).hasMatch();
}

// Walks the text once, gathering literal characters and emitting one part for each balanced {…};
// an unclosed { turns the rest of the text into literal.
QList<TemplatePart> parseTemplate(const QString &text)
{
    QList<TemplatePart> parts;
    QString literal;
    // flush emits the pending literal as one part and empties it, so each run of literal text
    // between placeholders becomes a single part.
    const auto flush = [&] {
        if (!literal.isEmpty())
            parts.append({false, std::exchange(literal, QString()), {}, false});
    };
    for (qsizetype at = 0; at < text.size(); ++at) {
        const QChar c = text[at];
        if (c == u'\\' && at + 1 < text.size() && (text[at + 1] == u'{' || text[at + 1] == u'}' || text[at + 1] == u'\\')) {
            literal += text[++at];
            continue;
        }
        if (c != u'{') {
            literal += c;
            continue;
        }
        // The matching brace, past escaped ones and nested placeholders.
        int depth = 0;
        // The scan starts on the opening brace itself, so depth becomes 1 at once and returns to 0
        // only at its matching brace. Example: in "{json:{filename}}" the inner braces take depth
        // to 2 and back to 1, and the loop stops at the last brace.
        qsizetype end = at;
        for (; end < text.size(); ++end) {
            // A backslash skips the next character, so an escaped brace inside a placeholder does
            // not count, and it stays in the argument with its backslash.
            if (text[end] == u'\\') {
                ++end;
            } else if (text[end] == u'{') {
                ++depth;
            } else if (text[end] == u'}' && --depth == 0) {
                break;
            }
        }
        // No closing brace: the { and everything after it become literal, and parsing ends.
        if (end >= text.size()) {
            literal += text.mid(at);
            break;
        }
        flush();
        const QString inside = text.mid(at + 1, end - at - 1);
        const qsizetype colon = inside.indexOf(u':');
        // Splits at the first colon only, so "regex:a:b|1" gives the name regex and the argument
        // "a:b|1". The argument keeps its spaces and case, and hasArgument tells {json:} apart
        // from {json}.
        TemplatePart part{true, colon < 0 ? inside : inside.left(colon), colon < 0 ? QString() : inside.mid(colon + 1), colon >= 0};
        part.text = part.text.trimmed().toLower();
        parts.append(part);
        // The loop's ++at then steps past the closing brace.
        at = end;
    }
    flush();
    return parts;
}

std::variant<Configuration, SxcuRefusal> importSxcu(const QByteArray &file)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file, &error);
    if (error.error != QJsonParseError::NoError)
        return SxcuRefusal{QStringLiteral("The file is not a custom uploader: %1 at character %2.").arg(error.errorString()).arg(error.offset)};
    if (!document.isObject())
        return SxcuRefusal{QStringLiteral("The file is not a custom uploader: it holds no settings.")};
    const QJsonObject json = document.object();
    const QJsonArray regexList = json.value(QStringLiteral("RegexList")).toArray();
    // text() reads a top-level value as a string (numbers become their text, a missing key an
    // empty one) and rewrites the older syntax with this file's RegexList.
    const auto text = [&](const char *key) { return modernSyntax(json.value(QLatin1String(key)).toVariant().toString(), regexList); };

    // A missing DestinationType is accepted; otherwise the text must contain ImageUploader or
    // FileUploader somewhere, so "TextUploader, FileUploader" passes.
    const QString kinds = json.value(QStringLiteral("DestinationType")).toString();
    if (!kinds.isEmpty() && !kinds.contains(QLatin1String("ImageUploader")) && !kinds.contains(QLatin1String("FileUploader")))
        return SxcuRefusal{QStringLiteral("This uploader takes %1, not images or files.").arg(kinds)};

    Configuration configuration;
    configuration.name = json.value(QStringLiteral("Name")).toString().trimmed();
    // RequestMethod wins; RequestType is read only when RequestMethod is missing or empty, and
    // POST is used when both are. Case and surrounding spaces are ignored.
    QString method = json.value(QStringLiteral("RequestMethod")).toString();
    if (method.isEmpty())
        method = json.value(QStringLiteral("RequestType")).toString(QStringLiteral("POST"));
    method = method.trimmed().toUpper();
    if (method == u"POST")
        configuration.method = Configuration::Method::post;
    else if (method == u"PUT")
        configuration.method = Configuration::Method::put;
    else if (method == u"PATCH")
        configuration.method = Configuration::Method::patch;
    else
        return SxcuRefusal{QStringLiteral("The request method %1 sends no file; POST, PUT or PATCH do.").arg(method)};

    configuration.requestURL = text("RequestURL").trimmed();
    if (configuration.requestURL.isEmpty())
        return SxcuRefusal{QStringLiteral("The file names no address to upload to (RequestURL).")};
    if (!configuration.requestURL.startsWith(QLatin1String("https://"), Qt::CaseInsensitive)
        && !configuration.requestURL.startsWith(QLatin1String("http://"), Qt::CaseInsensitive))
        return SxcuRefusal{QStringLiteral("The address to upload to is not an http or https address: %1").arg(configuration.requestURL)};

    const QString body = json.value(QStringLiteral("Body")).toString();
    // Body names are compared exactly, case included; a missing Body means a multipart form.
    if (body.isEmpty() || body == u"MultipartFormData")
        configuration.body = Configuration::Body::multipartFormData;
    else if (body == u"Binary")
        configuration.body = Configuration::Body::binary;
    else
        return SxcuRefusal{QStringLiteral("The body is %1; Glimra sends the capture as a multipart form (MultipartFormData) or as the raw file (Binary).").arg(body)};
    // A multipart body must name its file field; for Binary the name is cleared so it does not
    // keep the struct's default "file".
    if (configuration.body == Configuration::Body::multipartFormData) {
        configuration.fileFormName = json.value(QStringLiteral("FileFormName")).toString().trimmed();
        if (configuration.fileFormName.isEmpty())
            return SxcuRefusal{QStringLiteral("The form has no field for the file (FileFormName).")};
    } else {
        configuration.fileFormName.clear();
    }

    // Each list is read and then rewritten to the brace syntax; the first one that is not an
    // object of plain values refuses the file.
    for (const auto &[key, fields] : {std::pair{QStringLiteral("Parameters"), &configuration.parameters},
                                      std::pair{QStringLiteral("Headers"), &configuration.headers},
                                      std::pair{QStringLiteral("Arguments"), &configuration.arguments}}) {
        auto read = fieldsOf(json, key);
        if (const QString *refused = std::get_if<QString>(&read))
            return SxcuRefusal{*refused};
        *fields = std::get<Configuration::Fields>(std::move(read));
        for (auto &[name, value] : *fields)
            value = modernSyntax(value, regexList);
    }
    // Arguments travel only in a multipart form, so a Binary body with any argument is refused.
    if (configuration.body == Configuration::Body::binary && !configuration.arguments.isEmpty())
        return SxcuRefusal{QStringLiteral("The raw file leaves no room for the form fields (Arguments); a multipart body has them.")};

    // These three are read from the answer; an empty text means the file gave none.
    configuration.url = text("URL").trimmed();
    configuration.deletionURL = text("DeletionURL").trimmed();
    configuration.errorMessage = text("ErrorMessage").trimmed();

    // What the request sends is filled in before it goes; what reads the answer, after.
    QList<std::pair<QString, QString>> request{{QStringLiteral("RequestURL"), configuration.requestURL}};
    // Each request value is labelled with its list and field name, such as Headers
    // "Authorization", so the refusal can say where the placeholder sits.
    for (const auto &[key, fields] : {std::pair{QStringLiteral("Parameters"), &configuration.parameters},
                                      std::pair{QStringLiteral("Headers"), &configuration.headers},
                                      std::pair{QStringLiteral("Arguments"), &configuration.arguments}})
        for (const auto &[name, value] : *fields)
            request.append({QStringLiteral("%1 \"%2\"").arg(key, name), value});
    // Request values are checked against the request set and answer values against the answer set,
    // so {json:…} in RequestURL is refused while the same in URL passes.
    for (const auto &[field, value] : request)
        if (const QString why = unusablePlaceholder(field, value, kRequestPlaceholders); !why.isEmpty())
            return SxcuRefusal{why};
    for (const auto &[field, value] : {std::pair{QStringLiteral("URL"), configuration.url},
                                       std::pair{QStringLiteral("DeletionURL"), configuration.deletionURL},
                                       std::pair{QStringLiteral("ErrorMessage"), configuration.errorMessage}})
        if (const QString why = unusablePlaceholder(field, value, kAnswerPlaceholders); !why.isEmpty())
            return SxcuRefusal{why};
    return configuration;
}

// Writes the keys importSxcu reads: DestinationType is always both kinds, the method goes under
// RequestMethod, and Arguments and FileFormName appear only for a multipart body. Empty lists and
// empty answer texts are left out, and the JSON is indented.
QByteArray exportSxcu(const Configuration &configuration)
{
    QJsonObject json{
        {QStringLiteral("Version"), QStringLiteral("14.0.0")},
        {QStringLiteral("Name"), configuration.name},
        {QStringLiteral("DestinationType"), QStringLiteral("ImageUploader, FileUploader")},
        {QStringLiteral("RequestMethod"), methodName(configuration.method)},
        {QStringLiteral("RequestURL"), configuration.requestURL},
        {QStringLiteral("Body"), configuration.body == Configuration::Body::binary ? QStringLiteral("Binary")
                                                                                  : QStringLiteral("MultipartFormData")},
    };
    if (!configuration.parameters.isEmpty())
        json.insert(QStringLiteral("Parameters"), objectOf(configuration.parameters));
    if (!configuration.headers.isEmpty())
        json.insert(QStringLiteral("Headers"), objectOf(configuration.headers));
    if (configuration.body == Configuration::Body::multipartFormData) {
        if (!configuration.arguments.isEmpty())
            json.insert(QStringLiteral("Arguments"), objectOf(configuration.arguments));
        json.insert(QStringLiteral("FileFormName"), configuration.fileFormName);
    }
    for (const auto &[key, value] : {std::pair{QStringLiteral("URL"), configuration.url},
                                     std::pair{QStringLiteral("DeletionURL"), configuration.deletionURL},
                                     std::pair{QStringLiteral("ErrorMessage"), configuration.errorMessage}})
        if (!value.isEmpty())
            json.insert(key, value);
    return QJsonDocument(json).toJson(QJsonDocument::Indented);
}

} // namespace glimra
