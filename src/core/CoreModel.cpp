/*
 * Maps the model's enumerations to and from their raw strings through small tables, and builds the
 * tagged UploadStatus and CaptureState values. Each factory sets the case and only the payload
 * field that case uses; endsRun and debugDescription read them back by case. clipboardText
 * shortens SFTP results to the remote path.
 */
#include "core/CoreModel.h"

#include <array>
#include <utility>

namespace glimra {

namespace {

// One table per enumeration keeps the raw values and the case order in one place.
template<typename E, std::size_t N>
std::optional<E> lookup(const std::array<std::pair<E, const char *>, N> &table, const QString &raw)
{
    // Linear, case-sensitive search; a string that matches no entry gives none.
    for (const auto &[value, text] : table) {
        if (raw == QLatin1String(text))
            return value;
    }
    return std::nullopt;
}

template<typename E, std::size_t N>
QString nameOf(const std::array<std::pair<E, const char *>, N> &table, E value)
{
    for (const auto &[candidate, text] : table) {
        if (candidate == value)
            return QString::fromLatin1(text);
    }
    // An enumerator missing from the table gives an empty string.
    return {};
}

template<typename E, std::size_t N>
QList<E> casesOf(const std::array<std::pair<E, const char *>, N> &table)
{
    QList<E> cases;
    // Cases come out in table order, so reordering a table reorders allCaptureModes and
    // allUploadProviders.
    for (const auto &entry : table)
        cases.append(entry.first);
    return cases;
}

constexpr std::array<std::pair<CaptureMode, const char *>, 3> kModes{{
    {CaptureMode::fullScreen, "fullScreen"},
    {CaptureMode::selectedArea, "selectedArea"},
    {CaptureMode::window, "window"},
}};

// uploadProviderFromRawValue matches these strings exactly, so changing one stops earlier stored
// text from being read back.
constexpr std::array<std::pair<UploadProviderType, const char *>, 5> kProviders{{
    {UploadProviderType::sftp, "sftp"},
    {UploadProviderType::s3, "s3"},
    {UploadProviderType::customEndpoint, "customEndpoint"},
    {UploadProviderType::local, "local"},
    {UploadProviderType::customHTTP, "customHTTP"},
}};

constexpr std::array<std::pair<OnboardingStep, const char *>, 7> kSteps{{
    {OnboardingStep::welcome, "welcome"},
    {OnboardingStep::permissions, "permissions"},
    {OnboardingStep::shortcuts, "shortcuts"},
    {OnboardingStep::destination, "destination"},
    {OnboardingStep::configureCustomDestination, "configureCustomDestination"},
    {OnboardingStep::configureLocal, "configureLocal"},
    {OnboardingStep::complete, "complete"},
}};

} // namespace

QString rawValue(CaptureMode mode) { return nameOf(kModes, mode); }
std::optional<CaptureMode> captureModeFromRawValue(const QString &raw) { return lookup(kModes, raw); }
QList<CaptureMode> allCaptureModes() { return casesOf(kModes); }
// The JSON form is the raw string itself, which captureModeFromJson reads back.
QJsonValue toJson(CaptureMode mode) { return QJsonValue(rawValue(mode)); }

CaptureMode captureModeFromJson(const QJsonValue &value)
{
    // A non-string value and an unknown string both throw DecodingError; for the latter the
    // message carries the bad text.
    if (!value.isString())
        throw DecodingError("capture mode is not a string");
    if (auto mode = captureModeFromRawValue(value.toString()))
        return *mode;
    throw DecodingError("unknown capture mode: " + value.toString().toStdString());
}

QString rawValue(UploadProviderType provider) { return nameOf(kProviders, provider); }
std::optional<UploadProviderType> uploadProviderFromRawValue(const QString &raw) { return lookup(kProviders, raw); }
QList<UploadProviderType> allUploadProviders() { return casesOf(kProviders); }

QString rawValue(OnboardingStep step) { return nameOf(kSteps, step); }
std::optional<OnboardingStep> onboardingStepFromRawValue(const QString &raw) { return lookup(kSteps, raw); }

UploadStatus UploadStatus::success(UploadResult result)
{
    UploadStatus status(Case::success);
    status.m_result = std::move(result);
    return status;
}

UploadStatus UploadStatus::failed(AppError error)
{
    UploadStatus status(Case::failed);
    status.m_error = std::move(error);
    return status;
}

CaptureState CaptureState::permissionRequired(PermissionState state)
{
    CaptureState s(Case::permissionRequired);
    s.m_permission = state;
    return s;
}

CaptureState CaptureState::capturing(CaptureMode mode)
{
    CaptureState s(Case::capturing);
    s.m_mode = mode;
    return s;
}

CaptureState CaptureState::success(UploadResult result)
{
    CaptureState s(Case::success);
    s.m_result = std::move(result);
    return s;
}

// A pending retry carries its file and, optionally, the error; debugDescription prints only the
// file.
CaptureState CaptureState::uploadPendingRetry(QUrl fileURL, std::optional<AppError> error)
{
    CaptureState s(Case::uploadPendingRetry);
    s.m_fileURL = std::move(fileURL);
    s.m_error = std::move(error);
    return s;
}

CaptureState CaptureState::failed(AppError error)
{
    CaptureState s(Case::failed);
    s.m_error = std::move(error);
    return s;
}

bool CaptureState::endsRun() const
{
    // Only the in-progress cases keep a run going; idle, permissionRequired, success,
    // uploadPendingRetry, failed and cancelled all fall to the default and end it.
    switch (m_case) {
    case Case::checkingPermission:
    case Case::capturing:
    case Case::saving:
    case Case::uploading:
    case Case::copyingToClipboard:
        return false;
    default:
        return true;
    }
}

QString CaptureState::debugDescription() const
{
    // Indexed by the case's integer value, so this list must follow the order of the Case
    // enumerators.
    static const char *const names[] = {"idle", "checkingPermission", "permissionRequired",
                                        "capturing", "saving", "uploading",
                                        "copyingToClipboard", "success", "uploadPendingRetry",
                                        "failed", "cancelled"};
    QString text = QString::fromLatin1(names[static_cast<int>(m_case)]);
    // Each present payload adds a parenthesised part; for example, capturing in window mode gives
    // "capturing(window)".
    if (m_permission)
        text += u'(' + caseName(*m_permission) + u')';
    if (m_mode)
        text += u'(' + rawValue(*m_mode) + u')';
    if (m_result)
        text += u'(' + rawValue(m_result->provider) + QStringLiteral(", ") + m_result->location + u')';
    if (m_fileURL)
        text += u'(' + m_fileURL->toString() + u')';
    // A pending retry reads as its file alone, as log lines always printed it.
    if (m_error && m_case == Case::failed)
        text += u'(' + m_error->debugDescription() + u')';
    return text;
}

QString clipboardText(const UploadResult &result)
{
    if (result.provider != UploadProviderType::sftp)
        return result.location;
    // The location is "sftp://host:port" and the remote path as it is, unencoded: a path may hold
    // '#', '?', '%' or blanks, which a URL parser would take for something else.
    const QLatin1String scheme("sftp://");
    const qsizetype pathStart = result.location.indexOf(u'/', scheme.size());
    // A location without the scheme, without any path slash, or with an empty host (slash at 7) is
    // copied whole.
    if (!result.location.startsWith(scheme) || pathStart <= scheme.size())
        return result.location;
    return result.location.mid(pathStart);
}

} // namespace glimra
