#include "capture/QtCapturePlatform.h"

#include <QCoroSignal>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QScreen>
#include <QWindow>

#include "app/Logging.h"
#include "capture/DisplayChoiceViewModel.h"
#include "platform/X11ScreenAccess.h"
#include "ui/QmlModule.h"

namespace glimra {

QtCapturePlatform::QtCapturePlatform(std::function<void()> bringToFront) : m_bringToFront(std::move(bringToFront)) {}

QtCapturePlatform::~QtCapturePlatform() = default;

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
    if (!m_engine) {
        m_engine = std::make_unique<QQmlEngine>();
        addGlimraModule(*m_engine);
    }
    auto *viewModel = new DisplayChoiceViewModel(DisplayChoice::buttonTitles(sortedDisplays));
    QQmlComponent component(m_engine.get(), QUrl(QStringLiteral("qrc:/Glimra/capture/DisplayChoiceDialog.qml")));
    const QVariantMap initial{{QStringLiteral("viewModel"), QVariant::fromValue(static_cast<QObject *>(viewModel))}};
    // Creating from a component that failed to load crashes Qt 6.4.
    std::unique_ptr<QObject> window(component.isError() ? nullptr : component.createWithInitialProperties(initial));
    if (!window) {
        qCCritical(lcCapture, "Display choice failed to load: %s", qUtf8Printable(component.errorString()));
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
