/*
 * Reads the upload endpoint's address and API key, from environment variables first and then from
 * key=value lines in the information file. Each lookup opens and scans the file again, so an edit
 * to the file takes effect at the next call.
 */
#include "capture/GlimraUploadConfiguration.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include "core/AppError.h"
#include "core/PlatformWords.h"

namespace glimra {

QString GlimraUploadConfiguration::defaultInfoFilePath()
{
    const QString dir = QCoreApplication::applicationDirPath();
    const QString beside = dir + u'/' + words::infoFileName();
    // If there is no file beside the program, a path relative to the program's folder is returned
    // whether or not it exists; a missing file just yields no values.
    if (QFileInfo::exists(beside))
        return beside;
    return dir + QStringLiteral("/../share/glimra/") + words::infoFileName();
}

GlimraUploadConfiguration::GlimraUploadConfiguration(QString infoFilePath) : m_infoFilePath(std::move(infoFilePath)) {}

std::optional<QString> GlimraUploadConfiguration::infoValue(const QString &key) const
{
    QFile file(m_infoFilePath);
    // A file that is missing or cannot be read counts as having no value.
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine());
        const qsizetype equals = line.indexOf(u'=');
        // equals > 0 skips lines that start with '=', and the first matching line wins. For
        // example, "GlimraUploadURL = value" gives "value"; anything after the first '=' is kept,
        // including further '=' signs.
        if (equals > 0 && line.left(equals).trimmed() == key)
            return line.mid(equals + 1).trimmed();
    }
    return std::nullopt;
}

std::optional<QString> GlimraUploadConfiguration::resolveAPIKey() const
{
    const QString fromEnvironment = qEnvironmentVariable("GLIMRA_UPLOAD_API_KEY").trimmed();
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    // A blank environment variable falls through to the file, and a blank value in the file means
    // there is no key.
    const QString shipped = infoValue(QStringLiteral("GlimraUploadAPIKey")).value_or(QString()).trimmed();
    if (shipped.isEmpty())
        return std::nullopt;
    return shipped;
}

bool GlimraUploadConfiguration::namesEndpoint() const
{
    const auto named = [this](const char *variable, const QString &key) {
        return !qEnvironmentVariable(variable).trimmed().isEmpty()
               || !infoValue(key).value_or(QString()).trimmed().isEmpty();
    };
    // This only checks that some value is non-blank, so an address that resolveEndpointURL would
    // reject still counts as named.
    return named("GLIMRA_UPLOAD_API_KEY", QStringLiteral("GlimraUploadAPIKey"))
           || named("GLIMRA_UPLOAD_URL", QStringLiteral("GlimraUploadURL"));
}

QUrl GlimraUploadConfiguration::resolveEndpointURL() const
{
    // The address can be given at run time like the key: how `glimra.sh run` hands over the
    // upload server it starts for a build without an endpoint of its own.
    const QString fromEnvironment = qEnvironmentVariable("GLIMRA_UPLOAD_URL");
    // The environment value is kept untrimmed here; both sources are trimmed once below.
    const std::optional<QString> text = fromEnvironment.trimmed().isEmpty()
                                            ? infoValue(QStringLiteral("GlimraUploadURL"))
                                            : std::optional<QString>(fromEnvironment);
    // Only a value absent from both sources is reported as missing; a blank value in the file
    // fails below as invalid.
    if (!text)
        throw AppError::invalidConfiguration(QStringLiteral("Missing GlimraUploadURL in ") + words::infoFileName());
    const QString trimmed = text->trimmed();
    const QUrl url(trimmed, QUrl::StrictMode);
    // isRelative rejects text without a scheme, such as "example.com/upload".
    if (trimmed.isEmpty() || !url.isValid() || url.isRelative())
        throw AppError::invalidConfiguration(QStringLiteral("GlimraUploadURL is invalid"));
    return url;
}

} // namespace glimra
