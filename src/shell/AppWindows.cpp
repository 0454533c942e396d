#include "shell/AppWindows.h"

#include <QCursor>
#include <QGuiApplication>
#include <QPixmapCache>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QScreen>
#include <QQuickWindow>

#include <malloc.h>

#include <algorithm>

#include "history/HistoryThumbnailProvider.h"
#include "ui/QmlModule.h"

namespace glimra {

AppWindows::AppWindows(ViewContext::Host &host, QObject *parent) : QObject(parent), m_host(host)
{
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    // Windows go out of sight in several ways (closed, faded out, deleted): whichever way, once
    // things have settled.
    m_release.setSingleShot(true);
    m_release.setInterval(2000);
    connect(&m_release, &QTimer::timeout, this, &AppWindows::releaseIfNoWindow);
    QCoreApplication::instance()->installEventFilter(this);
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

void AppWindows::prepare(const QString &file)
{
    addGlimraModule(engine());
    // The engine keeps what a component compiled after the component goes.
    QQmlComponent component(m_engine.get(), QUrl(QStringLiteral("qrc:/Glimra/") + file));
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
        centreOnPointerScreen(*window);
    }
    window->show();
    window->raise();
    window->requestActivate();
}

void AppWindows::releaseIfNoWindow()
{
    const QWindowList windows = QGuiApplication::topLevelWindows();
    if (std::any_of(windows.cbegin(), windows.cend(), [](const QWindow *window) { return window->isVisible(); }))
        return;
    // With none of its windows left (a faded preview is deleted, a closed window too), the engine
    // goes with everything it compiled and cached for them (some 3 MB in its loader thread, its
    // script heap): the next window makes it anew, as at the start.
    const bool quickWindowLeft = std::any_of(windows.cbegin(), windows.cend(), [](const QWindow *window) {
        return qobject_cast<const QQuickWindow *>(window) != nullptr;
    });
    if (m_engine && !quickWindowLeft) {
        m_engine.reset();
    } else if (m_engine) {
        m_engine->collectGarbage();
        m_engine->trimComponentCache();
    }
    QPixmapCache::clear();
    malloc_trim(0);
}

void AppWindows::centreOnPointerScreen(QWindow &window)
{
    // Where the user is looking; a Wayland compositor places windows itself and ignores this.
    QScreen *screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    window.setScreen(screen);
    window.setPosition(area.x() + (area.width() - window.width()) / 2, area.y() + (area.height() - window.height()) / 2);
}

bool AppWindows::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Hide && watched->isWindowType()) {
        m_release.start();
        return false;
    }
    if (event->type() == QEvent::Close && (watched == m_main || watched == m_settings || watched == m_history)) {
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
