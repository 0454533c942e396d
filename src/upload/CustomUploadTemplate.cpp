/*
 * Fills the placeholders of an uploader's templates. On the request side only {filename},
 * {random}, {input} and {base64} are replaced. On the answer side {response}, {json}, {regex} and
 * {header} also read from the status, headers and body. fill walks the parts from parseTemplate,
 * first filling the placeholders of ours inside an argument through fillNested. Anything it does
 * not handle stays as written. The first reading error stops the fill and is returned in place of
 * text. fillRequestText and readFromAnswer are the two entry points, differing only in whether an
 * answer is passed.
 */
#include "upload/CustomUploadTemplate.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <optional>

#include "core/CustomUploaderConfiguration.h"

namespace glimra {

namespace {

using Filled = std::variant<QString, CustomUploadAnswerError>;

// The answer's first line, short: what an error shows of a body that is not what was expected.
QString firstLine(const QByteArray &body)
{
    // Looks at the first 400 bytes only; a line over 120 characters is cut and ends with an
    // ellipsis.
    QString line = QString::fromUtf8(body.left(400)).trimmed().section(u'\n', 0, 0).trimmed();
    if (line.size() > 120)
        line = line.left(120) + QStringLiteral("…");
    return line.isEmpty() ? QStringLiteral("an empty body") : u'"' + line + u'"';
}

// "files[0].url", "$.data.link", "['a b'].url", "[0]": the steps of a path.
std::optional<QList<std::variant<QString, int>>> pathSteps(const QString &path)
{
    // E.g. "$.files[0]['a b']" gives "files", 0, "a b"; a bracket holding an integer is an index,
    // anything else a key with its matching quotes removed.
    QList<std::variant<QString, int>> steps;
    QString text = path.trimmed();
    if (text.startsWith(u'$'))
        text.remove(0, 1);
    qsizetype at = 0;
    while (at < text.size()) {
        if (text[at] == u'.') {
            ++at;
            continue;
        }
        if (text[at] == u'[') {
            const qsizetype close = text.indexOf(u']', at);
            // An unclosed bracket makes the whole path invalid.
            if (close < 0)
                return std::nullopt;
            QString inside = text.mid(at + 1, close - at - 1).trimmed();
            bool number = false;
            const int index = inside.toInt(&number);
            // A negative index such as [-1] is kept here and refused when the array is walked.
            if (number) {
                steps.append(index);
            } else {
                if (inside.size() >= 2 && (inside.front() == u'\'' || inside.front() == u'"') && inside.back() == inside.front())
                    inside = inside.mid(1, inside.size() - 2);
                steps.append(inside);
            }
            at = close + 1;
            continue;
        }
        qsizetype end = at;
        // A plain name runs up to the next dot or bracket, so "data.link" gives two steps.
        while (end < text.size() && text[end] != u'.' && text[end] != u'[')
            ++end;
        steps.append(text.mid(at, end - at));
        at = end;
    }
    return steps;
}

Filled readJson(const QString &path, const QByteArray &body)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError)
        return CustomUploadAnswerError{QStringLiteral("The answer is not JSON: %1.").arg(firstLine(body))};
    const auto steps = pathSteps(path);
    // "$" alone or an empty path gives no steps and counts as not a path.
    if (!steps || steps->isEmpty())
        return CustomUploadAnswerError{QStringLiteral("\"%1\" is not a JSON path.").arg(path)};
    // The walk starts at the document's top array or object.
    QJsonValue value = document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object());
    for (const auto &step : *steps) {
        if (const int *index = std::get_if<int>(&step)) {
            const QJsonArray array = value.toArray();
            // A step fails if the value is not an array or object of the right kind, or lacks the
            // index or key; the message names the path and the answer's first line.
            if (!value.isArray() || *index < 0 || *index >= array.size())
                return CustomUploadAnswerError{QStringLiteral("The answer has nothing at %1: %2.").arg(path, firstLine(body))};
            value = array.at(*index);
        } else {
            const QString &key = std::get<QString>(step);
            if (!value.isObject() || !value.toObject().contains(key))
                return CustomUploadAnswerError{QStringLiteral("The answer has nothing at %1: %2.").arg(path, firstLine(body))};
            value = value.toObject().value(key);
        }
    }
    if (value.isString())
        return value.toString();
    // Numbers and booleans become text, e.g. 42 gives "42" and true gives "true".
    if (value.isDouble() || value.isBool())
        return value.toVariant().toString();
    // An object, a list, null or a missing value is refused as a link.
    return CustomUploadAnswerError{QStringLiteral("%1 in the answer is %2, not a link.")
                                       .arg(path, value.isObject() ? QStringLiteral("an object") : value.isArray() ? QStringLiteral("a list")
                                                                                                                    : QStringLiteral("empty"))};
}

