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
    "key, a running Glimra that cannot be reached); 2 wrong usage.";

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
    const QCommandLineOption history(QStringLiteral("history"),
                                     QStringLiteral("Show the recent captures and their links."));
    const QCommandLineOption quit(QStringLiteral("quit"), QStringLiteral("Quit the running Glimra."));
    parser.addOptions({background, capture, settings, history, quit});

    const auto usageError = [](const QString &message) {
        return ImmediateExit{ExitStatus::usage, {},
                             QStringLiteral("glimra: ") + message + QStringLiteral("\nTry 'glimra --help'.\n")};
    };
    if (!parser.parse(arguments))
        return usageError(parser.errorText());
    if (parser.isSet(help))
        return ImmediateExit{ExitStatus::ok, parser.helpText(), {}};
    if (parser.isSet(version))
        return ImmediateExit{ExitStatus::ok,
                             QCoreApplication::applicationName() + u' ' + QCoreApplication::applicationVersion() + u'\n',
                             {}};
    if (!parser.positionalArguments().isEmpty())
        return usageError(QStringLiteral("unexpected argument ") + parser.positionalArguments().first());
    const int chosen = int(parser.isSet(background)) + int(parser.isSet(capture)) + int(parser.isSet(settings))
                       + int(parser.isSet(history)) + int(parser.isSet(quit));
    if (chosen > 1 || parser.values(capture).size() > 1)
        return usageError(
            QStringLiteral("give at most one of --background, --capture, --settings, --history and --quit"));
    if (parser.isSet(background))
        return ShellAction::background;
    if (parser.isSet(settings))
        return ShellAction::settings;
    if (parser.isSet(history))
        return ShellAction::history;
    if (parser.isSet(quit))
        return ShellAction::quit;
    if (parser.isSet(capture)) {
        const QString mode = parser.value(capture);
        if (mode == QLatin1String("area"))
            return ShellAction::captureArea;
        if (mode == QLatin1String("full"))
            return ShellAction::captureFull;
        if (mode == QLatin1String("window"))
            return ShellAction::captureWindow;
        return usageError(QStringLiteral("--capture takes area, full or window, not \"") + mode + u'"');
    }
    return ShellAction::activate;
}

} // namespace glimra
