/*
 * Turns a custom upload service's configuration into the two JSON documents the keyring keeps, and
 * rebuilds the configuration from them. storedCustomUploader writes the plain members and each
 * field list into the description, where a field whose name carriesKey accepts gets only a secret
 * mark, and writes those fields' name and value pairs, list by list and in order, into the
 * secrets. customUploaderFromStored reads both back and matches each secret mark to the next pair
 * of its list, so the two documents must come from the same call. Each failure yields a sentence
 * for the user instead of a configuration.
 */
#include "core/StoredCustomUploader.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <array>

namespace glimra {

namespace {

using Configuration = CustomUploaderConfiguration;

// One field list of the configuration: its member name in both documents, the words used for it in
// messages to the user, and where it lives in the configuration.
struct FieldList
{
    const char *key;
    const char *words; // how the user knows the list
    Configuration::Fields Configuration::*member;
};

// The three lists, walked in the same order when storing and when reading.
constexpr std::array<FieldList, 3> kLists{{
    {"parameters", "query parameter", &Configuration::parameters},
    {"headers", "header", &Configuration::headers},
    {"arguments", "form field", &Configuration::arguments},
}};

// Wraps a short reason in the message that sends the user back to Settings.
QString unreadable(const QString &why)
{
    return QStringLiteral("The custom upload service's settings cannot be read (%1); choose it again in Settings.").arg(why);
}

// Finds the method whose methodName equals the stored text; any other text, including a missing
// member, gives none.
std::optional<Configuration::Method> methodOf(const QString &name)
{
    for (const auto method : {Configuration::Method::post, Configuration::Method::put, Configuration::Method::patch})
        if (methodName(method) == name)
            return method;
    return std::nullopt;
}

} // namespace

StoredCustomUploader storedCustomUploader(const Configuration &configuration)
{
    QJsonObject description{
        {QStringLiteral("name"), configuration.name},
        {QStringLiteral("method"), methodName(configuration.method)},
        {QStringLiteral("requestURL"), configuration.requestURL},
        {QStringLiteral("body"), configuration.body == Configuration::Body::binary ? QStringLiteral("binary")
                                                                                 : QStringLiteral("multipart")},
        {QStringLiteral("fileFormName"), configuration.fileFormName},
        {QStringLiteral("url"), configuration.url},
        {QStringLiteral("deletionURL"), configuration.deletionURL},
        {QStringLiteral("errorMessage"), configuration.errorMessage},
    };
    // Keyed by the same list names as the description, each holding an array of [name, value]
    // pairs.
    QJsonObject secrets;
    for (const FieldList &list : kLists) {
        QJsonArray fields;
        QJsonArray keys;
        // For a headers list holding ("A", "k") where carriesKey accepts "A", plus ("B", "x")
        // where it does not, the description gets
        // [{"name":"A","secret":true},{"name":"B","value":"x"}] and the secrets get "headers":
        // [["A","k"]].
        for (const auto &[name, value] : configuration.*list.member) {
            if (carriesKey(name)) {
                fields.append(QJsonObject{{QStringLiteral("name"), name}, {QStringLiteral("secret"), true}});
                keys.append(QJsonArray{name, value});
            } else {
                fields.append(QJsonObject{{QStringLiteral("name"), name}, {QStringLiteral("value"), value}});
            }
        }
        description.insert(QLatin1String(list.key), fields);
        // Every list gets a member in the secrets, empty when none of its fields carries a key.
        secrets.insert(QLatin1String(list.key), keys);
    }
    return {QJsonDocument(description).toJson(QJsonDocument::Compact), QJsonDocument(secrets).toJson(QJsonDocument::Compact)};
}

std::variant<Configuration, QString> customUploaderFromStored(const QByteArray &description,
                                                              const std::optional<QByteArray> &secrets)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(description, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return unreadable(QStringLiteral("not a description of a service"));
    const QJsonObject json = document.object();

    Configuration configuration;
    // Each of these members must be a JSON string; an absent or non-string one stops the reading.
    for (auto [name, member] : {std::pair{"name", &Configuration::name}, std::pair{"requestURL", &Configuration::requestURL},
                                std::pair{"fileFormName", &Configuration::fileFormName}, std::pair{"url", &Configuration::url},
                                std::pair{"deletionURL", &Configuration::deletionURL},
                                std::pair{"errorMessage", &Configuration::errorMessage}}) {
        const QJsonValue value = json.value(QLatin1String(name));
        if (!value.isString())
            return unreadable(QStringLiteral("%1 is missing").arg(QLatin1String(name)));
        configuration.*member = value.toString();
    }
    const std::optional<Configuration::Method> method = methodOf(json.value(QLatin1String("method")).toString());
    if (!method)
        return unreadable(QStringLiteral("unknown method"));
    configuration.method = *method;
    // A missing or non-string body reads as empty text and so counts as unknown.
    const QString body = json.value(QLatin1String("body")).toString();
    if (body == u"multipart")
        configuration.body = Configuration::Body::multipartFormData;
    else if (body == u"binary")
        configuration.body = Configuration::Body::binary;
    else
        return unreadable(QStringLiteral("unknown body"));

    QJsonObject keys;
    // With no secrets item, keys stays an empty object: every list then has no pairs, and the
    // first secret mark ends in the not-in-the-keyring message.
    if (secrets) {
        const QJsonDocument secretDocument = QJsonDocument::fromJson(*secrets, &error);
        if (error.error != QJsonParseError::NoError || !secretDocument.isObject())
            return unreadable(QStringLiteral("its keys do not decode"));
        keys = secretDocument.object();
    }
    for (const FieldList &list : kLists) {
        const QJsonValue fields = json.value(QLatin1String(list.key));
        if (!fields.isArray())
            return unreadable(QStringLiteral("%1 is missing").arg(QLatin1String(list.key)));
        const QJsonArray listKeys = keys.value(QLatin1String(list.key)).toArray();
        // Index of the next unused pair in this list's secrets; it advances only on secret fields.
        qsizetype nextKey = 0;
        for (const QJsonValue &field : fields.toArray()) {
            const QJsonObject object = field.toObject();
            const QJsonValue name = object.value(QLatin1String("name"));
            if (!name.isString())
                return unreadable(QStringLiteral("a %1 has no name").arg(QLatin1String(list.words)));
            // An absent or non-boolean secret member reads as false, so the field is taken as a
            // plain one and must hold a value.
            if (object.value(QLatin1String("secret")).toBool()) {
                // Kept in order, each under its own name: a key never lands on another field.
                const QJsonArray pair = listKeys.at(nextKey++).toArray();
                // A pair past the end of the array comes back as an undefined value whose array is
                // empty, so it fails the size test. Names shown to the user are cut to 60
                // characters.
                if (pair.size() != 2 || pair.at(0).toString() != name.toString() || !pair.at(1).isString())
                    return QStringLiteral("The key of the custom upload service's %1 \"%2\" is not in the keyring; "
                                          "enter it again in Settings.")
                        .arg(QLatin1String(list.words), name.toString().left(60));
                (configuration.*list.member).append({name.toString(), pair.at(1).toString()});
                continue;
            }
            const QJsonValue value = object.value(QLatin1String("value"));
            if (!value.isString())
                return unreadable(QStringLiteral("the %1 \"%2\" has no value").arg(QLatin1String(list.words), name.toString().left(60)));
            (configuration.*list.member).append({name.toString(), value.toString()});
        }
    }
    return configuration;
}

} // namespace glimra
