#pragma once

#include <QObject>

#include <memory>

namespace glimra {

// Tells when the compositor has handled every request the program's Wayland connection (Qt's)
// has sent so far, such as the unmapping of a hidden window: a round trip on that connection, on
// a thread of its own so that the event loop runs on meanwhile. Main thread.
class WaylandRoundTrip : public QObject
{
    Q_OBJECT

public:
    // Sends it; none when the program's windows are not on a Wayland display.
    static std::unique_ptr<WaylandRoundTrip> start();
    ~WaylandRoundTrip() override;

    // Ends the wait unconfirmed (a deadline, a cancellation).
    void giveUp();

    bool isFinished() const { return m_finished; }
    bool isConfirmed() const { return m_confirmed; }

signals:
    // Once, confirmed or given up.
    void finished();

private:
    WaylandRoundTrip() = default;
    void finish(bool confirmed);

    bool m_finished = false;
    bool m_confirmed = false;
};

} // namespace glimra
