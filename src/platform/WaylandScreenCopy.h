#pragma once

#include <QCoroTask>
#include <QImage>
#include <QList>
#include <QRect>
#include <QString>

#include <optional>

namespace glimra {

// The screen of a wlroots desktop (sway, Hyprland, river, labwc) read the way those desktops let
// screenshot tools read it: the compositor's screen-copy protocol (wlr-screencopy) copies each
// output's next frame into memory shared with us. No portal, no dialog, no file. A connection of
// its own for each picture, on a worker thread.
class WaylandScreenCopy
{
public:
    struct Picture
    {
        enum class Outcome { copied, notOffered, failed };
        Outcome outcome = Outcome::failed;
        QImage image;   // copied: every output at its place on the desktop
        QString detail; // failed: what went wrong
        // copied: each output in its own pixels, with its place on the desktop (in desktop units)
        struct Output
        {
            QRect place;
            QImage image;
        };
        QList<Output> outputs;
    };

    virtual ~WaylandScreenCopy() = default;

    // Whether the compositor offers it; asked once, the answer holds for the session.
    virtual QCoro::Task<bool> isOffered();
    // The next frame of every output; notOffered without a Wayland display or where the compositor
    // has no screen-copy protocol (GNOME, KDE).
    virtual QCoro::Task<Picture> copyScreen();

private:
    std::optional<bool> m_offered;
};

} // namespace glimra
