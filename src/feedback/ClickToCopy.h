#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

namespace glimra {

// A capture that waits for a click before it can go to the clipboard. A Wayland compositor takes
// a clipboard only with the serial of a key press or click that one of our windows received, and
// one without data-control (GNOME) offers no other way: the preview says "Click to copy", and
// its click is that input. Main thread.
class ClickToCopy : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    void offer(QByteArray png, QString text);
    void withdraw();
    bool isWaiting() const { return m_waiting; }
    // From the handler of a click in one of our windows: image and text go to the clipboard
    // through Qt, which hands the compositor that click's serial.
    void copyNow();

signals:
    void waitingChanged();

private:
    bool m_waiting = false;
    QByteArray m_png;
    QString m_text;
};

// Whether the compositor would take a clipboard from Qt now: one of our windows has the keyboard
// focus and got a key press or click while it had it (Qt hands over that input's serial).
class OwnInputWatch : public QObject
{
    Q_OBJECT

public:
    // Watches the application's windows from now on.
    explicit OwnInputWatch(QObject *parent = nullptr);

    bool mayTakeClipboard() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool m_inputSinceActive = false;
};

} // namespace glimra
