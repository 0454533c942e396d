#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

#include "core/Services.h"

class QQmlEngine;

namespace glimra {

class CaptureCountdown;

// The countdowns of delayed captures: the panel that shows the seconds left (gone before the
// picture) and the tray's tooltip. At most one runs. Main thread.
class CountdownHost : public QObject
{
    Q_OBJECT

public:
    // status: the countdown's text while one runs, empty once it has ended.
    CountdownHost(std::function<QQmlEngine &()> engine, std::function<void(const QString &)> status,
                  QObject *parent = nullptr);

    // The wait of a capture that takes its picture `seconds` from now. It throws
    // AppError::cancelled when the user cancels, CancellationError when the run is stopped.
    CaptureService::Wait wait(CaptureMode mode, int seconds);
    // Cancels the running countdown: true when one ran.
    bool cancelRunning();
    bool isRunning() const;

private:
    QCoro::Task<> countDown(CaptureMode mode, int seconds, CancellationToken token);

    std::function<QQmlEngine &()> m_engine;
    std::function<void(const QString &)> m_status;
    QPointer<CaptureCountdown> m_running;
};

} // namespace glimra