Filled readRegex(const QString &argument, const QByteArray &body)
{
    // pattern|group, where the group is a number or a name the pattern gives; else all a pattern.
    QString pattern = argument;
    QString group;
    // Splits at the last '|'. The tail becomes the group only if it is an integer or the name of a
    // (?<name>) group in the pattern; otherwise the whole text is the pattern, so an alternation
    // like "a|b" stays intact. E.g. "id=(\d+)|1" gives pattern "id=(\d+)" and group 1.
    const qsizetype bar = argument.lastIndexOf(u'|');
    if (bar >= 0) {
        const QString tail = argument.mid(bar + 1).trimmed();
        bool number = false;
        tail.toInt(&number);
        if (number || (!tail.isEmpty() && argument.left(bar).contains(QStringLiteral("(?<%1>").arg(tail)))) {
            pattern = argument.left(bar);
            group = tail;
        }
    }
    const QRegularExpression expression(pattern);
    if (!expression.isValid())
        return CustomUploadAnswerError{QStringLiteral("\"%1\" is not a regular expression: %2.").arg(pattern, expression.errorString())};
    const QRegularExpressionMatch match = expression.match(QString::fromUtf8(body));
    if (!match.hasMatch())
        return CustomUploadAnswerError{QStringLiteral("The answer does not match \"%1\": %2.").arg(pattern, firstLine(body))};
    bool number = false;
    const int index = group.toInt(&number);
    // An empty group takes the whole match; a group the pattern lacks gives a null string,
    // reported as an error.
    const QString found = group.isEmpty() ? match.captured(0) : number ? match.captured(index) : match.captured(group);
    if (found.isNull())
        return CustomUploadAnswerError{QStringLiteral("\"%1\" has no group %2.").arg(pattern, group)};
    return found;
}

Filled readHeader(const QString &name, const CustomUploadAnswer &answer)
{
    // Names compare without case and after trimming, and the first matching header wins; its value
    // is trimmed.
    for (const auto &[key, value] : answer.headers)
        if (QString::fromLatin1(key).compare(name.trimmed(), Qt::CaseInsensitive) == 0)
            return QString::fromUtf8(value).trimmed();
    return CustomUploadAnswerError{QStringLiteral("The answer has no %1 header.").arg(name.trimmed())};
}

Filled fill(const QString &text, const CustomUploadAnswer *answer, const QString &fileName, const RandomChoice &random);

