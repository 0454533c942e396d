#include "capture/QtCapturePlatform.h"

#include <QCoroSignal>
#include <QCoroTimer>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include "capture/DisplayChoiceViewModel.h"
#include "platform/WaylandRoundTrip.h"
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
    : m_engine(engine), m_bringToFront(std::move(bringToFront))
{
}

QList<DisplayInfo> QtCapturePlatform::displays()
{
    QList<DisplayInfo> list;
    for (QScreen *screen : QGuiApplication::screens()) {
        const QString model = (screen->manufacturer() + u' ' + screen->model()).trimmed();
        list.append({model.isEmpty() ? screen->name() : model, QRectF(screen->geometry())});
    }
    return list;
}

QCoro::Task<std::optional<int>> QtCapturePlatform::chooseDisplay(QList<DisplayInfo> sortedDisplays)
{
    auto *viewModel = new DisplayChoiceViewModel(DisplayChoice::buttonTitles(sortedDisplays));
    const QVariantMap required{{QStringLiteral("viewModel"), QVariant::fromValue(static_cast<QObject *>(viewModel))}};
    std::unique_ptr<QObject> window = createFromModule(m_engine, QStringLiteral("capture/DisplayChoiceDialog.qml"), "Display choice", required);
    if (!window) {
        delete viewModel;
        co_return std::nullopt;
    }
    viewModel->setParent(window.get());
    if (auto *quickWindow = qobject_cast<QWindow *>(window.get())) {
        quickWindow->show();
        quickWindow->requestActivate();
    }
    const int index = co_await qCoro(viewModel, &DisplayChoiceViewModel::finished);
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
    QList<quint32> shown;
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        if (window->isVisible())
            shown.append(quint32(window->winId()));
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

bool QtCapturePlatform::mayRecordScreen()
{
    return x11ScreenReadable();
}

} // namespace glimra
