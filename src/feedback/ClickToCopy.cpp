/*
 * Holds a capture's PNG and text until a click of ours can put them on the clipboard, and tracks
 * whether our windows got such input. offer stores the data and turns waiting on, withdraw drops
 * it, and copyNow, called from a click handler, hands both to the clipboard and then withdraws.
 * waitingChanged fires only when the flag actually flips. OwnInputWatch filters every application
 * event: a key, mouse, touch or tablet press on a window sets its flag, and the application
 * leaving the active state clears it.
 */
#include "feedback/ClickToCopy.h"

#include <QClipboard>
#include <QEvent>
#include <QGuiApplication>

#include "feedback/ClipboardItem.h"

namespace glimra {

void ClickToCopy::offer(QByteArray png, QString text)
{
    m_png = std::move(png);
    m_text = std::move(text);
    // A second offer while waiting replaces the data without another signal.
    if (!m_waiting) {
        m_waiting = true;
        emit waitingChanged();
    }
}

void ClickToCopy::withdraw()
{
    m_png.clear();
    m_text.clear();
    if (m_waiting) {
        m_waiting = false;
        emit waitingChanged();
    }
}

void ClickToCopy::copyNow()
{
    // Without an offer, or after the copy already happened, a click does nothing.
    if (!m_waiting)
        return;
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setMimeData(captureMimeData(m_png, m_text), QClipboard::Clipboard);
    // Clears the stored bytes and emits waitingChanged, so the preview stops saying "Click to
    // copy".
    withdraw();
}

OwnInputWatch::OwnInputWatch(QObject *parent) : QObject(parent)
{
    // An application-wide filter sees events for all objects before their receivers do.
    qGuiApp->installEventFilter(this);
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        // The serial of a window that lost the focus no longer counts everywhere (GNOME).
        if (state != Qt::ApplicationActive)
            m_inputSinceActive = false;
    });
}

bool OwnInputWatch::mayTakeClipboard() const
{
    return m_inputSinceActive && QGuiApplication::applicationState() == Qt::ApplicationActive;
}

bool OwnInputWatch::eventFilter(QObject *watched, QEvent *event)
{
    // Only events delivered to window objects count as input here.
    if (watched->isWindowType()) {
        switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::MouseButtonPress:
        case QEvent::TouchBegin:
        case QEvent::TabletPress:
            m_inputSinceActive = true;
            break;
        default:
            break;
        }
    }
    // The filter only observes: every event still reaches its receiver.
    return false;
}

} // namespace glimra
