#include "capture/QtCapturePlatform.h"

#include <QCoroSignal>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include <utility>

#include "capture/DisplayChoiceViewModel.h"
#include "platform/X11ScreenAccess.h"
#include "ui/QmlModule.h"

namespace glimra {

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

void QtCapturePlatform::hideApplication()
{
    ++m_hiddenBy;
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        if (!window->isVisible())
            continue;
        // The preview of an earlier capture gives way to the next one's; it does not come back.
        if (window->type() != Qt::Tool && window->type() != Qt::ToolTip && window->type() != Qt::Popup)
            m_hidden.append({window, window->position()});
        window->hide();
    }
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
