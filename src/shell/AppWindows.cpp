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

#include "core/AppError.h"
#include "editor/EditedCapture.h"
#include "editor/EditorViewModel.h"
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
    for (const auto &editor : std::as_const(m_editors))
        delete editor.data();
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

std::optional<QString> AppWindows::showEditorWindow(const QString &path, std::function<void(const QString &)> deliver,
                                                    EditorViewModel::Options options)
{
    m_editors.removeAll(nullptr);
    for (const auto &editor : std::as_const(m_editors)) {
        if (editor->property("editedFile").toString() == path) {
            // A caller waiting for this window's end would wait for an editor it did not open.
            if (options.cancelled)
                return QStringLiteral("it is being edited already");
            editor->show();
            editor->raise();
            editor->requestActivate();
            return std::nullopt;
        }
    }
    QImage capture;
    try {
        capture = loadCaptureForEditing(path);
    } catch (const AppError &error) {
        return error.detail();
    }
    auto viewModel = std::make_unique<EditorViewModel>(std::move(capture), path, std::move(deliver), std::move(options));
    std::unique_ptr<QObject> made = createFromModule(engine(), editorWindowFile, "Editor window",
                                                     {{QStringLiteral("viewModel"), QVariant::fromValue(viewModel.get())}});
    auto *window = qobject_cast<QQuickWindow *>(made.get());
    if (!window)
        return QStringLiteral("the editor window could not be made");
    made.release();
    viewModel.release()->setParent(window);
    window->setProperty("editedFile", path);
    m_editors.append(window);
    centreOnPointerScreen(*window);
    window->show();
    window->raise();
    window->requestActivate();
    return std::nullopt;
}

QList<QQuickWindow *> AppWindows::editorWindows() const
{
    QList<QQuickWindow *> windows;
    for (const auto &editor : m_editors)
        if (editor)
            windows << editor.data();
    return windows;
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
    const bool editor = std::any_of(m_editors.cbegin(), m_editors.cend(), [watched](const auto &w) { return w == watched; });
    if (event->type() == QEvent::Close && (watched == m_main || watched == m_settings || watched == m_history || editor)) {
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
