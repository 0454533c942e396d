#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <optional>

#include "core/CaptureHistory.h"
#include "shell/ShellAction.h"

class QAction;
class QIcon;
class QMenu;
class QSystemTrayIcon;

namespace glimra {

class AppState;

// The installed theme's icon, else the one built into the program.
QIcon glimraIcon();

// The program's icon in the desktop's tray (QSystemTrayIcon speaks StatusNotifierItem where the
// desktop has a watcher, else the X tray): Capture Area, Capture Full Screen, Capture Window,
// the same in 5 s, Recent (the last five captures, then Recent Captures…), Open Glimra, Settings…, Quit. Without
// a tray nothing shows and nothing else changes: a start of glimra reaches the running program.
// Main thread.
class TrayIcon : public QObject
{
    Q_OBJECT

public:
    static constexpr int recentCount = 5;

    static constexpr int menuDelaySeconds = 5;
    // A capture's delay in seconds where the entry asks for one.
    using Perform = std::function<void(ShellAction, std::optional<int>)>;

    // choose: what picking one of the recent captures does.
    TrayIcon(AppState &appState, CaptureHistoryStore &history, Perform perform,
             std::function<void(const HistoryRecord &)> choose, QObject *parent = nullptr);
    ~TrayIcon() override;

    // A countdown's text in the tooltip while it runs; empty: it has ended.
    void showCountdown(const QString &text);

private:
    QAction *addAction(QMenu &menu, const QString &title, ShellAction action,
                       std::optional<int> delaySeconds = std::nullopt);
    void updateCaptureActions();
    QCoro::Task<> updateRecent();
    void showRecent(const QList<HistoryRecord> &records);

    AppState &m_appState;
    CaptureHistoryStore &m_history;
    Perform m_perform;
    std::function<void(const HistoryRecord &)> m_choose;
    std::unique_ptr<QMenu> m_menu;
    QMenu *m_recent = nullptr;
    std::unique_ptr<QSystemTrayIcon> m_icon;
    QList<QAction *> m_captureActions;
};

} // namespace glimra
