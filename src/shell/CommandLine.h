#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

#include "core/CaptureDelay.h"
#include "shell/ShellAction.h"

namespace glimra {

// Exit statuses of the glimra command.
namespace ExitStatus {
constexpr int ok = 0;
// The request was refused or the program cannot run (a capture before setup is finished, no
// upload key, a running Glimra that could not be reached).
constexpr int failure = 1;
constexpr int usage = 2;
// --wait: the capture was cancelled (by the user, or by another capture taking its place).
constexpr int cancelled = 130;
} // namespace ExitStatus

// The command ends at once with this status and text (help, version, a mistake).
struct ImmediateExit
{
    int status = ExitStatus::ok;
    QString standardOutput;
    QString standardError;
};

// --edit FILE: the editor over that capture (its absolute path; the file exists).
struct EditRequest
{
    QString path;
};

// --import-uploader FILE: a custom-uploader file, read and accepted here, for the settings window to
// show for review (its absolute path).
struct ImportUploaderRequest
{
    QString path;
};

// glimra [--background | --capture area|full|window [--delay SECONDS] [--wait] | --edit FILE
//         | --import-uploader FILE | --settings | --history | --quit] [--app-scope] [--verbose]
std::variant<ShellAction, ImmediateExit, EditRequest, ImportUploaderRequest> parseCommandLine(const QStringList &arguments);
// Whether a capture's start is to wait for its outcome (--wait); arguments parseCommandLine accepted.
bool waitsForOutcome(const QStringList &arguments);
// --delay's seconds (0 to maxCaptureDelaySeconds), none when not given; arguments parseCommandLine accepted.
std::optional<int> captureDelay(const QStringList &arguments);
// --app-scope: the start moves into a systemd scope of the app first, where there is one to be had.
bool startsInAppScope(const QStringList &arguments);
// The arguments after the program's name, without --app-scope: what the scoped start runs.
QStringList withoutAppScope(const QStringList &arguments);
// --verbose: debug lines on the terminal too; without it info and up.
bool wantsVerboseLog(const QStringList &arguments);

} // namespace glimra
