#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include "core/CoreModel.h"

class QKeyEvent;

namespace glimra {

class ShortcutBindingsDraft;

// One shortcut field: shows a binding of the draft and, once clicked, takes the next key
// combination pressed in any window of the program. While recording, every key press is consumed
// and reaches no other control; Escape stops without a change, a press without Super, Alt, Ctrl
// or Shift (or an automatic repeat) is ignored and recording goes on. Main thread.
class ShortcutRecorder : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(glimra::ShortcutBindingsDraft *bindings READ bindings WRITE setBindings NOTIFY bindingsChanged)
    // The capture mode's raw value: "fullScreen", "selectedArea" or "window".
    Q_PROPERTY(QString mode READ modeRawValue WRITE setModeRawValue NOTIFY modeChanged)
    Q_PROPERTY(QString label READ label NOTIFY modeChanged)
    Q_PROPERTY(QString keyText READ keyText NOTIFY displayChanged)
    Q_PROPERTY(bool isRecording READ isRecording NOTIFY displayChanged)

public:
    explicit ShortcutRecorder(QObject *parent = nullptr);
    ~ShortcutRecorder() override;

    ShortcutBindingsDraft *bindings() const { return m_bindings; }
    void setBindings(ShortcutBindingsDraft *bindings);
    CaptureMode mode() const { return m_mode; }
    void setMode(CaptureMode mode);
    QString modeRawValue() const { return rawValue(m_mode); }
    void setModeRawValue(const QString &raw);

    // The row title: the mode's shortcut label.
    QString label() const;
    // "Press shortcut…" while recording, else the shortcut's display string.
    QString keyText() const;
    bool isRecording() const { return m_isRecording; }

    // The field was clicked: start recording (clearing the message), or stop without a change.
    Q_INVOKABLE void toggle();
    // A key press while recording; returns whether it was consumed.
    bool handleKeyPress(const QKeyEvent &event);

signals:
    void bindingsChanged();
    void modeChanged();
    void displayChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void setRecording(bool recording);

    QPointer<ShortcutBindingsDraft> m_bindings;
    CaptureMode m_mode = CaptureMode::fullScreen;
    bool m_isRecording = false;
};

} // namespace glimra
