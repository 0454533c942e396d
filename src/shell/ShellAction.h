#pragma once

#include <QString>

#include <optional>
#include <vector>

#include "core/CoreModel.h"

namespace glimra {

// What a start of the program, the session bus or the tray asks the running program to do.
enum class ShellAction {
    activate,   // bring the main window to the front (opening it)
    background, // nothing to show: keep running with the hot keys
    captureArea,
    captureFull,
    captureWindow,
    settings,
    history,    // the recent captures
    quit,
};

// The action's name on the bus ("capture-area", "capture-full", "capture-window", "settings",
// "history", "quit"); none for activate and background, which are no named actions.
std::optional<QString> actionName(ShellAction action);
std::optional<ShellAction> actionFromName(const QString &name);
// The capture of "--capture area|full|window".
std::optional<ShellAction> captureActionFromWord(const QString &word);
std::optional<CaptureMode> captureMode(ShellAction action);

// An action that the command line offers as "--<name>" on its own (settings, history, quit).
struct ActionOption
{
    ShellAction action;
    QString name;
    QString description;
};
std::vector<ActionOption> actionOptions();

} // namespace glimra
