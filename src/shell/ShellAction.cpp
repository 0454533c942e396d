#include "shell/ShellAction.h"

#include <array>
#include <utility>

namespace glimra {

namespace {

const std::array<std::pair<ShellAction, const char *>, 6> kNames{{
    {ShellAction::captureArea, "capture-area"},
    {ShellAction::captureFull, "capture-full"},
    {ShellAction::captureWindow, "capture-window"},
    {ShellAction::settings, "settings"},
    {ShellAction::history, "history"},
    {ShellAction::quit, "quit"},
}};

} // namespace

std::optional<QString> actionName(ShellAction action)
{
    for (const auto &[named, name] : kNames) {
        if (named == action)
            return QString::fromLatin1(name);
    }
    return std::nullopt;
}

std::optional<ShellAction> actionFromName(const QString &name)
{
    for (const auto &[action, text] : kNames) {
        if (name == QLatin1String(text))
            return action;
    }
    return std::nullopt;
}

std::optional<CaptureMode> captureMode(ShellAction action)
{
    switch (action) {
    case ShellAction::captureArea: return CaptureMode::selectedArea;
    case ShellAction::captureFull: return CaptureMode::fullScreen;
    case ShellAction::captureWindow: return CaptureMode::window;
    default: return std::nullopt;
    }
}

} // namespace glimra
