#pragma once

#include <QString>

#include <exception>
#include <optional>
#include <string>

namespace glimra {

enum class PermissionState { notDetermined, granted, denied, requiresSystemSettings, unknown };

// Case name as log lines print it ("requiresSystemSettings").
QString caseName(PermissionState state);

// The program's one error type; thrown from failing operations.
class AppError : public std::exception
{
public:
    enum class Case {
        permissionDenied,
        captureFailed,
        saveFailed,
        uploadFailed,
        clipboardFailed,
        keychainFailed,
        networkFailed,
        invalidConfiguration,
        unknown,
        cancelled
    };

    static AppError permissionDenied(PermissionState state);
    static AppError captureFailed(const QString &detail) { return AppError(Case::captureFailed, detail); }
    static AppError saveFailed(const QString &detail) { return AppError(Case::saveFailed, detail); }
    static AppError uploadFailed(const QString &detail) { return AppError(Case::uploadFailed, detail); }
    static AppError clipboardFailed(const QString &detail) { return AppError(Case::clipboardFailed, detail); }
    static AppError keychainFailed(const QString &detail) { return AppError(Case::keychainFailed, detail); }
    static AppError networkFailed(const QString &detail) { return AppError(Case::networkFailed, detail); }
    static AppError invalidConfiguration(const QString &what) { return AppError(Case::invalidConfiguration, what); }
    static AppError unknown(const QString &detail) { return AppError(Case::unknown, detail); }
    static AppError cancelled() { return AppError(Case::cancelled, {}); }

    Case kind() const { return m_case; }
    // The text payload; empty for permissionDenied and cancelled.
    const QString &detail() const { return m_detail; }
    // Set only for permissionDenied.
    std::optional<PermissionState> permissionState() const { return m_permission; }

    QString errorDescription() const;
    QString userMessage() const;
    std::optional<QString> recoverySuggestion() const;
    // Why it failed, in the words of whatever failed: the line shown beside the user message
    // (the detail; for a permission, what to do about it). Empty when there is nothing to add.
    QString reason() const;

    // The case name with its payload, e.g. "captureFailed(Output file not found)".
    QString debugDescription() const;
    // The stored form, case name and detail (a permission state by its case name), and back;
    // none for a case name that is no case.
    QString caseName() const;
    static std::optional<AppError> fromStoredForm(const QString &caseName, const QString &detail);

    const char *what() const noexcept override { return m_what.c_str(); }

    friend bool operator==(const AppError &a, const AppError &b)
    {
        return a.m_case == b.m_case && a.m_detail == b.m_detail && a.m_permission == b.m_permission;
    }

private:
    AppError(Case c, QString detail, std::optional<PermissionState> permission = std::nullopt);

    Case m_case;
    QString m_detail;
    std::optional<PermissionState> m_permission;
    std::string m_what;
};

} // namespace glimra
