#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <functional>
#include <variant>

namespace glimra {

// A custom service's answer, as far as its link is read from it.
struct CustomUploadAnswer
{
    int status = 0;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
};

// Why a value could not be read from the answer, in words for the user.
struct CustomUploadAnswerError
{
    QString reason;
};

// Picks one of n choices for {random:a|b|c}.
using RandomChoice = std::function<int(int n)>;

// A value of the request with its placeholders filled in: {filename}, {random:a|b}, {base64:text}
// (the UTF-8 text in Base64), {input} (a text uploader's text: empty for a capture). Unknown placeholders stay as they are written.
QString fillRequestText(const QString &text, const QString &fileName, const RandomChoice &random = {});

// The link (or deletion link, or error message) read from the answer: {response} (the body,
// trimmed), {json:files[0].url}, {regex:pattern|group}, {header:name}, with the request's
// placeholders and literal text around them. A placeholder that finds nothing is an error that
// says what was looked for and what the answer holds instead.
std::variant<QString, CustomUploadAnswerError> readFromAnswer(const QString &rule, const CustomUploadAnswer &answer,
                                                              const QString &fileName, const RandomChoice &random = {});

} // namespace glimra
