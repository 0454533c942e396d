#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <variant>

namespace glimra {

// Any HTTP service that takes an upload: how the request is made and how the link is read from
// the answer. Text values may hold the placeholders {filename}, {random:a|b} and {base64:text};
// the link, the deletion link and the error message read the answer through {response},
// {json:path}, {regex:pattern|group} and {header:name}.
struct CustomUploaderConfiguration
{
    enum class Method { post, put, patch };
    // The capture as a multipart form with the file under fileFormName, or as the raw body.
    enum class Body { multipartFormData, binary };
    using Fields = QList<QPair<QString, QString>>;

    QString name;
    Method method = Method::post;
    QString requestURL;
    Fields parameters; // added to the URL's query
    Fields headers;
    Body body = Body::multipartFormData;
    QString fileFormName = QStringLiteral("file");
    Fields arguments; // further form fields of a multipart body
    QString url;
    QString deletionURL;
    QString errorMessage;

    friend bool operator==(const CustomUploaderConfiguration &, const CustomUploaderConfiguration &) = default;
};

QString methodName(CustomUploaderConfiguration::Method method);

// A text with placeholders, cut into its literal pieces and its placeholders. A backslash before
// a brace or a backslash keeps it literal ("\{"); a placeholder may hold others
// ({json:{filename}}), which the reader fills in first.
struct TemplatePart
{
    bool placeholder = false;
    QString text;     // the literal text, or the placeholder's name ("json")
    QString argument; // after the first ':' ("files[0].url"), unexpanded
    bool hasArgument = false;
};
QList<TemplatePart> parseTemplate(const QString &text);

// Whether a header or form field by this name carries a key, so that its value belongs in the
// Secret Service and not in the settings file.
bool carriesKey(const QString &fieldName);

// A custom-uploader file (.sxcu, JSON) read for review before saving, or why it is refused: a
// body other than a multipart form or the raw file, an uploader for text or links only, values
// that ask the user something on each upload ({select:…}, {prompt:…}), placeholders this program
// does not know, a request that is not http(s). The older $json:path$ syntax is read as {json:path}.
struct SxcuRefusal
{
    QString reason;
};
std::variant<CustomUploaderConfiguration, SxcuRefusal> importSxcu(const QByteArray &file);
// The same file format, readable by the services' own documentation and by importSxcu.
QByteArray exportSxcu(const CustomUploaderConfiguration &configuration);

} // namespace glimra
