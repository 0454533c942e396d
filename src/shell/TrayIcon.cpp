/*
 * Builds and keeps the tray menu: immediate and delayed capture entries, a Recent submenu filled
 * from the capture history, and entries to open the main window, open the settings and quit. Each
 * entry forwards its action, plus a delay for the delayed ones, to the perform callback. The
 * capture entries follow the app state's onboarding flag. The Recent submenu is rebuilt by an
 * asynchronous read each time the history store reports a change. A running countdown shows only
 * in the icon's tooltip.
 */
#include "shell/TrayIcon.h"

#include <QIcon>
#include <QMenu>
#include <QPointer>
#include <QSystemTrayIcon>

#include "core/AppState.h"
#include "core/Async.h"
#include "history/HistoryPresentation.h"

namespace glimra {

QIcon glimraIcon()
{
    // The theme's icon comes first; the built-in resource is used only when the theme has none.
    return QIcon::fromTheme(QStringLiteral("com.glimra.app"), QIcon(QStringLiteral(":/Glimra/shell/com.glimra.app.svg")));
}

TrayIcon::TrayIcon(AppState &appState, CaptureHistoryStore &history, Perform perform,
                   std::function<void(const HistoryRecord &)> choose, QObject *parent)
    : QObject(parent)
    , m_appState(appState)
    , m_history(history)
    , m_perform(std::move(perform))
    , m_choose(std::move(choose))
    , m_menu(std::make_unique<QMenu>())
    , m_icon(std::make_unique<QSystemTrayIcon>())
{
    // Only the six capture entries go into m_captureActions, so only they are disabled until
    // onboarding completes; Recent, Open, Settings and Quit always stay usable.
    m_captureActions = {addAction(*m_menu, QStringLiteral("Capture Area"), ShellAction::captureArea),
                        addAction(*m_menu, QStringLiteral("Capture Full Screen"), ShellAction::captureFull),
                        addAction(*m_menu, QStringLiteral("Capture Window"), ShellAction::captureWindow)};
    m_menu->addSeparator();
    // With menuDelaySeconds at 5 this gives " in 5 s", which is appended to each delayed entry's
    // title.
    const QString in = QStringLiteral(" in ") + QString::number(menuDelaySeconds) + QStringLiteral(" s");
    m_captureActions << addAction(*m_menu, QStringLiteral("Capture Area") + in, ShellAction::captureArea, menuDelaySeconds)
                     << addAction(*m_menu, QStringLiteral("Capture Full Screen") + in, ShellAction::captureFull,
                                  menuDelaySeconds)
                     << addAction(*m_menu, QStringLiteral("Capture Window") + in, ShellAction::captureWindow,
                                  menuDelaySeconds);
    m_menu->addSeparator();
    m_recent = m_menu->addMenu(QStringLiteral("Recent"));
    // Shows the "No captures yet" placeholder at once, because the history read below finishes
    // only later.
    showRecent({});
    addAction(*m_menu, QStringLiteral("Open Glimra"), ShellAction::activate);
    addAction(*m_menu, QString::fromUtf8("Settings\u2026"), ShellAction::settings);
    m_menu->addSeparator();
    addAction(*m_menu, QStringLiteral("Quit"), ShellAction::quit);
    // Captures wait for the first-run steps, as the hot keys do.
    updateCaptureActions();
    connect(&appState, &AppState::onboardingCompleteChanged, this, &TrayIcon::updateCaptureActions);
    // Every change starts a new detached read; nothing here cancels an earlier one.
    connect(&m_history, &CaptureHistoryStore::changed, this, [this] { runDetached(updateRecent(), "tray recent"); });
    runDetached(updateRecent(), "tray recent");

    m_icon->setIcon(glimraIcon());
    m_icon->setToolTip(QStringLiteral("Glimra"));
    m_icon->setContextMenu(m_menu.get());
    // Only a Trigger activation opens the main window; the context menu covers the other reasons.
    connect(m_icon.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger)
            m_perform(ShellAction::activate, std::nullopt);
    });
    m_icon->show();
}

TrayIcon::~TrayIcon() = default;

QAction *TrayIcon::addAction(QMenu &menu, const QString &title, ShellAction action, std::optional<int> delaySeconds)
{
    QAction *item = menu.addAction(title);
    // The lambda copies the action and the delay, so each entry keeps its own values. Because this
    // object is the connection's context, the lambda runs only while the tray lives.
    connect(item, &QAction::triggered, this, [this, action, delaySeconds] { m_perform(action, delaySeconds); });
    return item;
}

void TrayIcon::showCountdown(const QString &text)
{
    // Empty text restores the plain "Glimra" tooltip; otherwise text "3" shows as "Glimra: 3".
    m_icon->setToolTip(text.isEmpty() ? QStringLiteral("Glimra") : QStringLiteral("Glimra: ") + text);
}

void TrayIcon::updateCaptureActions()
{
    for (QAction *capture : std::as_const(m_captureActions))
        capture->setEnabled(m_appState.onboardingComplete());
}

QCoro::Task<> TrayIcon::updateRecent()
{
    // The guard is taken before the first suspension. If the tray is destroyed while the read is
    // pending, the result is dropped instead of touching a deleted menu.
    QPointer<TrayIcon> self(this);
    HistoryQuery newest;
    newest.limit = recentCount;
    QList<HistoryRecord> records;
    try {
        // Both creating the task and awaiting it sit inside the try, so an AppError from either
        // one ends up in the catch.
        QCoro::Task<QList<HistoryRecord>> read = m_history.records(newest);
        records = co_await std::move(read);
    } catch (const AppError &) {
        // The history window says why; the menu stays as it was.
        co_return;
    }
    if (self)
        showRecent(records);
}

void TrayIcon::showRecent(const QList<HistoryRecord> &records)
{
    // Clearing also removes the earlier "Recent Captures…" entry, which is why it is added again
    // at the end.
    m_recent->clear();
    // A single "now" is used, so every title is computed against the same moment.
    const QDateTime now = QDateTime::currentDateTime();
    for (const HistoryRecord &record : records) {
        QAction *item = m_recent->addAction(history::menuTitle(record, now));
        // The record is copied into the lambda, so choosing it later does not depend on the list
        // passed in here.
        connect(item, &QAction::triggered, this, [this, record] { m_choose(record); });
    }
    if (records.isEmpty())
        m_recent->addAction(QStringLiteral("No captures yet"))->setEnabled(false);
    m_recent->addSeparator();
    addAction(*m_recent, QString::fromUtf8("Recent Captures\u2026"), ShellAction::history);
}

} // namespace glimra
