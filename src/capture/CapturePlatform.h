#pragma once

#include <QCoroTask>

#include <chrono>
#include <optional>

#include "core/Async.h"
#include "capture/DisplayChoice.h"

namespace glimra {

// What hiding the program waited for: the windows of it that were on the screen, and whether the
// display server confirmed they are gone (not when the wait reached its limit or was cancelled).
struct HiddenWindows
{
    int windows = 0;
    bool confirmed = true;
};

// What the capture service needs of the desktop around the capture tool.
class CapturePlatform
{
public:
    virtual ~CapturePlatform() = default;
    virtual QList<DisplayInfo> displays() = 0;
    // Shows the display choice; the index in the list given, or none when the user cancels.
    virtual QCoro::Task<std::optional<int>> chooseDisplay(QList<DisplayInfo> sortedDisplays) = 0;
    virtual void bringMainWindowToFront() = 0;
    // Every window of the program leaves the screen. Ends once the display server has confirmed
    // that those that were on it are gone: at once when none was, after `limit` at the latest, and
    // at once when the token is cancelled.
    virtual QCoro::Task<HiddenWindows> hideApplication(std::chrono::milliseconds limit, CancellationToken token) = 0;
    virtual bool mayRecordScreen() = 0;
};

} // namespace glimra
