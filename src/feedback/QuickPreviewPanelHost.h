#pragma once

#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QQuickWindow>

#include <functional>

#include "feedback/MacOSCapturePreviewPresenter.h"

class QQmlEngine;

namespace glimra {

// Draws the presenter's panel as a frameless, always-on-top tool window that never takes the
// keyboard focus and shows on every virtual desktop; the context menu is a popup of its own.
class QuickPreviewPanelHost : public QObject, public PreviewPanelHost
{
    Q_OBJECT

public:
    static constexpr int animationMilliseconds = 250;
    static inline const QString panelFile = QStringLiteral("feedback/PreviewPanel.qml");

    QuickPreviewPanelHost(MacOSCapturePreviewPresenter &presenter, QQmlEngine &engine);
    // The engine asked for at each opening: the program ends it while no window is up.
    QuickPreviewPanelHost(MacOSCapturePreviewPresenter &presenter, std::function<QQmlEngine &()> engine);
    ~QuickPreviewPanelHost() override;

    void open(const QRect &start, const QRect &target) override;
    void closeNow() override;
    void fadeOut() override;
    void bringToFront() override;

    QQuickWindow *window() const { return m_window; }
    QMenu *menu() const { return m_menu; }

private:
    void showContextMenu(const QPoint &globalPosition);

    MacOSCapturePreviewPresenter &m_presenter;
    std::function<QQmlEngine &()> m_engine;
    QPointer<QQuickWindow> m_window;
    QPointer<QMenu> m_menu;
};

} // namespace glimra
