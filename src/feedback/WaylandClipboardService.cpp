/*
 * Puts a capture on a Wayland clipboard by trying three routes in order. The first is the
 * compositor's data-control protocol. The second is Qt's own clipboard, used when the input watch
 * says the desktop will accept it. The last is an offer held by the click-to-copy helper. The
 * data-control connection is made lazily on the first copy and kept for the service's lifetime.
 * When only the click offer remains, the coroutine throws, so the caller reports the copy as not
 * done.
 */
#include "feedback/WaylandClipboardService.h"

#include <QClipboard>
#include <QGuiApplication>

#include "core/Logging.h"
#include "feedback/ClickToCopy.h"
#include "feedback/ClipboardItem.h"
#include "platform/WaylandDataControl.h"

namespace glimra {

WaylandClipboardService::WaylandClipboardService(std::shared_ptr<ClickToCopy> clickToCopy, bool useDataControl)
    : m_clickToCopy(std::move(clickToCopy))
    , m_useDataControl(useDataControl)
    , m_inputWatch(std::make_unique<OwnInputWatch>())
{
}

WaylandClipboardService::~WaylandClipboardService() = default;

WaylandDataControl *WaylandClipboardService::dataControl()
{
    // The connection is attempted only once: a compositor without data-control yields null the
    // first time, and every later copy goes straight to the Qt route without retrying.
    if (m_useDataControl && !m_triedDataControl) {
        m_triedDataControl = true;
        m_dataControl = WaylandDataControl::connectToCompositor();
        qCInfo(lcClipboard, "Clipboard through %s",
               m_dataControl ? "the compositor's data-control" : "Qt; the compositor has no data-control");
    }
    return m_dataControl.get();
}

QCoro::Task<> WaylandClipboardService::copyCapture(QUrl imageFileURL, QString text)
{
    const QByteArray png = readCaptureImage(imageFileURL);
    // A newer capture replaces one that still waited for its click.
    m_clickToCopy->withdraw();

    if (WaylandDataControl *control = dataControl()) {
        // The PNG comes first, and the same UTF-8 text is offered under three text MIME names, so
        // a pasting client that asks for any of them gets the text.
        const QList<WaylandDataControl::Representation> item{
            {"image/png", png},
            {"text/plain;charset=utf-8", text.toUtf8()},
            {"text/plain", text.toUtf8()},
            {"UTF8_STRING", text.toUtf8()},
        };
        // On refusal the code falls through to the Qt and click routes rather than giving up.
        if (control->setSelection(item))
            co_return;
        qCCritical(lcClipboard, "The compositor did not take the clipboard through data-control");
    }
    if (m_inputWatch->mayTakeClipboard()) {
        if (QClipboard *clipboard = QGuiApplication::clipboard()) {
            clipboard->setMimeData(captureMimeData(png, text), QClipboard::Clipboard);
            co_return;
        }
    }
    // The offer keeps the bytes for a later click on the preview; the throw that follows still
    // tells the caller that this copy did not happen.
    m_clickToCopy->offer(png, text);
    qCInfo(lcClipboard, "Clipboard waits for a click on the preview: the desktop takes a copy only after input "
                        "in a window of Glimra");
    throw AppError::clipboardFailed(QStringLiteral("The desktop takes a copy only after a click in Glimra: "
                                                   "click the preview to copy"));
}

} // namespace glimra
