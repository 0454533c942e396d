/*
 * Converts between the custom HTTP form's typed text and a CustomUploaderConfiguration, in both
 * directions. configuration() checks the fields in a fixed order and returns, as a sentence for
 * the form, the first problem it finds. of() fills the fields back from a stored or imported
 * configuration. The multi-line boxes go through linesOf on the way in and textOf on the way out,
 * and the link rules go through answerRule and answerSource, so reading a configuration and
 * writing it again keeps the same lists and rules.
 */
#include "ui/forms/CustomHTTPFormFields.h"

#include <QStringList>
#include <QUrl>

#include <tuple>

namespace glimra {

namespace {

using Configuration = CustomUploaderConfiguration;

// Lines of "name<separator>value"; the line that has no separator, or no name, is the error.
std::variant<Configuration::Fields, QString> linesOf(const QString &text, QChar separator, const QString &what)
{
    // Blank lines are skipped. Every other line needs a non-empty name before the first separator,
    // and the value is everything after that separator, so with '=' the line "a=b=c" gives name
    // "a" and value "b=c". A line with no separator gives index -1 and an empty name, so it fails
    // the same way. Duplicate names are kept in order. The first bad line stops the read and is
    // quoted in the message, cut to 60 characters.
    Configuration::Fields fields;
    for (const QString &line : text.split(u'\n')) {
        if (line.trimmed().isEmpty())
            continue;
        const qsizetype at = line.indexOf(separator);
        const QString name = at < 0 ? QString() : line.left(at).trimmed();
        if (name.isEmpty())
            return QStringLiteral("Each %1 is a line of name%2value: \"%3\" is not.").arg(what, QString(separator), line.trimmed().left(60));
        fields.append({name, line.mid(at + 1).trimmed()});
    }
    return fields;
}

// Writes one line per pair. Headers use ": " and the others use "=". Because linesOf trims around
// the separator, "Accept: image/png" reads back as the same pair.
QString textOf(const Configuration::Fields &fields, const QString &separator)
{
    QStringList lines;
    for (const auto &[name, value] : fields)
        lines.append(name + separator + value);
    return lines.join(u'\n');
}

} // namespace

// The value is trimmed first, so jsonPath with " files[0].url " gives "{json:files[0].url}". For
// pattern, the trimmed value is the rule itself, and none gives an empty rule.
QString answerRule(LinkSource source, const QString &value)
{
    const QString text = value.trimmed();
    switch (source) {
    case LinkSource::none: return {};
    case LinkSource::wholeBody: return QStringLiteral("{response}");
    case LinkSource::jsonPath: return QStringLiteral("{json:%1}").arg(text);
    case LinkSource::regex: return QStringLiteral("{regex:%1}").arg(text);
    case LinkSource::header: return QStringLiteral("{header:%1}").arg(text);
    case LinkSource::pattern: return text;
    }
    return {};
}

// An empty rule gives whenEmpty with no value. Otherwise only a rule that is one placeholder can
// become a simple source, and only if answerRule rebuilds that exact text. Any other rule comes
// back as pattern with the trimmed rule as its value, so opening and saving the form leaves it
// unchanged.
std::pair<LinkSource, QString> answerSource(const QString &rule, LinkSource whenEmpty)
{
    if (rule.trimmed().isEmpty())
        return {whenEmpty, {}};
    const QList<TemplatePart> parts = parseTemplate(rule.trimmed());
    if (parts.size() == 1 && parts.first().placeholder) {
        const TemplatePart &part = parts.first();
        if (part.text == u"response" && !part.hasArgument)
            return {LinkSource::wholeBody, {}};
        const std::pair<LinkSource, QString> simple = part.text == u"json"     ? std::pair{LinkSource::jsonPath, part.argument}
                                                      : part.text == u"regex"  ? std::pair{LinkSource::regex, part.argument}
                                                      : part.text == u"header" ? std::pair{LinkSource::header, part.argument}
                                                                               : std::pair{LinkSource::pattern, QString()};
        // Only when the form gives the same rule back; anything else stays a whole pattern.
        if (simple.first != LinkSource::pattern && answerRule(simple.first, simple.second) == rule.trimmed())
            return simple;
    }
    return {LinkSource::pattern, rule.trimmed()};
}

bool CustomHTTPFormFields::isComplete() const
{
    // Whitespace-only text counts as empty, and a raw body needs no file field.
    return !requestURL.trimmed().isEmpty() && (!multipart || !fileFormName.trimmed().isEmpty());
}

std::variant<Configuration, QString> CustomHTTPFormFields::configuration() const
{
    if (!isComplete())
        return CustomHTTPFormMessages::requiredFields;
    Configuration configuration;
    configuration.name = name.trimmed();
    configuration.method = method;
    configuration.requestURL = requestURL.trimmed();
    const QUrl address(configuration.requestURL);
    if (!address.isValid() || address.host().isEmpty() || (address.scheme() != u"https" && address.scheme() != u"http"))
        return QStringLiteral("The upload URL must be an http or https address, such as https://example.com/upload.");
    // Each entry pairs a text member with its separator, its name in messages and the
    // configuration list it fills, through pointers to members. The three lists then share one
    // read and one error path.
    for (const auto &[text, separator, what, field] :
         {std::tuple{&CustomHTTPFormFields::parameters, u'=', QStringLiteral("query parameter"), &Configuration::parameters},
          std::tuple{&CustomHTTPFormFields::headers, u':', QStringLiteral("header"), &Configuration::headers},
          std::tuple{&CustomHTTPFormFields::arguments, u'=', QStringLiteral("form field"), &Configuration::arguments}}) {
        auto read = linesOf(this->*text, QChar(separator), what);
        if (const QString *why = std::get_if<QString>(&read))
            return *why;
        configuration.*field = std::get<Configuration::Fields>(std::move(read));
    }
    configuration.body = multipart ? Configuration::Body::multipartFormData : Configuration::Body::binary;
    configuration.fileFormName = multipart ? fileFormName.trimmed() : QString();
    if (!multipart && !configuration.arguments.isEmpty())
        return QStringLiteral("The raw file leaves no room for form fields; choose a multipart body or remove them.");
    for (const auto &[source, value, what] : {std::tuple{linkSource, linkValue, QStringLiteral("link")},
                                              std::tuple{deletionSource, deletionValue, QStringLiteral("deletion link")}}) {
        // None and whole body need no value, while every other source needs one. The link is
        // checked again below, because none passes this loop but the link may not be none.
        if (source != LinkSource::none && source != LinkSource::wholeBody && value.trimmed().isEmpty())
            return QStringLiteral("Say where the %1 is in the answer.").arg(what);
    }
    if (linkSource == LinkSource::none)
        return QStringLiteral("Say where the link is in the answer.");
    configuration.url = answerRule(linkSource, linkValue);
    configuration.deletionURL = answerRule(deletionSource, deletionValue);
    configuration.errorMessage = errorMessage;
    return configuration;
}

CustomHTTPFormFields CustomHTTPFormFields::of(const Configuration &configuration)
{
    CustomHTTPFormFields fields;
    fields.name = configuration.name;
    fields.method = configuration.method;
    fields.requestURL = configuration.requestURL;
    fields.parameters = textOf(configuration.parameters, QStringLiteral("="));
    fields.headers = textOf(configuration.headers, QStringLiteral(": "));
    fields.multipart = configuration.body == Configuration::Body::multipartFormData;
    // A raw body keeps "file" as the field name, so switching the form to multipart starts from a
    // usable default.
    fields.fileFormName = fields.multipart ? configuration.fileFormName : QStringLiteral("file");
    fields.arguments = textOf(configuration.arguments, QStringLiteral("="));
    // An empty link rule opens as whole body, and an empty deletion rule opens as none.
    std::tie(fields.linkSource, fields.linkValue) = answerSource(configuration.url, LinkSource::wholeBody);
    std::tie(fields.deletionSource, fields.deletionValue) = answerSource(configuration.deletionURL, LinkSource::none);
    fields.errorMessage = configuration.errorMessage;
    return fields;
}

} // namespace glimra
