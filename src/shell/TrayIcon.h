#pragma once

#include <QObject>

#include <functional>
#include <memory>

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
// Open Glimra, Settings…, Quit. Without a tray nothing shows and nothing else changes: a start
// of glimra reaches the running program. Main thread.
class TrayIcon : public QObject
{
    Q_OBJECT

public:
    TrayIcon(AppState &appState, std::function<void(ShellAction)> perform, QObject *parent = nullptr);
    ~TrayIcon() override;

private:
    QAction *addAction(const QString &title, ShellAction action);
    void updateCaptureActions();

    AppState &m_appState;
    std::function<void(ShellAction)> m_perform;
    std::unique_ptr<QMenu> m_menu;
    std::unique_ptr<QSystemTrayIcon> m_icon;
    QList<QAction *> m_captureActions;
};

} // namespace glimra
