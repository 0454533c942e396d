#include "shell/TrayIcon.h"

#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>

#include "core/AppState.h"

namespace glimra {

QIcon glimraIcon()
{
    return QIcon::fromTheme(QStringLiteral("com.glimra.app"), QIcon(QStringLiteral(":/Glimra/shell/com.glimra.app.svg")));
}

TrayIcon::TrayIcon(AppState &appState, std::function<void(ShellAction)> perform, QObject *parent)
    : QObject(parent)
    , m_appState(appState)
    , m_perform(std::move(perform))
    , m_menu(std::make_unique<QMenu>())
    , m_icon(std::make_unique<QSystemTrayIcon>())
{
    m_captureActions = {addAction(QStringLiteral("Capture Area"), ShellAction::captureArea),
                        addAction(QStringLiteral("Capture Full Screen"), ShellAction::captureFull),
                        addAction(QStringLiteral("Capture Window"), ShellAction::captureWindow)};
    m_menu->addSeparator();
    addAction(QStringLiteral("Open Glimra"), ShellAction::activate);
    addAction(QString::fromUtf8("Settings\u2026"), ShellAction::settings);
    m_menu->addSeparator();
    addAction(QStringLiteral("Quit"), ShellAction::quit);
    // Captures wait for the first-run steps, as the hot keys do.
    updateCaptureActions();
    connect(&appState, &AppState::onboardingCompleteChanged, this, &TrayIcon::updateCaptureActions);

    m_icon->setIcon(glimraIcon());
    m_icon->setToolTip(QStringLiteral("Glimra"));
    m_icon->setContextMenu(m_menu.get());
    connect(m_icon.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger)
            m_perform(ShellAction::activate);
    });
    m_icon->show();
}

TrayIcon::~TrayIcon() = default;

QAction *TrayIcon::addAction(const QString &title, ShellAction action)
{
    QAction *item = m_menu->addAction(title);
    connect(item, &QAction::triggered, this, [this, action] { m_perform(action); });
    return item;
}

void TrayIcon::updateCaptureActions()
{
    for (QAction *capture : std::as_const(m_captureActions))
        capture->setEnabled(m_appState.onboardingComplete());
}

} // namespace glimra
