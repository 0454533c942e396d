#pragma once

#include <QCoroTask>
#include <QList>
#include <QString>

#include <chrono>
#include <optional>

#include "capture/CapturePlatform.h"

// Steps that every capture service takes the same way, whatever reads the screen.
namespace glimra {

// A new temporary file name in the private runtime folder: "glimra_" + UUID + ".png". Throws
// captureFailed when there is no such folder.
QString newTemporaryCapturePath();

struct DisplayPick
{
    QList<DisplayInfo> displays;       // left to right
    std::optional<DisplayInfo> chosen; // none: a single display, nothing to choose
    bool cancelled = false;
};

// With several displays, brings the program forward and lets the user choose one.
QCoro::Task<DisplayPick> pickDisplay(CapturePlatform &platform);

// The longest wait for the program's windows to leave the screen before the picture is taken.
inline constexpr std::chrono::milliseconds hideWaitLimit{250};

// Hides the program and waits until its windows are gone from the screen (not at all when none
// was on it), 250 ms at most; a cancelled token ends the wait at once.
QCoro::Task<> hideForCapture(CapturePlatform &platform, CancellationToken token);

} // namespace glimra
