#include "capture/QtCapturePlatform.h"

#include <QCoroSignal>
#include <QCoroTimer>
#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <utility>

#include "capture/DisplayChoiceViewModel.h"
#include "platform/WaylandRoundTrip.h"
#include "platform/X11Monitors.h"
#include "platform/X11ScreenAccess.h"
#include "platform/X11WindowsGone.h"
#include "ui/QmlModule.h"

namespace glimra {

namespace {

// Waits for the display server's confirmation, at most `limit`, and not past a cancellation.
template<typename Confirmation>
QCoro::Task<> awaitConfirmation(Confirmation &confirmation, std::chrono::milliseconds limit, const CancellationToken &token)
{
    // A coarse timer may fire 5 % early.
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.setTimerType(Qt::PreciseTimer);
    QObject::connect(&deadline, &QTimer::timeout, &confirmation, &Confirmation::giveUp);
    deadline.start(limit);
    const CancellationToken::Registration stop = token.onCancel([&confirmation] { confirmation.giveUp(); });
    if (!confirmation.isFinished())
        co_await qCoro(&confirmation, &Confirmation::finished);
}

} // namespace

QtCapturePlatform::QtCapturePlatform(QQmlEngine &engine, std::function<void()> bringToFront)
    : QtCapturePlatform([&engine]() -> QQmlEngine & { return engine; }, std::move(bringToFront))
{
}

QtCapturePlatform::QtCapturePlatform(std::function<QQmlEngine &()> engine, std::function<void()> bringToFront)
    : m_engine(std::move(engine)), m_bringToFront(std::move(bringToFront))
{
}

QList<DisplayInfo> QtCapturePlatform::displays()
{
    const QList<QScreen *> screens = QGuiApplication::screens();
    const auto identity = [&screens](const QString &connector) {
        for (const QScreen *screen : screens) {
            if (screen->name() == connector)
                return DisplayIdentity{screen->manufacturer(), screen->model(), connector};
        }
        return DisplayIdentity{{}, {}, connector};
    };
    QList<DisplayIdentity> identities;
    QList<DisplayInfo> list;
    // Qt's screen geometry keeps a monitor's origin in the server's pixels but gives its size in
    // scaled units: on X11 the monitors come from the server itself.
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        for (const X11Monitor &monitor : x11Monitors()) {
            identities.append(identity(monitor.name));
            list.append({{}, QRectF(monitor.pixels), monitor.pixels});
        }
    }
    if (list.isEmpty()) {
        for (const QScreen *screen : screens) {
            identities.append(identity(screen->name()));
            list.append({{}, QRectF(screen->geometry())});
        }
    }
    const QStringList names = DisplayChoice::names(identities);
    for (qsizetype i = 0; i < list.size(); ++i)
        list[i].name = names[i];
    return list;
}

