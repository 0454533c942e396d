/*
 * Turns the program's arguments into exactly one result: a shell action, an immediate exit with
 * its status and text, an edit request or an uploader import request. parseCommandLine registers
 * the fixed options plus one option per entry of actionOptions(), then checks help and version,
 * stray arguments, the one-action rule and the pairing of --wait and --delay with --capture,
 * before choosing the result in a fixed order. The smaller helpers re-read arguments that
 * parseCommandLine already accepted: two of them build their own parser with only --capture and
 * the option they ask about, and the --app-scope and --verbose checks are plain list lookups past
 * the program name.
 */
#include "shell/CommandLine.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <utility>
#include <vector>

#include "core/CustomUploaderConfiguration.h"

namespace glimra {

namespace {

// The text --help shows above the option list; the exit statuses it names are the values
// ExitStatus defines (0, 1, 2 and 130).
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

// Made by a function so that parseCommandLine and waitsForOutcome declare the very same --wait
// option.
QCommandLineOption waitOption()
{
    return QCommandLineOption(QStringLiteral("wait"),
                              QStringLiteral("With --capture: wait until the capture is delivered and print its "
                                             "link or path; a failure's reason goes to standard error."));
}

// Shared the same way with captureDelay; the value name makes the parser take the next argument as
// the seconds, so "--delay 5" gives the value "5".
QCommandLineOption delayOption()
{
    return QCommandLineOption(QStringLiteral("delay"),
                              QStringLiteral("With --capture: take the picture after this many seconds (0 to 60; "
                                             "an area is chosen first). Without it the delay of the settings."),
                              QStringLiteral("seconds"));
}

// Registered only so that the parser accepts the flag; startsInAppScope and withoutAppScope find
// it by plain string comparison instead.
QCommandLineOption appScopeOption()
{
    return QCommandLineOption(QStringLiteral("app-scope"),
                              QStringLiteral("Start in a systemd user scope named for the app ID, by which desktop "
                                             "portals know Glimra; a plain start without systemd (the login entry and "
                                             "the bus start use it)."));
}

// A whole number of seconds within the bounds, written in plain digits.
std::optional<int> delaySeconds(const QString &text)
{
    // Only one or two ASCII digits pass: "7" and "05" are accepted, while "", "100", "-1", "+3"
    // and "3.5" are refused; the code-point check also refuses digits of other scripts that
    // QChar::isDigit would accept and toInt might read.
    if (text.isEmpty() || text.size() > 2 || !std::all_of(text.begin(), text.end(), [](QChar c) { return c.isDigit() && c.unicode() < 128; }))
        return std::nullopt;
    const int seconds = text.toInt();
    // The two-digit check alone lets up to 99 through; for example, "75" is refused here when the
    // bound is below 75.
    if (seconds > maxCaptureDelaySeconds)
        return std::nullopt;
    return seconds;
}

// Far more than any custom-uploader file.
constexpr qint64 kMaxUploaderFileBytes = 1024 * 1024;

// The file accepted, or why not (for standard error).
std::variant<ImportUploaderRequest, QString> uploaderFile(const QString &given)
{
    // isFile refuses missing paths and directories before the open; an open failure gets the same
    // "no such file" wording.
    const QFileInfo info(given);
    QFile file(given);
    if (!info.isFile() || !file.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot import \"") + given + QStringLiteral("\": no such file");
    // The size is checked before readAll, so an oversized file is never read into memory.
    if (file.size() > kMaxUploaderFileBytes)
        return QStringLiteral("cannot import \"") + given + QStringLiteral("\": too large to be a custom uploader");
    // The file is parsed only to refuse a bad one now with its reason; the parsed result is then
    // dropped and only the path goes on.
    const auto read = importSxcu(file.readAll());
    if (const auto *refused = std::get_if<SxcuRefusal>(&read))
        return QStringLiteral("cannot import \"") + given + QStringLiteral("\": ") + refused->reason;
    // The path is made absolute here, as with --edit, so it stays valid whatever the working
    // folder of whoever opens it.
    return ImportUploaderRequest{info.absoluteFilePath()};
}

} // namespace

std::variant<ShellAction, ImmediateExit, EditRequest, ImportUploaderRequest> parseCommandLine(const QStringList &arguments)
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
    const QCommandLineOption edit(QStringLiteral("edit"),
                                  QStringLiteral("Annotate and redact a capture (a PNG file) in the editor. Done saves "
                                                 "an edited copy beside it and shares that as a new capture; the file "
                                                 "itself is kept as it is."),
                                  QStringLiteral("file"));
    const QCommandLineOption importUploader(
        QStringLiteral("import-uploader"),
        QStringLiteral("Bring in a custom uploader file (.sxcu) as your own HTTP upload service: the settings show "
                       "its values for review; nothing is saved until you test and save them."),
        QStringLiteral("file"));
    const QCommandLineOption wait = waitOption();
    const QCommandLineOption delay = delayOption();
    const QCommandLineOption appScope = appScopeOption();
    const QCommandLineOption verbose(QStringLiteral("verbose"),
                                     QStringLiteral("Write debug lines to the terminal too (QT_LOGGING_RULES also chooses)."));
    // The order of registration is the order --help lists the options in: the four fixed actions,
    // then the table's actions, then the modifiers.
    parser.addOptions({background, capture, edit, importUploader});
    // The actions of their own, as "--<name>", in the order the action table gives them.
    std::vector<std::pair<QCommandLineOption, ShellAction>> named;
    // Kept only to spell out the "at most one" usage message.
    QStringList namedWords;
    for (const ActionOption &option : actionOptions()) {
        named.emplace_back(QCommandLineOption(option.name, option.description), option.action);
        parser.addOption(named.back().first);
        namedWords << QStringLiteral("--") + option.name;
    }
    parser.addOptions({delay, wait, appScope, verbose});

