#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace glimra {

// Where the hosted endpoint's address and API key come from. Read at every use, never cached.
class GlimraUploadConfiguration
{
public:
    // Glimra.info beside the program, else in ../share/glimra.
    static QString defaultInfoFilePath();

    explicit GlimraUploadConfiguration(QString infoFilePath = defaultInfoFilePath());

    // GLIMRA_UPLOAD_API_KEY, else the information file's GlimraUploadAPIKey; trimmed, none when blank.
    std::optional<QString> resolveAPIKey() const;
    // GLIMRA_UPLOAD_URL, else the information file's GlimraUploadURL. Throws invalidConfiguration
    // "Missing GlimraUploadURL in Glimra.info" or "GlimraUploadURL is invalid".
    QUrl resolveEndpointURL() const;
    // Whether an endpoint of its own is named: a key or an address in the environment or the
    // information file. A build naming none uploads to this computer's own server.
    bool namesEndpoint() const;

private:
    std::optional<QString> infoValue(const QString &key) const;

    QString m_infoFilePath;
};

} // namespace glimra
