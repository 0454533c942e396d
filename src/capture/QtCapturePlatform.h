#pragma once

#include <functional>

#include "capture/CapturePlatform.h"

class QQmlEngine;

namespace glimra {

// The live desktop: Qt's screens and windows, the display choice dialog, X11 screen access.
class QtCapturePlatform : public CapturePlatform
{
public:
    // bringToFront is the application's way of showing its main window.
    explicit QtCapturePlatform(std::function<void()> bringToFront = {});
    ~QtCapturePlatform() override;

    QList<DisplayInfo> displays() override;
    QCoro::Task<std::optional<int>> chooseDisplay(QList<DisplayInfo> sortedDisplays) override;
    void bringMainWindowToFront() override;
    void hideApplication() override;
    bool mayRecordScreen() override;

private:
    std::function<void()> m_bringToFront;
    std::unique_ptr<QQmlEngine> m_engine;
};

} // namespace glimra
