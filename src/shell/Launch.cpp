#include "shell/Launch.h"

#include <QApplication>
#include <QFileInfo>
#include <QIcon>
#include <QLoggingCategory>
#include <QProcessEnvironment>
#include <QUrl>

#include <cstdio>
#include <variant>

#include "capture/GlimraUploadConfiguration.h"
#include "core/Async.h"
#include "core/Logging.h"
#include "core/PlatformWords.h"
#include "shell/ApplicationBus.h"
#include "shell/CommandLine.h"
#include "shell/GlimraApp.h"
#include "shell/TrayIcon.h"

namespace glimra {

namespace {

void printLine(FILE *stream, const QString &text)
{
    std::fputs(qPrintable(text.endsWith(u'\n') ? text : text + u'\n'), stream);
}

// A later start: the request goes to the Glimra that runs already.
int handOver(ShellAction action)
{
    if (action == ShellAction::background)
        return ExitStatus::ok;
    const ApplicationBus::Answer answer = ApplicationBus::forward(action);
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

QCoro::Task<> performFirst(GlimraApp &glimra, ShellAction action)
{
    const std::optional<QString> refusal = co_await glimra.perform(action);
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
    const ShellAction action = std::get<ShellAction>(parsed);
    // Info and up on the terminal; QT_LOGGING_RULES, read after these rules, still decides.
    if (!wantsVerboseLog(arguments))
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));

    // Chosen once: the services and Qt speak to the same kind of desktop.
    parts.displayServer = detectDisplayServer(QProcessEnvironment::systemEnvironment());
    words::displayServer() = parts.displayServer;
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", parts.displayServer == DisplayServer::wayland ? "wayland;xcb" : "xcb");

    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setDesktopFileName(QStringLiteral("com.glimra.app"));
    QApplication::setWindowIcon(glimraIcon());
    words::ownUploadServer() = !GlimraUploadConfiguration().namesEndpoint();
    for (const QString &readme : {QCoreApplication::applicationDirPath() + QStringLiteral("/../share/doc/glimra/README.md"),
                                  QStringLiteral(GLIMRA_SOURCE_README)}) {
        if (QFileInfo::exists(readme)) {
            words::uploadServerReadme() = QUrl::fromLocalFile(QFileInfo(readme).canonicalFilePath()).toString();
            break;
        }
    }

    GlimraApp *glimra = nullptr;
    ApplicationBus bus([&glimra](ShellAction requested) { return glimra->perform(requested); });
    switch (bus.claim()) {
    case ApplicationBus::Claim::heldByAnother:
        return handOver(action);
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
    runDetached(performFirst(*glimra, action), "first request");
    return app.exec();
}

} // namespace glimra
