#pragma once

#include <QList>
#include <QObject>
#include <QRegion>

#include <memory>

struct xcb_connection_t;
class QSocketNotifier;

namespace glimra {

// Tells when windows of this program have left an X screen: each one (in the window manager's
// frame, where it has one) is unmapped, and the part of the screen it showed has been drawn again,
// by the windows beneath it or by a compositing manager, followed by a round trip. Until then the
// screen may still hold their pixels: a window beneath whose background is None shows what was
// over it until it repaints, and a compositing manager shows its last frame. A connection of its
// own, with its event masks in place before the windows are hidden. Main thread.
class X11WindowsGone : public QObject
{
    Q_OBJECT

public:
    // Looks at these top-level windows (X window ids) while they are still up; none without an X
    // display. Call before hiding them.
    static std::unique_ptr<X11WindowsGone> watch(const QList<quint32> &windows);
    ~X11WindowsGone() override;

    // How many of them are on the screen: what the wait is for.
    int onScreen() const { return int(m_windows.size()); }
    // The windows are hidden now: from here the events are read.
    void start();
    // Ends the wait unconfirmed (a deadline, a cancellation).
    void giveUp();

    bool isFinished() const { return m_finished; }
    bool isConfirmed() const { return m_confirmed; }

signals:
    // Once, confirmed or given up.
    void finished();

private:
    struct Window
    {
        quint32 frame = 0;    // the child of the root window the program's window sits in
        bool unmapped = false;
        QRegion uncovered;    // what it showed that has not been drawn again since it went
    };

    X11WindowsGone() = default;
    bool open(const QList<quint32> &windows);
    void readEvents();
    void checkDone();
    void finish(bool confirmed);

    xcb_connection_t *m_connection = nullptr;
    quint32 m_damage = 0;
    quint8 m_damageEvent = 0;
    QList<Window> m_windows;
    QSocketNotifier *m_notifier = nullptr;
    unsigned int m_roundTrip = 0; // sequence of the closing round trip, once sent
    bool m_finished = false;
    bool m_confirmed = false;
};

} // namespace glimra
