#include "shell/AppWindows.h"

#include <QQmlEngine>
#include <QQuickWindow>
#include <QTimer>

#include "history/HistoryThumbnailProvider.h"
#include "ui/QmlModule.h"

namespace glimra {

AppWindows::AppWindows(ViewContext::Host &host, QObject *parent) : QObject(parent), m_host(host)
{
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
}

AppWindows::~AppWindows()
{
    delete m_main;
    delete m_settings;
    delete m_history;
}

QQmlEngine &AppWindows::engine()
{
    if (!m_engine) {
        m_engine = std::make_unique<QQmlEngine>();
        addGlimraModule(*m_engine);
        new ViewContext(m_host, *m_engine);
        m_engine->addImageProvider(HistoryThumbnailProvider::name, new HistoryThumbnailProvider(m_host.thumbnailCache()));
    }
    return *m_engine;
}

void AppWindows::showMainWindow()
{
    show(m_main, mainWindowFile, "Main window");
}

void AppWindows::showSettingsWindow()
{
    show(m_settings, settingsWindowFile, "Settings window");
}

void AppWindows::showHistoryWindow()
{
    show(m_history, historyWindowFile, "History window");
}

void AppWindows::show(QPointer<QQuickWindow> &window, const QString &file, const char *what)
{
    if (!window) {
        std::unique_ptr<QObject> made = createFromModule(engine(), file, what);
        window = qobject_cast<QQuickWindow *>(made.get());
        if (!window)
            return;
        made.release();
        window->installEventFilter(this);
    }
    window->show();
    window->raise();
    window->requestActivate();
}

bool AppWindows::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Close) {
        // Once the close has gone through (a view may refuse it), the window goes for good.
        auto *window = qobject_cast<QWindow *>(watched);
        QTimer::singleShot(0, window, [window] {
            if (!window->isVisible())
                window->deleteLater();
        });
    }
    return false;
}

} // namespace glimra
