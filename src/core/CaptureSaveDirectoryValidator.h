#pragma once

#include <QString>
#include <QUrl>

#include <optional>
#include <stdexcept>

namespace glimra {

// A folder the forms cannot accept; the message is shown under the folder field.
class ValidationFailure : public std::exception
{
public:
    explicit ValidationFailure(QString message) : m_message(std::move(message)), m_what(m_message.toStdString()) {}
    const QString &message() const { return m_message; }
    const char *what() const noexcept override { return m_what.c_str(); }

private:
    QString m_message;
    std::string m_what;
};

namespace CaptureSaveDirectoryValidator {

// The trimmed text begins with "~" or "/": the only folder texts the forms accept.
bool hasFolderPrefix(const QString &text);
// Trimmed and with a leading "~" or "~user" expanded; none for blank text.
std::optional<QUrl> resolveFolderURL(const QString &text);
// An existing (or newly created) writable folder. Throws ValidationFailure.
QUrl validateTypedPath(const QString &text);
// What leaving the folder field reports, creating nothing: none for blank text, for a path where
// nothing exists yet (saving creates it) and for a writable folder.
std::optional<QString> checkTypedPath(const QString &text);
// Throws ValidationFailure.
QUrl validateChosenFolder(const QUrl &url);
// The path with the home folder shown as "~".
QString displayPath(const QUrl &url);

} // namespace CaptureSaveDirectoryValidator

} // namespace glimra
