#pragma once

#include <QCoroTask>
#include <QDBusContext>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

#include "core/CoreModel.h"

namespace glimra {

// How one capture ended, as `glimra --capture MODE --wait` reports it.
struct CaptureOutcome
{
    enum class Status { delivered, failed, cancelled };
    Status status = Status::failed;
    // Delivered: what was put on the clipboard (the link, or the path). Otherwise the one-line reason.
    QString text;

    friend bool operator==(const CaptureOutcome &, const CaptureOutcome &) = default;
};

// The outcome a state ends a run with; none for a state that does not end one.
std::optional<CaptureOutcome> outcomeOf(const CaptureState &state);

// Holds the first outcome it is given and says so once.
class OutcomeWaiter : public QObject
{
    Q_OBJECT

public:
    std::optional<CaptureOutcome> outcome;
    void end(CaptureOutcome ending)
    {
        if (outcome)
            return;
        outcome = std::move(ending);
        emit ended();
    }

signals:
    void ended();
};

// The running Glimra's side of --wait: the interface com.glimra.app.Capture at
// /com/glimra/app/Capture, whose CaptureAndWait(mode) answers once the capture has ended (the
// text delivered, or an error com.glimra.app.Error.Failed / .Cancelled with the reason);
// CaptureAndWaitDelayed(mode, seconds) takes the picture after that many seconds.
class CaptureWaitBus : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.glimra.app.Capture")

public:
    static inline const QString objectPath = QStringLiteral("/com/glimra/app/Capture");
    static inline const QString interfaceName = QStringLiteral("com.glimra.app.Capture");
    static inline const QString failedError = QStringLiteral("com.glimra.app.Error.Failed");
    static inline const QString cancelledError = QStringLiteral("com.glimra.app.Error.Cancelled");

    using Handler = std::function<QCoro::Task<CaptureOutcome>(CaptureMode, std::optional<int> delaySeconds)>;

    explicit CaptureWaitBus(Handler handler, QObject *parent = nullptr);

    // Serves the interface on the session bus; false without one.
    bool serve();
    // A later start's side: hands the capture to the Glimra holding the bus name and waits for
    // its outcome; unreachable is a failure with the bus's reason.
    static CaptureOutcome forward(CaptureMode mode, std::optional<int> delaySeconds = std::nullopt);

public slots:
    Q_SCRIPTABLE QString CaptureAndWait(const QString &mode);
    Q_SCRIPTABLE QString CaptureAndWaitDelayed(const QString &mode, int seconds);

private:
    QString start(const QString &mode, std::optional<int> delaySeconds);
    QCoro::Task<> answer(QDBusMessage call, CaptureMode mode, std::optional<int> delaySeconds);

    Handler m_handler;
};

} // namespace glimra
