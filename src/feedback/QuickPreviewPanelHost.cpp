/*
 * Draws the presenter's panel as a QML window and shows its context menu. open creates the window
 * from the module, places it at the start rectangle with zero opacity and animates it to the
 * target; closeNow deletes it at once, while fadeOut detaches it, slides it down and deletes it
 * after the animation. Menus are rebuilt from the presenter's items on each request, each action
 * calling back with its tag, and opening or closing a menu tells the presenter so it can hold or
 * reschedule dismissal.
 */
#include "feedback/QuickPreviewPanelHost.h"

#include <QGuiApplication>
#include <QMenu>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <xcb/xcb.h>

#include <cstdlib>

#include "ui/QmlModule.h"

namespace glimra {

namespace {

// _NET_WM_DESKTOP 0xFFFFFFFF: on every virtual desktop.
void showOnAllDesktops(QWindow *window)
{
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    // Only an X11 connection has this interface; elsewhere the call does nothing.
    if (!x11)
        return;
    xcb_connection_t *c = x11->connection();
    static const char name[] = "_NET_WM_DESKTOP";
    // Atoms must be interned by name before the property can be set.
    xcb_intern_atom_reply_t *atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof name - 1, name), nullptr);
    if (!atom)
        return;
    const quint32 all = 0xFFFFFFFF;
    // One 32-bit CARDINAL value, replacing any desktop the window manager assigned.
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, xcb_window_t(window->winId()), atom->atom, XCB_ATOM_CARDINAL, 32, 1, &all);
    // xcb replies are malloc'ed and freed by the caller.
    std::free(atom);
}

// What fades: the window where the platform sets a window's opacity; on Wayland, which has no
// such request, the window's content over its transparent background.
QObject *fadingPart(QQuickWindow *window)
{
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        return window->contentItem();
    return window;
}

QAbstractAnimation *slideAndFade(QQuickWindow *window, int toY, qreal toOpacity, QEasingCurve curve)
{
    // Parented to the window, so deleting the window also deletes a running animation.
    auto *group = new QParallelAnimationGroup(window);
    auto *move = new QPropertyAnimation(window, "y", group);
    // Only end values are set, so each animation starts from the window's current position and
    // opacity.
    move->setEndValue(toY);
    move->setDuration(QuickPreviewPanelHost::animationMilliseconds);
    move->setEasingCurve(curve);
    auto *fade = new QPropertyAnimation(fadingPart(window), "opacity", group);
    fade->setEndValue(toOpacity);
    fade->setDuration(QuickPreviewPanelHost::animationMilliseconds);
    fade->setEasingCurve(curve);
    return group;
}

} // namespace

QuickPreviewPanelHost::QuickPreviewPanelHost(MacOSCapturePreviewPresenter &presenter, QQmlEngine &engine)
    : QuickPreviewPanelHost(presenter, [&engine]() -> QQmlEngine & { return engine; })
{
}

QuickPreviewPanelHost::QuickPreviewPanelHost(MacOSCapturePreviewPresenter &presenter,
                                             std::function<QQmlEngine &()> engine)
    : m_presenter(presenter), m_engine(std::move(engine))
{
    connect(&presenter, &MacOSCapturePreviewPresenter::contextMenuRequested, this, &QuickPreviewPanelHost::showContextMenu);
}

QuickPreviewPanelHost::~QuickPreviewPanelHost()
{
    delete m_menu;
    delete m_window;
}

void QuickPreviewPanelHost::open(const QRect &start, const QRect &target)
{
    // The QML root requires the presenter, whose properties it draws and whose invokables it
    // calls.
    const QVariantMap required{{QStringLiteral("presenter"), QVariant::fromValue(static_cast<QObject *>(&m_presenter))}};
    std::unique_ptr<QObject> made = createFromModule(m_engine(), panelFile, "Capture preview", required);
    auto *window = qobject_cast<QQuickWindow *>(made.get());
    if (!window)
        return;
    // Ownership passes to the host only after the cast succeeds; otherwise the unique_ptr deletes
    // the object.
    made.release();
    m_window = window;
    window->setGeometry(start);
    // Invisible before it is shown, so the first frame doesn't flash at full opacity.
    fadingPart(window)->setProperty("opacity", 0.0);
    // The native window must exist before its desktop property can be set.
    window->create();
    showOnAllDesktops(window);
    window->show();
    window->raise();
    slideAndFade(window, target.y(), 1.0, QEasingCurve::OutQuad)->start(QAbstractAnimation::DeleteWhenStopped);
}

void QuickPreviewPanelHost::closeNow()
{
    delete m_window;
}

void QuickPreviewPanelHost::fadeOut()
{
    QQuickWindow *window = m_window;
    // Detached first, so a later closeNow or bringToFront leaves the fading window alone.
    m_window.clear();
    if (!window)
        return;
    QAbstractAnimation *animation = slideAndFade(window, window->y() + MacOSCapturePreviewPresenter::slideDistance, 0.0,
                                                 QEasingCurve::InQuad);
    // The window deletes itself only once the slide and fade have finished.
    connect(animation, &QAbstractAnimation::finished, window, &QObject::deleteLater);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void QuickPreviewPanelHost::bringToFront()
{
    if (m_window)
        m_window->raise();
}

void QuickPreviewPanelHost::showContextMenu(const QPoint &globalPosition)
{
    // A menu still open from an earlier request is replaced.
    delete m_menu;
    auto *menu = new QMenu;
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (const PreviewMenuItem &item : m_presenter.contextMenu()) {
        if (item.title.isEmpty()) {
            menu->addSeparator();
            continue;
        }
        QAction *action = menu->addAction(item.title);
        const int tag = item.tag;
        // The tag is captured by value; the presenter maps it back to the action.
        connect(action, &QAction::triggered, &m_presenter, [this, tag] { m_presenter.menuActionTapped(tag); });
    }
    // These hooks stop and restart the presenter's automatic dismissal while the menu is shown.
    connect(menu, &QMenu::aboutToShow, &m_presenter, &MacOSCapturePreviewPresenter::menuWillOpen);
    connect(menu, &QMenu::aboutToHide, &m_presenter, &MacOSCapturePreviewPresenter::menuDidClose);
    m_menu = menu;
    menu->popup(globalPosition);
}

} // namespace glimra
