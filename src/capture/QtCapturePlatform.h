#pragma once

#include <QList>
#include <QPoint>
#include <QPointer>
#include <QWindow>

#include <functional>
#include <memory>

#include "capture/CapturePlatform.h"

class QQmlEngine;

namespace glimra {
class DisplayChoiceViewModel;
}

namespace glimra {

// The live desktop: Qt's screens and windows, the display choice dialog, X11 screen access.
class QtCapturePlatform : public CapturePlatform
{
public:
    // The dialog is made in the program's engine; bringToFront is its way of showing the main window.
    explicit QtCapturePlatform(QQmlEngine &engine, std::function<void()> bringToFront = {});
    // The engine asked for when a dialog is made: the program ends it while no window is up.
    explicit QtCapturePlatform(std::function<QQmlEngine &()> engine, std::function<void()> bringToFront = {});

    QList<DisplayInfo> displays() override;
    QCoro::Task<std::optional<int>> chooseDisplay(QList<DisplayInfo> sortedDisplays) override;
    void bringMainWindowToFront() override;
    QCoro::Task<HiddenWindows> hideApplication(std::chrono::milliseconds limit, CancellationToken token) override;
    void restoreApplication() override;
    bool mayRecordScreen() override;

private:
    struct OpenChoice
    {
        QPointer<QObject> window;
        QPointer<DisplayChoiceViewModel> viewModel;
    };

    std::function<QQmlEngine &()> m_engine;
    // The display choice on the screen, shared by the requests that wait on it.
    std::shared_ptr<OpenChoice> m_choice;
    std::function<void()> m_bringToFront;
    struct HiddenWindow
    {
        QPointer<QWindow> window;
        QPoint position;
    };
    QList<HiddenWindow> m_hidden;
    // Captures under way that hid the program: a newer one may start before an older one ends.
    int m_hiddenBy = 0;
};

} // namespace glimra