QCoro::Task<std::optional<int>> QtCapturePlatform::chooseDisplay(QList<DisplayInfo> sortedDisplays)
{
    const QStringList titles = DisplayChoice::buttonTitles(sortedDisplays);
    // A second request while the choice is open (the hot key pressed again) brings that one
    // forward and takes its answer; a choice of other displays replaces it.
    if (m_choice && m_choice->viewModel && m_choice->viewModel->displayTitles() != titles)
        m_choice->viewModel->cancel();
    if (!m_choice || !m_choice->viewModel) {
        auto *viewModel = new DisplayChoiceViewModel(titles);
        const QVariantMap required{{QStringLiteral("viewModel"), QVariant::fromValue(static_cast<QObject *>(viewModel))}};
        std::unique_ptr<QObject> created =
            createFromModule(m_engine(), QStringLiteral("capture/DisplayChoiceDialog.qml"), "Display choice", required);
        if (!created) {
            delete viewModel;
            co_return std::nullopt;
        }
        viewModel->setParent(created.get());
        // Gone once every request that waits on it has its answer; later, since the answer comes
        // from inside one of its signals.
        m_choice = std::shared_ptr<OpenChoice>(new OpenChoice{created.release(), viewModel}, [](OpenChoice *choice) {
            if (choice->window) {
                if (auto *window = qobject_cast<QWindow *>(choice->window.data()))
                    window->hide();
                choice->window->deleteLater();
            }
            delete choice;
        });
    }
    const std::shared_ptr<OpenChoice> choice = m_choice;
    if (auto *window = qobject_cast<QWindow *>(choice->window.data())) {
        // In the middle of the monitor the user works on (the pointer's), at that monitor's scale.
        if (!window->isVisible()) {
            if (QScreen *screen = QGuiApplication::screenAt(QCursor::pos())) {
                window->setScreen(screen);
                const QRect available = screen->availableGeometry();
                window->setPosition(available.center() - QPoint(window->width() / 2, window->height() / 2));
            }
        }
        window->show();
        window->raise();
        window->requestActivate();
    }
    const QPointer<DisplayChoiceViewModel> viewModel = choice->viewModel;
    const int index = co_await qCoro(viewModel.data(), &DisplayChoiceViewModel::finished);
    if (m_choice == choice)
        m_choice.reset();
    if (index < 0)
        co_return std::nullopt;
    co_return index;
}

void QtCapturePlatform::bringMainWindowToFront()
{
    if (m_bringToFront)
        m_bringToFront();
}

QCoro::Task<HiddenWindows> QtCapturePlatform::hideApplication(std::chrono::milliseconds limit, CancellationToken token)
{
    ++m_hiddenBy;
    QList<quint32> shown;
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        if (!window->isVisible())
            continue;
        shown.append(quint32(window->winId()));
        // The preview of an earlier capture gives way to the next one's; it does not come back.
        if (window->type() != Qt::Tool && window->type() != Qt::ToolTip && window->type() != Qt::Popup)
            m_hidden.append({window, window->position()});
    }
    // Nothing of ours on the screen, nothing to wait for: the common case of a hot key.
    if (shown.isEmpty())
        co_return HiddenWindows{};

    // Watched before they go, so that no notice of their going is missed.
    const bool x11 = QGuiApplication::platformName() == QLatin1String("xcb");
    std::unique_ptr<X11WindowsGone> x11Watch = x11 ? X11WindowsGone::watch(shown) : nullptr;
    for (QWindow *window : QGuiApplication::topLevelWindows())
        window->hide();

    if (x11Watch) {
        if (x11Watch->onScreen() == 0)
            co_return HiddenWindows{};
        x11Watch->start();
        co_await awaitConfirmation(*x11Watch, limit, token);
        co_return HiddenWindows{x11Watch->onScreen(), x11Watch->isConfirmed()};
    }
    if (std::unique_ptr<WaylandRoundTrip> roundTrip = WaylandRoundTrip::start()) {
        co_await awaitConfirmation(*roundTrip, limit, token);
        co_return HiddenWindows{int(shown.size()), roundTrip->isConfirmed()};
    }
    // No way to ask this display server: the whole wait.
    QTimer wait;
    wait.setSingleShot(true);
    wait.setTimerType(Qt::PreciseTimer);
    wait.start(limit);
    const CancellationToken::Registration stop = token.onCancel([&wait] { wait.start(0); });
    co_await wait;
    co_return HiddenWindows{int(shown.size()), false};
}

void QtCapturePlatform::restoreApplication()
{
    if (m_hiddenBy == 0 || --m_hiddenBy > 0)
        return;
    const QList<HiddenWindow> hidden = std::exchange(m_hidden, {});
    for (const HiddenWindow &entry : hidden) {
        if (!entry.window || entry.window->isVisible())
            continue;
        // Wayland leaves the place to the compositor.
        if (!QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
            entry.window->setPosition(entry.position);
        entry.window->show();
    }
}

bool QtCapturePlatform::mayRecordScreen()
{
    return x11ScreenReadable();
}

} // namespace glimra
