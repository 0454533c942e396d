#pragma once

#include <functional>

#include "capture/CapturePlatform.h"

class QQmlEngine;

namespace glimra {

// The live desktop: Qt's screens and windows, the display choice dialog, X11 screen access.
class QtCapturePlatform : public CapturePlatform
{
public:
    // The dialog is made in the program's engine; bringToFront is its way of showing the main window.
    explicit QtCapturePlatform(QQmlEngine &engine, std::function<void()> bringToFront = {});

    QList<DisplayInfo> displays() override;
    QCoro::Task<std::optional<int>> chooseDisplay(QList<DisplayInfo> sortedDisplays) override;
    void bringMainWindowToFront() override;
    QCoro::Task<HiddenWindows> hideApplication(std::chrono::milliseconds limit, CancellationToken token) override;
    bool mayRecordScreen() override;

private:
    QQmlEngine &m_engine;
    std::function<void()> m_bringToFront;
};

} // namespace glimra
