#pragma once

#include <QString>

#include <exception>

#include "core/SFTPTargetConfiguration.h"

// Rules shared by every form that edits an SFTP destination (onboarding and settings).

namespace glimra {

// The SFTP fields of a form as typed.
struct SFTPFormFields
{
    QString host;
    QString port;
    QString username;
    QString password;
    QString remotePath;

    // Host, user name and remote folder not blank; a password that is not empty (never trimmed).
    bool isComplete() const;
    // Trimmed host, user name and remote folder, the port as read, ready to test or save.
    SFTPTargetConfiguration target() const;
};

// The trimmed text as a signed decimal integer; 22 when empty or not such a number. No range
// check: the uploader reports a port it cannot use.
qint64 parsedPort(const QString &text);

namespace SFTPFormMessages {
inline const QString requiredFields = QStringLiteral("Host, username, password, and remote folder are required.");
inline const QString connectionSuccessful = QStringLiteral("Connection successful.");
// What a failed connection test shows: the AppError's user message, else the error's text.
QString testFailure(const std::exception &error);
} // namespace SFTPFormMessages

} // namespace glimra
