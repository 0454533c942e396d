#pragma once

#include <QCoroTask>
#include <QList>
#include <QString>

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

// Hides the program and waits 250 ms for its windows to leave the screen before the picture is
// taken.
QCoro::Task<> hideForCapture(CapturePlatform &platform);

// Brings back what hideForCapture hid once the capture that made it has ended, however it ended.
class RestoreAfterCapture
{
public:
    explicit RestoreAfterCapture(CapturePlatform &platform) : m_platform(platform) {}
    ~RestoreAfterCapture();
    RestoreAfterCapture(const RestoreAfterCapture &) = delete;
    RestoreAfterCapture &operator=(const RestoreAfterCapture &) = delete;
    // The program is hidden from now on.
    QCoro::Task<> hide();

private:
    CapturePlatform &m_platform;
    bool m_hidden = false;
};

} // namespace glimra
