#pragma once

#include <QCoroTask>

#include <optional>

#include "capture/DisplayChoice.h"

namespace glimra {

// What the capture service needs of the desktop around the capture tool.
class CapturePlatform
{
public:
    virtual ~CapturePlatform() = default;
    virtual QList<DisplayInfo> displays() = 0;
    // Shows the display choice; the index in the list given, or none when the user cancels.
    virtual QCoro::Task<std::optional<int>> chooseDisplay(QList<DisplayInfo> sortedDisplays) = 0;
    virtual void bringMainWindowToFront() = 0;
    // Every window of the program leaves the screen.
    virtual void hideApplication() = 0;
    // The windows hidden for a capture come back where they were, once every capture that hid
    // them has ended.
    virtual void restoreApplication() {}
    virtual bool mayRecordScreen() = 0;
};

} // namespace glimra