    // Usage mistakes exit with status 2 and print nothing on standard output; the message goes to
    // standard error with a pointer to --help.
    const auto usageError = [](const QString &message) {
        return ImmediateExit{ExitStatus::usage, {},
                             QStringLiteral("glimra: ") + message + QStringLiteral("\nTry 'glimra --help'.\n")};
    };
    // Fails on an unknown option or a missing value (for example, a trailing "--capture" with
    // nothing after it); Qt's own error text is passed on.
    if (!parser.parse(arguments))
        return usageError(parser.errorText());
    // Help and version are checked before every other rule, so "--help --capture area --edit x"
    // still prints help.
    if (parser.isSet(help)) {
        // Named as users call it: Qt names the file run (or nothing before the application exists).
        QString text = parser.helpText();
        const QString usage = QStringLiteral("Usage: ");
        // The search starts after "Usage: ", so with "Usage: /usr/bin/glimra [options]" the span
        // up to the next space, the run path, becomes "glimra"; if the text has any other shape,
        // it is left as it is.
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
    // Counts the distinct actions given; a repeated single option such as "--capture area
    // --capture full" counts once here, so the values() sizes catch it as well.
    int chosen = int(parser.isSet(background)) + int(parser.isSet(capture)) + int(parser.isSet(edit))
                 + int(parser.isSet(importUploader));
    for (const auto &[option, action] : named)
        chosen += int(parser.isSet(option));
    if (chosen > 1 || parser.values(capture).size() > 1 || parser.values(edit).size() > 1
        || parser.values(importUploader).size() > 1) {
        // The last table word is split off so the list ends "… and --last" instead of with a
        // comma.
        const QString last = namedWords.takeLast();
        return usageError(QStringLiteral("give at most one of --background, --capture, --edit, --import-uploader, ")
                          + namedWords.join(u", ")
                          + QStringLiteral(" and ") + last);
    }
    if (parser.isSet(wait) && !parser.isSet(capture))
        return usageError(QStringLiteral("--wait goes with --capture"));
    if (parser.isSet(delay)) {
        if (!parser.isSet(capture))
            return usageError(QStringLiteral("--delay goes with --capture"));
        if (parser.values(delay).size() > 1)
            return usageError(QStringLiteral("give --delay once"));
        // The seconds are validated here, so that captureDelay only ever sees accepted text; the
        // message names the bound and echoes the value as given.
        if (!delaySeconds(parser.value(delay)))
            return usageError(QStringLiteral("--delay takes a whole number of seconds from 0 to ")
                              + QString::number(maxCaptureDelaySeconds) + QStringLiteral(", not \"")
                              + parser.value(delay) + u'"');
    }
    // The one-action check above leaves at most one of these set, so the order of the checks below
    // only decides which test runs first.
    if (parser.isSet(background))
        return ShellAction::background;
    if (parser.isSet(edit)) {
        // Made absolute here: the running Glimra that opens it works in another folder.
        const QFileInfo file(parser.value(edit));
        if (!file.isFile())
            return ImmediateExit{ExitStatus::failure, {},
                                 QStringLiteral("glimra: cannot edit \"") + parser.value(edit)
                                     + QStringLiteral("\": no such file\n")};
        return EditRequest{file.absoluteFilePath()};
    }
    if (parser.isSet(importUploader)) {
        // Any refusal becomes status 1 with the reason on standard error, not a usage error, since
        // the option itself was used correctly.
        auto accepted = uploaderFile(parser.value(importUploader));
        if (const QString *why = std::get_if<QString>(&accepted))
            return ImmediateExit{ExitStatus::failure, {}, QStringLiteral("glimra: ") + *why + u'\n'};
        return std::get<ImportUploaderRequest>(std::move(accepted));
    }
    // A table action is returned as it is; the entries come from the same list that was registered
    // above.
    for (const auto &[option, action] : named) {
        if (parser.isSet(option))
            return action;
    }
    if (parser.isSet(capture)) {
        // The mode word is mapped by captureActionFromWord; any word it does not know ends as a
        // usage error that quotes it.
        const QString mode = parser.value(capture);
        if (const std::optional<ShellAction> action = captureActionFromWord(mode))
            return *action;
        return usageError(QStringLiteral("--capture takes area, full or window, not \"") + mode + u'"');
    }
    // No action option at all: start, or bring the running window to the front.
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

std::optional<int> captureDelay(const QStringList &arguments)
{
    QCommandLineParser parser;
    const QCommandLineOption delay = delayOption();
    parser.addOptions({delay, QCommandLineOption(QStringLiteral("capture"), QString(), QStringLiteral("mode"))});
    parser.parse(arguments);
    // The same digit rules turn the accepted text into a number; with no --delay, the result is
    // none, so the settings' delay applies.
    return parser.isSet(delay) ? delaySeconds(parser.value(delay)) : std::nullopt;
}

bool startsInAppScope(const QStringList &arguments)
{
    // mid(1) skips the program's own name, and only the exact word counts: "--app-scope=1" does
    // not.
    return arguments.mid(1).contains(QStringLiteral("--app-scope"));
}

QStringList withoutAppScope(const QStringList &arguments)
{
    // Every occurrence is removed, and the program name is left out of the result.
    QStringList rest = arguments.mid(1);
    rest.removeAll(QStringLiteral("--app-scope"));
    return rest;
}

bool wantsVerboseLog(const QStringList &arguments)
{
    // The same exact-word lookup as for --app-scope, with no parser involved.
    return arguments.mid(1).contains(QStringLiteral("--verbose"));
}

} // namespace glimra
