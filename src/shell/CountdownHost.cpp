/*
 * Shows a countdown panel before a delayed picture, and either returns when the time is up or
 * throws. wait() hands the capture service a callable that holds only a QPointer, so a destroyed
 * host cancels instead of being used. countDown stops any earlier countdown, loads the panel with
 * the new countdown as its required property, ticks once a second and forwards the remaining-time
 * text to the status callback. A token cancellation throws CancellationError, and any other early
 * end throws AppError::cancelled.
 */
#include "shell/CountdownHost.h"

#include <QCoroSignal>
#include <QQmlEngine>
#include <QTimer>
#include <QWindow>

#include "capture/CaptureCountdown.h"
#include "core/AppError.h"
#include "core/Logging.h"
#include "ui/QmlModule.h"

namespace glimra {

CountdownHost::CountdownHost(std::function<QQmlEngine &()> engine, std::function<void(const QString &)> status,
                             QObject *parent)
    : QObject(parent), m_engine(std::move(engine)), m_status(std::move(status))
{
}

CaptureService::Wait CountdownHost::wait(CaptureMode mode, int seconds)
{
    QPointer<CountdownHost> self(this);
    return [self, mode, seconds](CancellationToken token) -> QCoro::Task<> {
        if (!self)
            throw CancellationError();
        co_await self->countDown(mode, seconds, std::move(token));
    };
}

bool CountdownHost::isRunning() const
{
    return m_running && m_running->isRunning();
}

bool CountdownHost::cancelRunning()
{
    if (!isRunning())
        return false;
    m_running->cancel();
    return true;
}

QCoro::Task<> CountdownHost::countDown(CaptureMode mode, int seconds, CancellationToken token)
{
    // Only one countdown runs at a time; m_running then points at the new one.
    cancelRunning();
    qCInfo(lcCapture, "Capture waits %d s before its picture mode=%s", seconds, qUtf8Printable(rawValue(mode)));
    auto *countdown = new CaptureCountdown(mode, seconds);
    m_running = countdown;
    const QVariantMap required{{QStringLiteral("countdown"), QVariant::fromValue(static_cast<QObject *>(countdown))}};
    std::unique_ptr<QObject> panel =
        createFromModule(m_engine(), QStringLiteral("capture/CountdownPanel.qml"), "Countdown panel", required);
    // The panel stays up until the capture has taken it off the screen and made sure it is gone;
    // it goes then, with its countdown.
    QObject *owner = panel ? panel.release() : nullptr;
    // Parented to the panel, the countdown goes with it; without a panel it is deleted below by
    // hand.
    if (owner)
        countdown->setParent(owner);
    auto *window = qobject_cast<QWindow *>(owner);
    if (window) {
        // Hidden by anything but the capture (the desktop closing it): no picture.
        connect(window, &QWindow::visibleChanged, window, [window, countdown](bool visible) {
            if (visible)
                return;
            countdown->cancel();
            window->deleteLater();
        });
        window->show();
        window->requestActivate();
    } else if (owner) {
        owner->deleteLater();
    }
    // Guarded, since the countdown can be deleted with its window while this coroutine waits.
    const QPointer<CaptureCountdown> alive(countdown);
    QPointer<CountdownHost> self(this);
    const auto status = [self](const QString &text) {
        if (self && self->m_status)
            self->m_status(text);
    };
    connect(countdown, &CaptureCountdown::remainingChanged, this, [status, alive] {
        if (alive)
            status(alive->text());
    });
    status(countdown->text());

    QTimer second;
    second.setInterval(1000);
    connect(&second, &QTimer::timeout, countdown, &CaptureCountdown::tick);
    // The registration lives until the coroutine returns, so token cancellation reaches the
    // countdown only during the wait.
    const CancellationToken::Registration stop = token.onCancel([alive] {
        if (alive)
            alive->cancel();
    });
    bool elapsed = false;
    if (countdown->isRunning()) {
        second.start();
        elapsed = co_await qCoro(countdown, &CaptureCountdown::finished);
    }
    second.stop();
    status(QString());
    if (!elapsed) {
        if (window)
            window->hide();
        else
            delete alive.data();
        // A token cancellation reports CancellationError; anything else, such as the user closing
        // the panel, reports AppError::cancelled.
        if (token.isCancelled())
            throw CancellationError();
        qCInfo(lcCapture, "Countdown cancelled by the user mode=%s", qUtf8Printable(rawValue(mode)));
        throw AppError::cancelled();
    }
    // With a window, the countdown stays alive under it, and the panel is left up for the capture
    // to take down.
    if (!window)
        delete alive.data();
}

} // namespace glimra
