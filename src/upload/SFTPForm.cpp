/*
 * Backs the SFTP forms: checks that the typed fields are complete, turns them into a trimmed
 * destination with a parsed port, and picks the text a failed connection test shows.
 */
#include "upload/SFTPForm.h"

#include <QRegularExpression>

#include "core/AppError.h"

namespace glimra {

bool SFTPFormFields::isComplete() const
{
    return !host.trimmed().isEmpty() && !username.trimmed().isEmpty() && !remotePath.trimmed().isEmpty()
        && !password.isEmpty();
}

SFTPTargetConfiguration SFTPFormFields::target() const
{
    return SFTPTargetConfiguration{host.trimmed(), parsedPort(port), username.trimmed(), remotePath.trimmed()};
}

qint64 parsedPort(const QString &text)
{
    // ASCII digits only: QString's own parser also takes other scripts' digits.
    static const QRegularExpression number(QStringLiteral("\\A[+-]?[0-9]+\\z"));
    const QString trimmed = text.trimmed();
    // Example: " +2222 " gives 2222, while "", "22a" or "2 2" give 22, the usual SSH port. Digits
    // past qint64's range pass the pattern but make toLongLong fail, so they also give 22.
    if (!number.match(trimmed).hasMatch())
        return 22;
    bool ok = false;
    const qint64 value = trimmed.toLongLong(&ok);
    return ok ? value : 22;
}

QString SFTPFormMessages::testFailure(const std::exception &error)
{
    // An AppError carries its own wording for users; any other exception falls back to its raw
    // what() text.
    if (const auto *appError = dynamic_cast<const AppError *>(&error))
        return appError->userMessage();
    return QString::fromUtf8(error.what());
}

} // namespace glimra
