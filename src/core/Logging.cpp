/*
 * Routes every Qt log message through one handler. The handler writes a "category level message"
 * line to stderr and, while a LogCapture lives, also appends that line to a list that tests read.
 * One mutex guards the shared file statics: the captured list, the installed flag and the
 * clock-prefix flag. LogCapture's constructor installs the handler itself.
 */
#include "core/Logging.h"

#include <QMutex>
#include <QMutexLocker>

#include <algorithm>
#include <cstdio>
#include <ctime>

Q_LOGGING_CATEGORY(lcApp, "com.glimra.app.app")
Q_LOGGING_CATEGORY(lcCapture, "com.glimra.app.capture")
Q_LOGGING_CATEGORY(lcClipboard, "com.glimra.app.clipboard")
Q_LOGGING_CATEGORY(lcWorkflow, "com.glimra.app.workflow")
Q_LOGGING_CATEGORY(lcStorage, "com.glimra.app.storage")
Q_LOGGING_CATEGORY(lcPermission, "com.glimra.app.permission")
Q_LOGGING_CATEGORY(lcHttpUpload, "com.glimra.app.http_upload")
Q_LOGGING_CATEGORY(lcSftp, "com.glimra.app.sftp")
Q_LOGGING_CATEGORY(lcS3, "com.glimra.app.s3")
Q_LOGGING_CATEGORY(lcSettingsStore, "com.glimra.app.settings-store")
Q_LOGGING_CATEGORY(lcSettings, "com.glimra.app.settings")
Q_LOGGING_CATEGORY(lcShortcut, "com.glimra.app.shortcut")
Q_LOGGING_CATEGORY(lcOnboarding, "com.glimra.app.onboarding")
Q_LOGGING_CATEGORY(lcHistory, "com.glimra.app.history")

namespace glimra::logging {

namespace {

// A function-local static is built on first use, so the mutex exists before any handler call,
// whatever the order of static initialisation.
QMutex &mutex()
{
    static QMutex m;
    return m;
}

// Guarded by mutex(); captures nest only in tests, one at a time.
QStringList *capturedLines = nullptr;
bool handlerInstalled = false;
// GLIMRA_LOG_CLOCK=1: stderr lines start with the monotonic clock in ms, which benchmarks match
// against their own clock to tell where the time goes.
bool clockPrefix = false;

// A message is one line whatever it quotes: control characters (line breaks, terminal escape
// codes) are written as escapes, so outside text can neither forge a line nor drive a terminal.
QString escapeControlCharacters(const QString &message)
{
    // Covers C0 controls below 0x20, DEL and the C1 range 0x80 to 0x9F. When none occur, the
    // message is returned as it is and no copy is built.
    const auto isControl = [](QChar c) { return c.unicode() < 0x20 || (c.unicode() >= 0x7F && c.unicode() < 0xA0); };
    if (std::none_of(message.begin(), message.end(), isControl))
        return message;
    QString escaped;
    escaped.reserve(message.size() + 16);
    for (const QChar c : message) {
        switch (c.unicode()) {
        case '\n': escaped += QLatin1String("\\n"); break;
        case '\r': escaped += QLatin1String("\\r"); break;
        case '\t': escaped += QLatin1String("\\t"); break;
        default:
            // Other controls become \x and two hex digits, so a character 0x07 is written as \x07.
            if (isControl(c))
                escaped += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
            else
                escaped += c;
        }
    }
    return escaped;
}

QString formatLine(QtMsgType type, const char *category, const QString &message)
{
    const char *level = "info";
    switch (type) {
    case QtDebugMsg: level = "debug"; break;
    case QtInfoMsg: level = "info"; break;
    case QtWarningMsg: level = "warning"; break;
    case QtCriticalMsg: level = "error"; break;
    case QtFatalMsg: level = "fault"; break;
    }
    // A message without a category shows as "default". A warning "x" on lcSftp becomes
    // "com.glimra.app.sftp warning x".
    return QString::fromUtf8(category ? category : "default") + u' ' + QLatin1String(level) + u' '
           + escapeControlCharacters(message);
}

void handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const QString line = formatLine(type, context.category, message);
    QMutexLocker lock(&mutex());
    // The captured copy has neither clock prefix nor newline, so tests can compare lines exactly.
    if (capturedLines)
        capturedLines->append(line);
    QByteArray bytes = line.toUtf8() + '\n';
    if (clockPrefix) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        char stamp[32];
        // Seconds and nanoseconds become milliseconds with three decimals: 12 s and 345678000 ns
        // give "12345.678 ".
        std::snprintf(stamp, sizeof stamp, "%.3f ", double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6);
        bytes.prepend(stamp);
    }
    // Writing while the lock is held keeps lines from different threads whole, and the flush makes
    // each line visible at once.
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
    std::fflush(stderr);
    if (type == QtFatalMsg)
        std::abort();
}

} // namespace

void installMessageHandler()
{
    QMutexLocker lock(&mutex());
    // The environment variable is read only on the first call, so setting it later changes
    // nothing.
    if (handlerInstalled)
        return;
    handlerInstalled = true;
    clockPrefix = qEnvironmentVariable("GLIMRA_LOG_CLOCK") == QLatin1String("1");
    qInstallMessageHandler(handler);
}

LogCapture::LogCapture()
{
    installMessageHandler();
    QMutexLocker lock(&mutex());
    // A second LogCapture discards the lines of the one before it, and destroying either one stops
    // capture for both.
    delete capturedLines;
    capturedLines = new QStringList;
}

LogCapture::~LogCapture()
{
    QMutexLocker lock(&mutex());
    delete capturedLines;
    capturedLines = nullptr;
}

QStringList LogCapture::lines() const
{
    QMutexLocker lock(&mutex());
    // A copy is returned, so callers read it without the lock; the list is empty when no capture
    // lives.
    return capturedLines ? *capturedLines : QStringList{};
}

bool LogCapture::contains(const QString &line) const
{
    // Only a whole line matches, category and level included, such as "com.glimra.app.sftp info
    // Connected".
    return lines().contains(line);
}

QStringList LogCapture::matching(const QString &text) const
{
    return lines().filter(text);
}

void LogCapture::clear()
{
    QMutexLocker lock(&mutex());
    // Capture goes on; only the lines collected so far are dropped.
    if (capturedLines)
        capturedLines->clear();
}

} // namespace glimra::logging
