#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include "core/CoreModel.h"

namespace glimra {

// The seconds before a delayed capture's picture: what the countdown panel and the tray show, and
// its end. Counts only when told that a second has passed. Main thread.
class CaptureCountdown : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created for a delayed capture")
    Q_PROPERTY(int remainingSeconds READ remainingSeconds NOTIFY remainingChanged)
    Q_PROPERTY(QString text READ text NOTIFY remainingChanged)

public:
    CaptureCountdown(CaptureMode mode, int seconds, QObject *parent = nullptr);

    int remainingSeconds() const { return m_remaining; }
    // "Capturing the full screen in 5 s", readable by screen readers and in the tray's tooltip.
    QString text() const;
    bool isRunning() const { return !m_done; }

    // A second has passed; after the last one the countdown ends with the picture to take.
    Q_INVOKABLE void tick();
    // Escape, the panel's Cancel, a second trigger: it ends without a picture.
    Q_INVOKABLE void cancel();

signals:
    void remainingChanged();
    // Once: true when the time ran out, false when cancelled.
    void finished(bool elapsed);

private:
    void finish(bool elapsed);

    CaptureMode m_mode;
    int m_remaining;
    bool m_done = false;
};

} // namespace glimra
