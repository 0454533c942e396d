#include "Hashes.h"

#include <QByteArrayView>
#include <QCryptographicHash>
#include <QMessageAuthenticationCode>

// The program signs with Qt's hashes: OpenSSL, loaded for this alone, would hold over a quarter of a
// megabyte all day in a program that waits in the background.
namespace glimra::server::hashes {

namespace {

std::string bytes(const QByteArray &value)
{
    return std::string(value.constData(), size_t(value.size()));
}

QByteArrayView view(std::string_view text)
{
    return QByteArrayView(text.data(), qsizetype(text.size()));
}

} // namespace

std::string sha256(std::string_view data)
{
    return bytes(QCryptographicHash::hash(view(data), QCryptographicHash::Sha256));
}

std::string hmacSha256(std::string_view key, std::string_view data)
{
    return bytes(QMessageAuthenticationCode::hash(view(data).toByteArray(), view(key).toByteArray(),
                                                  QCryptographicHash::Sha256));
}

} // namespace glimra::server::hashes
