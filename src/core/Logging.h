#pragma once

#include <QLoggingCategory>
#include <QStringList>

// One category per component, all below "com.glimra.app".
Q_DECLARE_LOGGING_CATEGORY(lcApp)
Q_DECLARE_LOGGING_CATEGORY(lcCapture)
Q_DECLARE_LOGGING_CATEGORY(lcClipboard)
Q_DECLARE_LOGGING_CATEGORY(lcWorkflow)
Q_DECLARE_LOGGING_CATEGORY(lcStorage)
Q_DECLARE_LOGGING_CATEGORY(lcPermission)
Q_DECLARE_LOGGING_CATEGORY(lcHttpUpload)
Q_DECLARE_LOGGING_CATEGORY(lcSftp)
Q_DECLARE_LOGGING_CATEGORY(lcS3)
Q_DECLARE_LOGGING_CATEGORY(lcSettingsStore)
Q_DECLARE_LOGGING_CATEGORY(lcSettings)
Q_DECLARE_LOGGING_CATEGORY(lcShortcut)
Q_DECLARE_LOGGING_CATEGORY(lcOnboarding)
Q_DECLARE_LOGGING_CATEGORY(lcHistory)

namespace glimra::logging {

// Writes "category level message" lines to stderr, control characters escaped (with
// GLIMRA_LOG_CLOCK=1 after the monotonic clock in ms). Idempotent.
void installMessageHandler();

// Collects every line written while it lives, in addition to stderr.
class LogCapture
{
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    QStringList lines() const;
    bool contains(const QString &line) const;
    // Lines that contain the text anywhere.
    QStringList matching(const QString &text) const;
    void clear();
};

} // namespace glimra::logging
