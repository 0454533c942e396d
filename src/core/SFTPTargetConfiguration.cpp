/*
 * Saves an SFTP target as JSON built by hand in a fixed member order, and reads it back through
 * Qt's parser. fromJson needs host, username and remotePath as strings and port as a whole number
 * inside qint64's range. It ignores other members, and any other input gives none.
 */
#include "core/SFTPTargetConfiguration.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <cstdio>

namespace glimra {

namespace {

// A JSON string literal with quotes; "/" is written as "\/".
QByteArray jsonStringLiteral(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    QByteArray out;
    out.reserve(utf8.size() + 2);
    out += '"';
    // Escaping works on UTF-8 bytes. Bytes from 0x80 up are copied unchanged, because the unsigned
    // cast keeps them out of the control branch.
    for (const char c : utf8) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '/': out += "\\/"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char escaped[7];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(c));
                out += escaped;
            } else {
                out += c;
            }
        }
    }
    out += '"';
    return out;
}

} // namespace

QByteArray SFTPTargetConfiguration::toJson() const
{
    // For host "h", port 22, user "u" and the default folder, this gives
    // {"host":"h","port":22,"username":"u","remotePath":"\/uploads"}.
    return "{\"host\":" + jsonStringLiteral(host) + ",\"port\":" + QByteArray::number(port)
           + ",\"username\":" + jsonStringLiteral(username)
           + ",\"remotePath\":" + jsonStringLiteral(remotePath) + '}';
}

std::optional<SFTPTargetConfiguration> SFTPTargetConfiguration::fromJson(const QByteArray &json)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();

    const QJsonValue host = object.value(QLatin1String("host"));
    const QJsonValue port = object.value(QLatin1String("port"));
    const QJsonValue username = object.value(QLatin1String("username"));
    const QJsonValue remotePath = object.value(QLatin1String("remotePath"));
    if (!host.isString() || !username.isString() || !remotePath.isString() || !port.isDouble())
        return std::nullopt;

    // JSON numbers arrive as doubles; only whole numbers within 64 bits are ports.
    const double number = port.toDouble();
    // The lower bound -2^63 is included and the upper bound 2^63 excluded, exactly qint64's range,
    // so the cast below is defined; 22.5 is refused.
    if (!std::isfinite(number) || std::trunc(number) != number || number < -9.2233720368547758e18
        || number >= 9.2233720368547758e18)
        return std::nullopt;

    return SFTPTargetConfiguration{host.toString(), static_cast<qint64>(number),
                                   username.toString(), remotePath.toString()};
}

} // namespace glimra
