#include "shell/CommandLine.h"

#include <QCommandLineParser>
#include <QCoreApplication>

namespace glimra {

namespace {

const char *const kDescription =
    "Screenshots to a link in one key press.\n"
    "\n"
    "Without options Glimra starts, or brings the running Glimra's window to the front. The\n"
    "options act on the running Glimra, which is started in the background when there is none;\n"
    "bind them in your desktop's shortcut settings where global shortcuts cannot be grabbed.\n"
    "\n"
    "Exit status: 0 done; 1 refused or failed (a capture before setup is finished, no upload\n"
    "key, a running Glimra that cannot be reached); 2 wrong usage. With --wait: 0 once the\n"
    "capture is delivered (its link or path on standard output), 1 when it failed (the reason on\n"
    "standard error), 130 when it was cancelled.";

QCommandLineOption waitOption()
{
    return QCommandLineOption(QStringLiteral("wait"),
                              QStringLiteral("With --capture: wait until the capture is delivered and print its "
                                             "link or path; a failure's reason goes to standard error."));
}

} // namespace

std::variant<ShellAction, ImmediateExit> parseCommandLine(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromLatin1(kDescription));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption background(QStringLiteral("background"),
                                        QStringLiteral("Start without showing a window (used at login)."));
    const QCommandLineOption capture(QStringLiteral("capture"),
                                     QStringLiteral("Capture as the shortcut does: area, full or window."),
                                     QStringLiteral("mode"));
    const QCommandLineOption settings(QStringLiteral("settings"), QStringLiteral("Open the settings."));
    const QCommandLineOption quit(QStringLiteral("quit"), QStringLiteral("Quit the running Glimra."));
    const QCommandLineOption wait = waitOption();
    const QCommandLineOption verbose(QStringLiteral("verbose"),
                                     QStringLiteral("Write debug lines to the terminal too (QT_LOGGING_RULES also chooses)."));
    parser.addOptions({background, capture, settings, quit, wait, verbose});

    const auto usageError = [](const QString &message) {
        return ImmediateExit{ExitStatus::usage, {},
                             QStringLiteral("glimra: ") + message + QStringLiteral("\nTry 'glimra --help'.\n")};
    };
    if (!parser.parse(arguments))
        return usageError(parser.errorText());
    if (parser.isSet(help)) {
        // Named as users call it: Qt names the file run (or nothing before the application exists).
        QString text = parser.helpText();
        const QString usage = QStringLiteral("Usage: ");
        const qsizetype nameEnd = text.indexOf(u' ', usage.size());
        if (text.startsWith(usage) && nameEnd > 0)
            text.replace(usage.size(), nameEnd - usage.size(), QStringLiteral("glimra"));
        return ImmediateExit{ExitStatus::ok, text, {}};
    }
    if (parser.isSet(version))
        return ImmediateExit{ExitStatus::ok,
                             QCoreApplication::applicationName() + u' ' + QCoreApplication::applicationVersion() + u'\n',
                             {}};
    if (!parser.positionalArguments().isEmpty())
        return usageError(QStringLiteral("unexpected argument ") + parser.positionalArguments().first());
    const int chosen = int(parser.isSet(background)) + int(parser.isSet(capture)) + int(parser.isSet(settings))
                       + int(parser.isSet(quit));
    if (chosen > 1 || parser.values(capture).size() > 1)
        return usageError(QStringLiteral("give at most one of --background, --capture, --settings and --quit"));
    if (parser.isSet(wait) && !parser.isSet(capture))
        return usageError(QStringLiteral("--wait goes with --capture"));
    if (parser.isSet(background))
        return ShellAction::background;
    if (parser.isSet(settings))
        return ShellAction::settings;
    if (parser.isSet(quit))
        return ShellAction::quit;
    if (parser.isSet(capture)) {
        const QString mode = parser.value(capture);
        if (const std::optional<ShellAction> action = captureActionFromWord(mode))
            return *action;
        return usageError(QStringLiteral("--capture takes area, full or window, not \"") + mode + u'"');
    }
    return ShellAction::activate;
}

bool waitsForOutcome(const QStringList &arguments)
{
    // Asked only of arguments parseCommandLine accepted; --capture's value must not be taken for
    // an option.
    QCommandLineParser parser;
    const QCommandLineOption wait = waitOption();
    parser.addOptions({wait, QCommandLineOption(QStringLiteral("capture"), QString(), QStringLiteral("mode"))});
    parser.parse(arguments);
    return parser.isSet(wait);
}

bool wantsVerboseLog(const QStringList &arguments)
{
    return arguments.mid(1).contains(QStringLiteral("--verbose"));
}

} // namespace glimra
