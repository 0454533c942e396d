#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

#include "editor/EditorViewModel.h"
#include "shell/ViewContext.h"

class QQmlEngine;

namespace glimra {

// The program's top-level windows and the one QML engine that makes all of them (the preview
// panel and the display choice included). A window closed by the user is destroyed, giving its
// memory back; asking for it again makes it anew. See ViewContext for what views can reach.
// Main thread.
class AppWindows : public QObject
{
    Q_OBJECT

public:
    static inline const QString mainWindowFile = QStringLiteral("shell/MainWindow.qml");
    static inline const QString settingsWindowFile = QStringLiteral("settings/SettingsWindow.qml");
    static inline const QString historyWindowFile = QStringLiteral("history/HistoryWindow.qml");
    static inline const QString editorWindowFile = QStringLiteral("editor/EditorWindow.qml");

    // The Qt Quick software renderer is chosen here, before any window: it keeps a program that
    // runs all day small.
    explicit AppWindows(ViewContext::Host &host, QObject *parent = nullptr);
    ~AppWindows() override;

    // Made at first use, with the `App` singleton serving it and the captures' thumbnails; ended
    // once no window of it is left, and made again by the next one. Hold it only while using it.
    QQmlEngine &engine();

    // The engine made, and the window file compiled and kept, for a window shown soon.
    void prepare(const QString &file);

    // Shown, raised and asked for the focus (the window manager may refuse it); made if needed.
    void showMainWindow();
    void showSettingsWindow();
    void showHistoryWindow();
    // A window of its own for each capture edited; a second request for the same file raises it.
    // Why it cannot open (the file is missing or no picture), or none.
    std::optional<QString> showEditorWindow(const QString &path, std::function<void(const QString &)> deliver,
                                            EditorViewModel::Options options = {});
    QList<QQuickWindow *> editorWindows() const;

    QQuickWindow *mainWindow() const { return m_main; }
    QQuickWindow *settingsWindow() const { return m_settings; }
    QQuickWindow *historyWindow() const { return m_history; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void show(QPointer<QQuickWindow> &window, const QString &file, const char *what);
    // With no window left on the screen: what the engine (the engine itself once none of its
    // windows exists) and the allocator keep for windows that are gone goes back to the system,
    // for a program that waits in the background all day.
    void releaseIfNoWindow();
    static void centreOnPointerScreen(QWindow &window);

    ViewContext::Host &m_host;
    std::unique_ptr<QQmlEngine> m_engine;
    QPointer<QQuickWindow> m_main;
    QPointer<QQuickWindow> m_settings;
    QPointer<QQuickWindow> m_history;
    QList<QPointer<QQuickWindow>> m_editors;
    QTimer m_release;
};

} // namespace glimra
