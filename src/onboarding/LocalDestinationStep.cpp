/*
 * Holds the folder text for the local destination page and checks it with
 * CaptureSaveDirectoryValidator at three points: when the field loses focus, when the picker
 * confirms a folder, and on Continue, which validates and then saves the destination. Path errors
 * and save errors are kept apart, and each is signalled only when it changes.
 */
#include "onboarding/LocalDestinationStep.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>

#include "core/AppState.h"
#include "core/CaptureSaveDirectoryValidator.h"
#include "core/Destination.h"
#include "core/Logging.h"

namespace glimra {

namespace Validator = CaptureSaveDirectoryValidator;

LocalDestinationStep::LocalDestinationStep(AppState &appState, KeychainService &keychain, QObject *parent)
    : QObject(parent), m_appState(appState), m_keychain(keychain)
{
}

void LocalDestinationStep::setLocalSavePath(const QString &path)
{
    if (m_localSavePath == path)
        return;
    m_localSavePath = path;
    emit localSavePathChanged();
    // Any edit clears the path error; it reappears only after the next focus loss, pick or save.
    setLocalPathError(std::nullopt);
}

bool LocalDestinationStep::canContinue() const
{
    // Only the folder prefix is checked here; the full check waits for save.
    return Validator::hasFolderPrefix(m_localSavePath);
}

QUrl LocalDestinationStep::chooserFolder() const
{
    const std::optional<QUrl> typed = Validator::resolveFolderURL(m_localSavePath);
    // Text that resolves to a URL but is not an existing folder opens the chooser at home.
    if (typed && QFileInfo(typed->toLocalFile()).isDir())
        return *typed;
    return QUrl::fromLocalFile(QDir::homePath());
}

void LocalDestinationStep::pathFieldLostFocus()
{
    setLocalPathError(Validator::checkTypedPath(m_localSavePath));
}

void LocalDestinationStep::applyChosenFolder(const QUrl &url)
{
    try {
        const QUrl folder = Validator::validateChosenFolder(url);
        setLocalSavePath(Validator::displayPath(folder));
        // Needed when the picked folder shows the same text as before, since setLocalSavePath then
        // returns without clearing the error.
        setLocalPathError(std::nullopt);
    } catch (const ValidationFailure &failure) {
        setLocalPathError(failure.message());
    }
}

QCoro::Task<bool> LocalDestinationStep::save()
{
    QUrl folder;
    try {
        // A failing path throws ValidationFailure; its message becomes the path error and nothing
        // is saved.
        folder = Validator::validateTypedPath(m_localSavePath);
    } catch (const ValidationFailure &failure) {
        setLocalPathError(failure.message());
        co_return false;
    }
    setLocalPathError(std::nullopt);
    setErrorMessage(std::nullopt);

    const QPointer<LocalDestinationStep> self(this);
    try {
        co_await m_appState.saveDestination(Destination::local(folder.toLocalFile()), m_keychain);
    } catch (const std::exception &error) {
        // The failure is logged even if the step is gone, but the message is set only while it
        // lives.
        qCCritical(lcOnboarding, "Failed saving local destination: %s", error.what());
        if (self)
            setErrorMessage(destinationNotSaved);
        co_return false;
    }
    // A save that succeeded still returns false when the step was destroyed during it.
    co_return bool(self);
}

void LocalDestinationStep::setLocalPathError(std::optional<QString> message)
{
    if (m_localPathError == message)
        return;
    m_localPathError = std::move(message);
    emit localPathErrorChanged();
}

void LocalDestinationStep::setErrorMessage(std::optional<QString> message)
{
    if (m_errorMessage == message)
        return;
    m_errorMessage = std::move(message);
    emit errorMessageChanged();
}

} // namespace glimra
