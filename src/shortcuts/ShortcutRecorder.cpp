/*
 * A field that records one capture mode's shortcut into a ShortcutBindingsDraft. While recording,
 * an application-wide event filter swallows key events. A press with a modifier becomes the mode's
 * shortcut, Escape cancels, and any other press is swallowed while recording goes on. Every start
 * and stop is reported to the draft through recorderRecording. Switching drafts and destruction
 * report the matching stop, so the draft's recorder count goes back down.
 */
#include "shortcuts/ShortcutRecorder.h"

#include <QCoreApplication>
#include <QKeyEvent>

#include "core/Logging.h"
#include "platform/KeyPositions.h"
#include "shortcuts/KeyboardShortcut.h"
#include "shortcuts/ShortcutBindingsDraft.h"

namespace glimra {

namespace {

constexpr quint32 kEscapeKeyCode = 53;

// The Escape position, or a key the user's layout made Escape (Caps Lock, often).
bool isEscape(const QKeyEvent &event)
{
    // Either test is enough: the key's meaning in the current layout, or its physical position
    // mapped from the X keycode.
    return event.key() == Qt::Key_Escape
           || KeyPositions::macKeyCodeFromXKeycode(event.nativeScanCode()) == std::optional<quint32>(kEscapeKeyCode);
}

} // namespace

ShortcutRecorder::ShortcutRecorder(QObject *parent) : QObject(parent)
{
    // Application-wide, like a local key monitor: the press is taken whichever control has the focus.
    QCoreApplication::instance()->installEventFilter(this);
}

ShortcutRecorder::~ShortcutRecorder()
{
    // The application may already be gone when the recorder is destroyed.
    if (QCoreApplication *app = QCoreApplication::instance())
        app->removeEventFilter(this);
    // A field closed while recording gives the hot keys back.
    if (m_isRecording && m_bindings)
        m_bindings->recorderRecording(false);
}

void ShortcutRecorder::setBindings(ShortcutBindingsDraft *bindings)
{
    if (bindings == m_bindings)
        return;
    if (m_bindings) {
        // This drops every connection from the old draft, including the displayChanged forward.
        disconnect(m_bindings, nullptr, this, nullptr);
        // The recording state moves from the old draft to the new one, so each draft's count stays
        // balanced.
        if (m_isRecording)
            m_bindings->recorderRecording(false);
    }
    m_bindings = bindings;
    if (m_bindings && m_isRecording)
        m_bindings->recorderRecording(true);
    if (bindings)
        connect(bindings, &ShortcutBindingsDraft::bindingsChanged, this, &ShortcutRecorder::displayChanged);
    emit bindingsChanged();
    emit displayChanged();
}

void ShortcutRecorder::setMode(CaptureMode mode)
{
    if (mode == m_mode)
        return;
    m_mode = mode;
    emit modeChanged();
    emit displayChanged();
}

void ShortcutRecorder::setModeRawValue(const QString &raw)
{
    // An unknown value is logged and the current mode is kept.
    const std::optional<CaptureMode> mode = captureModeFromRawValue(raw);
    if (!mode) {
        qCCritical(lcShortcut, "Unknown capture mode for a shortcut field: %s", qUtf8Printable(raw));
        return;
    }
    setMode(*mode);
}

QString ShortcutRecorder::label() const
{
    return shortcutLabel(m_mode);
}

QString ShortcutRecorder::keyText() const
{
    // While recording the field shows a prompt; without a draft it shows nothing.
    if (m_isRecording)
        return QStringLiteral("Press shortcut\u2026");
    return m_bindings ? m_bindings->bindings().shortcut(m_mode).displayString() : QString();
}

void ShortcutRecorder::setRecording(bool recording)
{
    if (recording == m_isRecording)
        return;
    m_isRecording = recording;
    // The guard above makes the draft hear of real changes only, matching starts with stops.
    if (m_bindings)
        m_bindings->recorderRecording(recording);
    emit displayChanged();
}

void ShortcutRecorder::toggle()
{
    setRecording(!m_isRecording);
    // Starting clears the old message; stopping leaves it.
    if (m_isRecording && m_bindings)
        m_bindings->setConflictMessage(std::nullopt);
}

bool ShortcutRecorder::handleKeyPress(const QKeyEvent &event)
{
    if (!m_isRecording)
        return false;
    // Escape stops recording and leaves the binding unchanged.
    if (isEscape(event)) {
        setRecording(false);
        return true;
    }
    const std::optional<KeyboardShortcut> shortcut = KeyboardShortcut::fromKeyEvent(event);
    // Auto-repeats and presses without a modifier are swallowed, and recording goes on.
    if (!shortcut)
        return true;
    if (m_bindings) {
        m_bindings->setShortcut(m_mode, *shortcut);
        // The new key is not yet validated, so any old message no longer applies.
        m_bindings->setConflictMessage(std::nullopt);
    }
    setRecording(false);
    return true;
}

bool ShortcutRecorder::eventFilter(QObject *watched, QEvent *event)
{
    // When not recording, every event passes untouched.
    if (!m_isRecording)
        return QObject::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::ShortcutOverride:
        // Keeps application shortcuts from firing; the press itself follows as a KeyPress.
        event->accept();
        return true;
    case QEvent::KeyPress:
        // Taken at its first receiver (the window), so it is never handed on to a control.
        return handleKeyPress(*static_cast<QKeyEvent *>(event));
    // Releases are swallowed too, so the recorded key's release never reaches a control.
    case QEvent::KeyRelease:
        return true;
    default:
        return QObject::eventFilter(watched, event);
    }
}

} // namespace glimra
