#include "capture/QtCapturePlatform.h"

#include <QCoroSignal>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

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
    for (QWindow *window : QGuiApplication::topLevelWindows())
        window->hide();
}

bool QtCapturePlatform::mayRecordScreen()
{
    return x11ScreenReadable();
}

} // namespace glimra
