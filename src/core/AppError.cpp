/*
 * Gives every AppError case a title, a user message and sometimes a recovery suggestion. It also
 * converts an error to and from a stored form, a case name plus a detail. caseName and
 * fromStoredForm both read one name table by the enum's integer value, so that table must list the
 * names in the enum's order. Permission errors carry their state in place of a detail, and the
 * stored form names that state by its own case name.
 */
#include "core/AppError.h"

#include <iterator>

#include "core/PlatformWords.h"

namespace glimra {

// Every enumerator returns inside the switch; the empty string after it is reached only for a
// value outside the enum.
QString caseName(PermissionState state)
{
    switch (state) {
    case PermissionState::notDetermined: return QStringLiteral("notDetermined");
    case PermissionState::granted: return QStringLiteral("granted");
    case PermissionState::denied: return QStringLiteral("denied");
    case PermissionState::requiresSystemSettings: return QStringLiteral("requiresSystemSettings");
    case PermissionState::unknown: return QStringLiteral("unknown");
    }
    return {};
}

// The detail stays empty and the state goes into the optional permission field, which only this
// factory fills.
AppError AppError::permissionDenied(PermissionState state)
{
    return AppError(Case::permissionDenied, {}, state);
}

AppError::AppError(Case c, QString detail, std::optional<PermissionState> permission)
    : m_case(c), m_detail(std::move(detail)), m_permission(permission)
{
    // m_what is filled once from the title, so what() gives the short title such as "Capture
    // Failed", never the detail, and its pointer lives as long as the error object.
    m_what = errorDescription().toStdString();
}

QString AppError::errorDescription() const
{
    switch (m_case) {
    case Case::permissionDenied: return QStringLiteral("Permission Required");
    case Case::captureFailed: return QStringLiteral("Capture Failed");
    case Case::saveFailed: return QStringLiteral("Save Failed");
    case Case::uploadFailed: return QStringLiteral("Upload Failed");
    case Case::clipboardFailed: return QStringLiteral("Clipboard Error");
    case Case::keychainFailed: return words::keyringErrorTitle();
    case Case::networkFailed: return QStringLiteral("Network Error");
    case Case::invalidConfiguration: return QStringLiteral("Invalid Configuration");
    case Case::unknown: return QStringLiteral("Something Went Wrong");
    case Case::cancelled: return QStringLiteral("Cancelled");
    }
    return {};
}

QString AppError::userMessage() const
{
    switch (m_case) {
    case Case::permissionDenied: return words::screenAccessMessage();
    case Case::captureFailed: return QStringLiteral("The screenshot could not be taken. Try again.");
    case Case::saveFailed: return QStringLiteral("The screenshot was taken but could not be saved locally.");
    case Case::uploadFailed:
        return QStringLiteral("The screenshot was saved locally, but the upload failed. You can retry from History.");
    case Case::clipboardFailed:
        return QStringLiteral("The upload succeeded but the URL could not be copied to your clipboard.");
    case Case::keychainFailed: return words::keyringReadFailed();
    case Case::networkFailed:
        return QStringLiteral("A network error occurred. Check your connection and try again.");
    case Case::invalidConfiguration:
        // This is the only message that includes the detail, so the configuration problem appears
        // in the text itself.
        return QStringLiteral("The upload target configuration is invalid: ") + m_detail;
    case Case::unknown: return QStringLiteral("An unexpected error occurred. Please try again.");
    case Case::cancelled: return QStringLiteral("The operation was cancelled.");
    }
    return {};
}

std::optional<QString> AppError::recoverySuggestion() const
{
    switch (m_case) {
    case Case::permissionDenied: return words::screenAccessSuggestion();
    case Case::uploadFailed: return QStringLiteral("Retry the upload from the History panel.");
    case Case::invalidConfiguration: return QStringLiteral("Review your upload target settings.");
    default: return std::nullopt;
    }
}

QString AppError::reason() const
{
    switch (m_case) {
    // A permission error has no detail, so its reason is the suggestion; permissionDenied always
    // has one, so value_or never supplies the empty string here.
    case Case::permissionDenied: return recoverySuggestion().value_or(QString());
    case Case::cancelled: return {};
    default: return m_detail;
    }
}

namespace {

// Indexed by the Case enumerator's integer value, so the order must match the enum declaration
// exactly; a new case needs its name at the same position.
const char *const kCaseNames[] = {"permissionDenied", "captureFailed", "saveFailed", "uploadFailed",
                                  "clipboardFailed", "keychainFailed", "networkFailed", "invalidConfiguration",
                                  "unknown", "cancelled"};

} // namespace

QString AppError::caseName() const
{
    // Case::uploadFailed has the value 3, which indexes "uploadFailed".
    return QString::fromLatin1(kCaseNames[static_cast<int>(m_case)]);
}

std::optional<AppError> AppError::fromStoredForm(const QString &name, const QString &detail)
{
    // A linear search over the names; a name that matches none falls through to nullopt.
    for (int index = 0; index < int(std::size(kCaseNames)); ++index) {
        if (name != QLatin1String(kCaseNames[index]))
            continue;
        const auto kind = static_cast<Case>(index);
        // Goes through the factory, so any detail stored with a cancellation is dropped.
        if (kind == Case::cancelled)
            return cancelled();
        if (kind == Case::permissionDenied) {
            // The detail is compared against each state's name: "granted" gives
            // permissionDenied(granted), and an empty or unrecognised detail falls back to unknown
            // below.
            for (PermissionState state : {PermissionState::notDetermined, PermissionState::granted, PermissionState::denied,
                                          PermissionState::requiresSystemSettings, PermissionState::unknown}) {
                if (glimra::caseName(state) == detail)
                    return permissionDenied(state);
            }
            return permissionDenied(PermissionState::unknown);
        }
        // Every other case keeps the stored detail as it came.
        return AppError(kind, detail);
    }
    return std::nullopt;
}

QString AppError::debugDescription() const
{
    const QString name = caseName();
    if (m_case == Case::cancelled)
        return name;
    // A permission error prints its state, as in "permissionDenied(requiresSystemSettings)"; any
    // other case prints its detail even when empty, as in "unknown()".
    if (m_permission)
        return name + u'(' + glimra::caseName(*m_permission) + u')';
    return name + u'(' + m_detail + u')';
}

} // namespace glimra