Filled fillNested(const QString &text, const CustomUploadAnswer *answer, const QString &fileName, const RandomChoice &random)
{
    // Only the starts of our own placeholders are searched for, so a regular expression's {2}
    // inside an argument is never taken for one.
    static const QRegularExpression ours(QStringLiteral(R"(\{(filename|input|random|base64|response|json|regex|header)[:}])"));
    QString result;
    qsizetype at = 0;
    for (;;) {
        const QRegularExpressionMatch match = ours.match(text, at);
        if (!match.hasMatch())
            break;
        const qsizetype start = match.capturedStart();
        // A backslash before the brace escapes it: the text through the brace is copied as it is,
        // backslash included, and the search goes on after it.
        if (start > 0 && text[start - 1] == u'\\') {
            result += text.mid(at, start + 1 - at);
            at = start + 1;
            continue;
        }
        int depth = 0;
        qsizetype end = start;
        // Counts braces to find the matching close; a backslash skips the next character, so "\}"
        // does not close.
        for (; end < text.size(); ++end) {
            if (text[end] == u'\\')
                ++end;
            else if (text[end] == u'{')
                ++depth;
            else if (text[end] == u'}' && --depth == 0)
                break;
        }
        // With no matching close brace, the rest of the text is copied literally.
        if (end >= text.size())
            break;
        Filled value = fill(text.mid(start, end + 1 - start), answer, fileName, random);
        if (std::holds_alternative<CustomUploadAnswerError>(value))
            return value;
        result += text.mid(at, start - at) + std::get<QString>(value);
        at = end + 1;
    }
    return result + text.mid(at);
}

// Fills the text; answer is none on the request's side, where answer placeholders stay as written.
Filled fill(const QString &text, const CustomUploadAnswer *answer, const QString &fileName, const RandomChoice &random)
{
    QString result;
    for (const TemplatePart &part : parseTemplate(text)) {
        if (!part.placeholder) {
            result += part.text;
            continue;
        }
        // The placeholder rebuilt as written, used when it is kept unfilled.
        const QString written = u'{' + part.text + (part.hasArgument ? u':' + part.argument : QString()) + u'}';
        // What the placeholder holds is filled first ({json:{filename}}), placeholders of ours only:
        // the rest, a regular expression's \d{2} included, stays exactly as written.
        QString argument = part.argument;
        if (part.hasArgument && part.argument.contains(u'{')) {
            Filled inner = fillNested(part.argument, answer, fileName, random);
            if (std::holds_alternative<CustomUploadAnswerError>(inner))
                return inner;
            argument = std::get<QString>(inner);
        }
        Filled value;
        if (part.text == u"filename") {
            value = fileName;
        } else if (part.text == u"random" && part.hasArgument) {
            const QStringList choices = argument.split(u'|');
            // An injected chooser, when given, picks the choice instead of the global generator,
            // e.g. "a|b|c" picks among three.
            const int pick = random ? random(int(choices.size())) : int(QRandomGenerator::global()->bounded(int(choices.size())));
            value = choices.value(pick);
        } else if (part.text == u"input" && !part.hasArgument) {
            // The text a text uploader sends: a capture has none.
            value = QString();
        } else if (part.text == u"base64" && part.hasArgument) {
            // The argument's UTF-8 bytes, base64-encoded.
            value = QString::fromLatin1(argument.toUtf8().toBase64());
        } else if (answer && part.text == u"response") {
            value = QString::fromUtf8(answer->body).trimmed();
        } else if (answer && part.text == u"json" && part.hasArgument) {
            value = readJson(argument, answer->body);
        } else if (answer && part.text == u"regex" && part.hasArgument) {
            value = readRegex(argument, answer->body);
        } else if (answer && part.text == u"header" && part.hasArgument) {
            value = readHeader(argument, *answer);
        } else {
            // Not ours (a regular expression's {2,3} inside another placeholder), or not yet.
            value = written;
        }
        // The first error stops the fill and is returned instead of text.
        if (std::holds_alternative<CustomUploadAnswerError>(value))
            return value;
        result += std::get<QString>(value);
    }
    return result;
}

} // namespace

QString fillRequestText(const QString &text, const QString &fileName, const RandomChoice &random)
{
    // With no answer, no branch that reads the answer runs, so only a string can come back and
    // std::get always finds one.
    return std::get<QString>(fill(text, nullptr, fileName, random));
}

std::variant<QString, CustomUploadAnswerError> readFromAnswer(const QString &rule, const CustomUploadAnswer &answer,
                                                              const QString &fileName, const RandomChoice &random)
{
    // Passing the answer enables the reading placeholders, whose failures are returned as errors.
    return fill(rule, &answer, fileName, random);
}

} // namespace glimra
