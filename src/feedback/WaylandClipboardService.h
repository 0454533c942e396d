#pragma once

#include <memory>

#include "core/Services.h"

namespace glimra {

class ClickToCopy;
class OwnInputWatch;
class WaylandDataControl;

// The clipboard of a Wayland desktop, which takes a new content only from a client that shows
// it had the user's input, unless the client speaks the compositor's data-control protocol. So:
// data-control where the compositor has it (wlroots desktops, KDE); Qt's clipboard while a
// window of ours has the focus and got input; otherwise the preview's "Click to copy". A copy
// that did not happen is never reported as done.
class WaylandClipboardService : public ClipboardService
{
public:
    // useDataControl false leaves data-control alone even where the compositor has it.
    WaylandClipboardService(std::shared_ptr<ClickToCopy> clickToCopy, bool useDataControl);
    ~WaylandClipboardService() override;

    QCoro::Task<> copyCapture(QUrl imageFileURL, QString text) override;

private:
    WaylandDataControl *dataControl();

    std::shared_ptr<ClickToCopy> m_clickToCopy;
    bool m_useDataControl;
    bool m_triedDataControl = false;
    std::unique_ptr<WaylandDataControl> m_dataControl;
    std::unique_ptr<OwnInputWatch> m_inputWatch;
};

} // namespace glimra
