#include "shell/Launch.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <QIcon>
#include <QLoggingCategory>
#include <QProcessEnvironment>
#include <QUrl>

#include <malloc.h>

#include <cstdio>
#include <variant>

#include "capture/GlimraUploadConfiguration.h"
#include "core/Async.h"
#include "core/Logging.h"
#include "core/PlatformWords.h"
#include "platform/AppScope.h"
#include "platform/PortalRegistry.h"
#include "platform/ScreenshotPortal.h"
#include "shell/ApplicationBus.h"
#include "shell/CaptureOutcome.h"
#include "shell/CommandLine.h"
#include "shell/GlimraApp.h"
#include "shell/TrayIcon.h"

namespace glimra {

namespace {

// How long a Glimra started for --wait may take to hold its bus name.
constexpr int kStartTimeoutMs = 30 * 1000;

void printLine(FILE *stream, const QString &text)
{
    std::fputs(qPrintable(text.endsWith(u'\n') ? text : text + u'\n'), stream);
}

// A later start: the request goes to the Glimra that runs already.
int handOver(ShellAction action, std::optional<int> delaySeconds, const std::optional<QString> &editPath,
             const std::optional<QString> &importPath)
{
    if (action == ShellAction::background && !editPath && !importPath)
        return ExitStatus::ok;
    const ApplicationBus::Answer answer = editPath     ? ApplicationBus::forwardOpen(*editPath)
                                          : importPath ? ApplicationBus::forwardOpen(*importPath, true)
                                                       : ApplicationBus::forward(action, delaySeconds);
    if (!answer.reached) {
        printLine(stderr, QStringLiteral("glimra: the running Glimra did not answer: ") + answer.error);
        return ExitStatus::failure;
    }
    if (answer.refusal) {
        printLine(stderr, QStringLiteral("glimra: ") + *answer.refusal);
        return ExitStatus::failure;
    }
    return ExitStatus::ok;
}

// --wait: the capture's outcome, told on standard output or error, is the exit status.
int report(const CaptureOutcome &outcome)
{
    switch (outcome.status) {
    case CaptureOutcome::Status::delivered:
        printLine(stdout, outcome.text);
        return ExitStatus::ok;
    case CaptureOutcome::Status::failed:
        printLine(stderr, QStringLiteral("glimra: ") + outcome.text);
        return ExitStatus::failure;
    case CaptureOutcome::Status::cancelled:
        printLine(stderr, QStringLiteral("glimra: ") + outcome.text);
        return ExitStatus::cancelled;
    }
    return ExitStatus::failure;
}

// A capture that waits for its outcome is always the running Glimra's: started in the background
// first when none runs, so that the clipboard and the preview outlive this command.
int captureAndWait(CaptureMode mode, std::optional<int> delaySeconds)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        printLine(stderr, QStringLiteral("glimra: no session bus: --wait needs one"));
        return ExitStatus::failure;
    }
    if (!bus.interface()->isServiceRegistered(ApplicationBus::serviceName)) {
        const QStringList start{QStringLiteral("--app-scope"), QStringLiteral("--background")};
        if (!QProcess::startDetached(QCoreApplication::applicationFilePath(), start)) {
            printLine(stderr, QStringLiteral("glimra: Glimra could not be started in the background"));
            return ExitStatus::failure;
        }
        QDeadlineTimer deadline(kStartTimeoutMs);
        while (!bus.interface()->isServiceRegistered(ApplicationBus::serviceName)) {
            if (deadline.hasExpired()) {
                printLine(stderr, QStringLiteral("glimra: the Glimra started in the background did not come up"));
                return ExitStatus::failure;
            }
            QThread::msleep(50);
        }
    }
    return report(CaptureWaitBus::forward(mode, delaySeconds));
}

QCoro::Task<> performFirst(GlimraApp &glimra, ShellAction action, std::optional<int> delaySeconds)
{
    const std::optional<QString> refusal = co_await glimra.perform(action, delaySeconds);
    if (refusal) {
        printLine(stderr, QStringLiteral("glimra: ") + *refusal);
        QCoreApplication::exit(ExitStatus::failure);
    }
}

} // namespace

