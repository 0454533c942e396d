#pragma once

#include <QString>

#include <optional>
#include <variant>

#include "core/CustomUploaderConfiguration.h"

namespace glimra {

// How a link is read from the service's answer, as the form offers it.
enum class LinkSource { none, wholeBody, jsonPath, regex, header, pattern };

// The custom service's fields as typed: headers one "Name: value" a line, form fields and query
// parameters one "name=value" a line; the link and the deletion link each by a source and its
// value (a JSON path, "pattern|group", a header's name, or a whole pattern with placeholders).
struct CustomHTTPFormFields
{
    QString name;
    CustomUploaderConfiguration::Method method = CustomUploaderConfiguration::Method::post;
    QString requestURL;
    QString parameters;
    QString headers;
    bool multipart = true;
    QString fileFormName = QStringLiteral("file");
    QString arguments;
    LinkSource linkSource = LinkSource::wholeBody;
    QString linkValue;
    LinkSource deletionSource = LinkSource::none;
    QString deletionValue;
    // Kept from an imported file; the form does not show it.
    QString errorMessage;

    // An address typed, and a file field for a multipart body.
    bool isComplete() const;
    // The service to test and save, or why the fields do not make one (in words for the form).
    std::variant<CustomUploaderConfiguration, QString> configuration() const;
    static CustomHTTPFormFields of(const CustomUploaderConfiguration &configuration);

    friend bool operator==(const CustomHTTPFormFields &, const CustomHTTPFormFields &) = default;
};

// The rule the uploader reads ("{json:files[0].url}") for a source and its value, and back.
QString answerRule(LinkSource source, const QString &value);
std::pair<LinkSource, QString> answerSource(const QString &rule, LinkSource whenEmpty);

namespace CustomHTTPFormMessages {
inline const QString requiredFields = QStringLiteral("The upload URL and, for a multipart body, the file field are required.");
} // namespace CustomHTTPFormMessages

} // namespace glimra
