#include "shell/CommandLine.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <utility>
#include <vector>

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
    parser.addOptions({background, capture});
    // The actions of their own, as "--<name>", in the order the action table gives them.
    std::vector<std::pair<QCommandLineOption, ShellAction>> named;
    QStringList namedWords;
    for (const ActionOption &option : actionOptions()) {
        named.emplace_back(QCommandLineOption(option.name, option.description), option.action);
        parser.addOption(named.back().first);
        namedWords << QStringLiteral("--") + option.name;
    }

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
    int chosen = int(parser.isSet(background)) + int(parser.isSet(capture));
    for (const auto &[option, action] : named)
        chosen += int(parser.isSet(option));
    if (chosen > 1 || parser.values(capture).size() > 1) {
        const QString last = namedWords.takeLast();
        return usageError(QStringLiteral("give at most one of --background, --capture, ") + namedWords.join(u", ")
                          + QStringLiteral(" and ") + last);
    }
    if (parser.isSet(background))
        return ShellAction::background;
    for (const auto &[option, action] : named) {
        if (parser.isSet(option))
            return action;
    }
    if (parser.isSet(capture)) {
        const QString mode = parser.value(capture);
        if (const std::optional<ShellAction> action = captureActionFromWord(mode))
            return *action;
        return usageError(QStringLiteral("--capture takes area, full or window, not \"") + mode + u'"');
    }
    return ShellAction::activate;
}

} // namespace glimra
