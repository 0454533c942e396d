#pragma once

#include <QObject>

#include <functional>
#include <memory>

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
// Recent (the last five captures, then Recent Captures…), Open Glimra, Settings…, Quit. Without
// a tray nothing shows and nothing else changes: a start of glimra reaches the running program.
// Main thread.
class TrayIcon : public QObject
{
    Q_OBJECT

public:
    static constexpr int recentCount = 5;

    // choose: what picking one of the recent captures does.
    TrayIcon(AppState &appState, CaptureHistoryStore &history, std::function<void(ShellAction)> perform,
             std::function<void(const HistoryRecord &)> choose, QObject *parent = nullptr);
    ~TrayIcon() override;

private:
    QAction *addAction(QMenu &menu, const QString &title, ShellAction action);
    void updateCaptureActions();
    QCoro::Task<> updateRecent();
    void showRecent(const QList<HistoryRecord> &records);

    AppState &m_appState;
    CaptureHistoryStore &m_history;
    std::function<void(ShellAction)> m_perform;
    std::function<void(const HistoryRecord &)> m_choose;
    std::unique_ptr<QMenu> m_menu;
    QMenu *m_recent = nullptr;
    std::unique_ptr<QSystemTrayIcon> m_icon;
    QList<QAction *> m_captureActions;
};

} // namespace glimra