int launch(int argc, char *argv[], LiveParts parts)
{
    logging::installMessageHandler();
    QCoreApplication::setApplicationName(QStringLiteral("Glimra"));
    QCoreApplication::setApplicationVersion(QStringLiteral(GLIMRA_VERSION));
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    // Before the display is needed: --help works anywhere.
    const auto parsed = parseCommandLine(arguments);
    if (const auto *exit = std::get_if<ImmediateExit>(&parsed)) {
        std::fputs(qPrintable(exit->standardOutput), stdout);
        std::fputs(qPrintable(exit->standardError), stderr);
        return exit->status;
    }
    // An edit starts Glimra in the background first, as a capture would.
    std::optional<QString> editPath;
    if (const auto *edit = std::get_if<EditRequest>(&parsed))
        editPath = edit->path;
    // So does an import, whose file the settings window then shows.
    std::optional<QString> importPath;
    if (const auto *import = std::get_if<ImportUploaderRequest>(&parsed))
        importPath = import->path;
    const ShellAction action = editPath || importPath ? ShellAction::background : std::get<ShellAction>(parsed);
    const bool wait = waitsForOutcome(arguments);
    const std::optional<int> delaySeconds = captureDelay(arguments);
    // Info and up on the terminal; QT_LOGGING_RULES, read after these rules, still decides.
    if (!wantsVerboseLog(arguments))
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    // Before anything else runs: the scoped start replaces this process and runs all of it.
    if (startsInAppScope(arguments)) {
        const QString whyNot = AppScope::enter(PortalRegistry::glimraAppId, withoutAppScope(arguments));
        qCDebug(lcApp, "Starting outside a systemd scope of its own: %s", qUtf8Printable(whyNot));
    }

    // Chosen once: the services and Qt speak to the same kind of desktop.
    parts.displayServer = detectDisplayServer(QProcessEnvironment::systemEnvironment());
    words::displayServer() = parts.displayServer;
    words::windowCaptureOffered() =
        parts.displayServer == DisplayServer::x11
        || ScreenshotPortal::interactivePicksWindows(qEnvironmentVariable("XDG_CURRENT_DESKTOP"));
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", parts.displayServer == DisplayServer::wayland ? "wayland;xcb" : "xcb");

    if (wait) {
        QCoreApplication app(argc, argv);
        return captureAndWait(*captureMode(action), delaySeconds);
    }

    // Before the first thread: a program that waits in the background all day keeps two
    // allocator arenas, not one per thread, each holding freed memory of its own; and blocks from
    // 256 KiB up (pictures) are mapped apart, so that freeing one gives it back at once.
    mallopt(M_ARENA_MAX, 1);
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setDesktopFileName(QStringLiteral("com.glimra.app"));
    QApplication::setWindowIcon(glimraIcon());
    words::ownUploadServer() = !GlimraUploadConfiguration().namesEndpoint();
    QStringList readmes{QCoreApplication::applicationDirPath() + QStringLiteral("/../share/doc/glimra/README.md")};
#ifdef GLIMRA_SOURCE_README
    readmes << QStringLiteral(GLIMRA_SOURCE_README);
#endif
    for (const QString &readme : std::as_const(readmes)) {
        if (QFileInfo::exists(readme)) {
            words::uploadServerReadme() = QUrl::fromLocalFile(QFileInfo(readme).canonicalFilePath()).toString();
            break;
        }
    }

    GlimraApp *glimra = nullptr;
    ApplicationBus bus([&glimra](ShellAction requested, std::optional<int> delay) {
        return glimra->perform(requested, delay);
    });
    bus.setOpenHandler([&glimra](const QString &path) { return glimra->openEditor(path); });
    bus.setImportHandler([&glimra](const QString &path) -> std::optional<QString> {
        glimra->importUploader(path);
        return std::nullopt;
    });
    CaptureWaitBus waitBus([&glimra](CaptureMode mode, std::optional<int> delay) {
        return glimra->captureAndWait(mode, delay);
    });
    // Served before the name is claimed, as the application interface is.
    waitBus.serve();
    switch (bus.claim()) {
    case ApplicationBus::Claim::heldByAnother:
        return handOver(action, delaySeconds, editPath, importPath);
    case ApplicationBus::Claim::noBus:
        qCCritical(lcApp, "No session bus: starts of Glimra cannot reach this one");
        break;
    case ApplicationBus::Claim::claimed:
        break;
    }
    if (action == ShellAction::quit) {
        printLine(stderr, QStringLiteral("glimra: Glimra is not running"));
        return ExitStatus::ok;
    }

    std::optional<GlimraApp> program;
    try {
        program.emplace(parts);
    } catch (const StartupRefusal &refusal) {
        printLine(stderr, QString::fromUtf8(refusal.what()));
        return ExitStatus::failure;
    }
    glimra = &*program;
    glimra->start();
    runDetached(performFirst(*glimra, action, delaySeconds), "first request");
    if (importPath)
        glimra->importUploader(*importPath);
    if (editPath) {
        if (const std::optional<QString> refusal = glimra->openEditor(*editPath)) {
            printLine(stderr, QStringLiteral("glimra: ") + *refusal);
            return ExitStatus::failure;
        }
    }
    return app.exec();
}

} // namespace glimra
