/*
 * Exposes the platform's wording to QML as a singleton whose read-only properties each forward to
 * a function in the words namespace. Every property is CONSTANT: there is no change signal, so a
 * view reads each value once and its bindings never refresh. captureCommandTitles is the only
 * value assembled here, from the shortcut labels of the capture modes. Its order is fixed so that
 * it lines up index by index with captureCommands, and the window entry is left out where
 * words::windowCaptureOffered() is false.
 */
#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include "core/PlatformWords.h"
#include "shortcuts/CaptureShortcutBindings.h"

namespace glimra {

// The platform words for views: `text: Words.showInFolder`.
class Words : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString shortcutNote READ shortcutNote CONSTANT)
    Q_PROPERTY(QString showInFolder READ showInFolder CONSTANT)
    Q_PROPERTY(QString credentialsNote READ credentialsNote CONSTANT)
    Q_PROPERTY(QString localDestinationSummary READ localDestinationSummary CONSTANT)
    Q_PROPERTY(QString staysOnYourComputer READ staysOnYourComputer CONSTANT)
    Q_PROPERTY(QString ownUploadServerNote READ ownUploadServerNote CONSTANT)
    Q_PROPERTY(QString ownUploadServerSentence READ ownUploadServerSentence CONSTANT)
    Q_PROPERTY(QString screenAccessStatus READ screenAccessStatus CONSTANT)
    Q_PROPERTY(bool globalHotKeysAvailable READ globalHotKeysAvailable CONSTANT)
    Q_PROPERTY(QString desktopShortcutNote READ desktopShortcutNote CONSTANT)
    Q_PROPERTY(QStringList captureCommands READ captureCommands CONSTANT)
    Q_PROPERTY(QStringList captureCommandTitles READ captureCommandTitles CONSTANT)

public:
    using QObject::QObject;

    QString shortcutNote() const { return words::shortcutNote(); }
    QString showInFolder() const { return words::showInFolder(); }
    QString credentialsNote() const { return words::credentialsNote(); }
    QString localDestinationSummary() const { return words::localDestinationSummary(); }
    QString staysOnYourComputer() const { return words::staysOnYourComputer(); }
    QString ownUploadServerNote() const { return words::ownUploadServerNote(); }
    QString ownUploadServerSentence() const { return words::ownUploadServerSentence(); }
    QString screenAccessStatus() const { return words::screenAccessStatus(); }
    // A bool rather than text: lets a view choose between recording fields and desktop
    // instructions.
    bool globalHotKeysAvailable() const { return words::globalHotKeysAvailable(); }
    QString desktopShortcutNote() const { return words::desktopShortcutNote(); }
    // Paired by index with captureCommandTitles, so the two lists must keep one order and length.
    QStringList captureCommands() const { return words::captureCommands(); }
    // The shortcut labels, in the order of the commands.
    QStringList captureCommandTitles() const
    {
        // One title per command: none for a window capture this desktop cannot take.
        QStringList titles{shortcutLabel(CaptureMode::selectedArea), shortcutLabel(CaptureMode::fullScreen)};
        // With window capture offered the result is window, selected area, full screen; without
        // it, the last two alone.
        if (words::windowCaptureOffered())
            titles.prepend(shortcutLabel(CaptureMode::window));
        return titles;
    }
};

} // namespace glimra
