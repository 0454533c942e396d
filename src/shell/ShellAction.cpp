/*
 * Maps each shell action to and from its bus name, its "--capture" word, its capture mode and its
 * command-line option, all through the one table kActions. Every lookup walks that table from the
 * top. Actions without a row (activate, background) get no name, mode or option, and a name or
 * word that no row lists gives none.
 */
#include "shell/ShellAction.h"

#include <array>

namespace glimra {

namespace {

// Every named action: its name on the bus, for a capture its mode and the word of "--capture",
// and for the others that the command line offers as "--<name>" what its help says.
struct NamedAction
{
    ShellAction action;
    const char *name;
    std::optional<CaptureMode> mode;
    const char *captureWord;
    const char *optionHelp;
};

// The row order is the order actionOptions() returns. A capture row has a mode and a word but no
// help text, so it never becomes a "--<name>" option; every other row is the reverse.
const std::array<NamedAction, 6> kActions{{
    {ShellAction::captureArea, "capture-area", CaptureMode::selectedArea, "area", nullptr},
    {ShellAction::captureFull, "capture-full", CaptureMode::fullScreen, "full", nullptr},
    {ShellAction::captureWindow, "capture-window", CaptureMode::window, "window", nullptr},
    {ShellAction::settings, "settings", std::nullopt, nullptr, "Open the settings."},
    {ShellAction::history, "history", std::nullopt, nullptr, "Show the recent captures and their links."},
    {ShellAction::quit, "quit", std::nullopt, nullptr, "Quit the running Glimra."},
}};

// Returns the first row for the action, or null when no row has it.
const NamedAction *find(ShellAction action)
{
    for (const NamedAction &named : kActions) {
        if (named.action == action)
            return &named;
    }
    return nullptr;
}

} // namespace

std::optional<QString> actionName(ShellAction action)
{
    const NamedAction *named = find(action);
    // For example, captureArea gives "capture-area", while activate finds no row and gives none.
    return named ? std::optional(QString::fromLatin1(named->name)) : std::nullopt;
}

std::optional<ShellAction> actionFromName(const QString &name)
{
    for (const NamedAction &named : kActions) {
        if (name == QLatin1String(named.name))
            return named.action;
    }
    return std::nullopt;
}

std::optional<ShellAction> captureActionFromWord(const QString &word)
{
    for (const NamedAction &named : kActions) {
        // Rows with a null capture word are skipped before comparing, so "settings" is never taken
        // as a capture word.
        if (named.captureWord && word == QLatin1String(named.captureWord))
            return named.action;
    }
    return std::nullopt;
}

std::optional<CaptureMode> captureMode(ShellAction action)
{
    const NamedAction *named = find(action);
    // Non-capture rows hold nullopt, so settings gives no mode, just like an action with no row.
    return named ? named->mode : std::nullopt;
}

std::vector<ActionOption> actionOptions()
{
    std::vector<ActionOption> options;
    for (const NamedAction &named : kActions) {
        // Only rows with help text pass, which yields settings, history and quit, in that order.
        if (named.optionHelp)
            options.push_back({named.action, QString::fromLatin1(named.name), QString::fromLatin1(named.optionHelp)});
    }
    return options;
}

} // namespace glimra
