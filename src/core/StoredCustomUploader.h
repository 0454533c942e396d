#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <variant>

#include "core/CustomUploaderConfiguration.h"

namespace glimra {

// A custom upload service as the keyring keeps it: its description, where the values of the
// headers, query parameters and form fields that carry keys are left out, and those values in an
// item of their own. Neither ever goes to the settings file.
struct StoredCustomUploader
{
    QByteArray description;
    QByteArray secrets;
};

StoredCustomUploader storedCustomUploader(const CustomUploaderConfiguration &configuration);

// The service again, or why it cannot be used, in words for the user: a description that does not
// decode, or a key it names that the secrets do not hold (none at all when the item is missing).
std::variant<CustomUploaderConfiguration, QString> customUploaderFromStored(const QByteArray &description,
                                                                          const std::optional<QByteArray> &secrets);

} // namespace glimra
