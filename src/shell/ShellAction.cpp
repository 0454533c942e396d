#include "shell/ShellAction.h"

#include <array>

namespace glimra {

namespace {

// Every named action: its name on the bus, and for a capture its mode and the word of
// "--capture".
struct NamedAction
{
    ShellAction action;
    const char *name;
    std::optional<CaptureMode> mode;
    const char *captureWord;
};

const std::array<NamedAction, 5> kActions{{
    {ShellAction::captureArea, "capture-area", CaptureMode::selectedArea, "area"},
    {ShellAction::captureFull, "capture-full", CaptureMode::fullScreen, "full"},
    {ShellAction::captureWindow, "capture-window", CaptureMode::window, "window"},
    {ShellAction::settings, "settings", std::nullopt, nullptr},
    {ShellAction::quit, "quit", std::nullopt, nullptr},
}};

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
        if (named.captureWord && word == QLatin1String(named.captureWord))
            return named.action;
    }
    return std::nullopt;
}

std::optional<CaptureMode> captureMode(ShellAction action)
{
    const NamedAction *named = find(action);
    return named ? named->mode : std::nullopt;
}

} // namespace glimra
