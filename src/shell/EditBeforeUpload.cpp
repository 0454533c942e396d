/*
 * Opens a saved capture in the editor and suspends the upload coroutine until the editor reports
 * Done or Cancel. The editor's callbacks post their result through a zero-delay timer to a shared
 * EditorOutcome. Its end records that result and emits finished. The coroutine reads the result
 * directly if it has already ended, or awaits that signal otherwise.
 */
#include "shell/EditBeforeUpload.h"

#include <QCoroSignal>
#include <QPointer>
#include <QTimer>

#include <memory>

#include "core/EditorSettings.h"
#include "core/Logging.h"
#include "shell/AppWindows.h"

namespace glimra {

void EditorOutcome::end(std::optional<EditedFile> outcome)
{
    // Only the first end counts, so edited never changes once finished has fired.
    if (ended)
        return;
    ended = true;
    edited = std::move(outcome);
    emit finished();
}

EditedFile editedFile(const QString &originalPath, const QString &writtenPath)
{
    return EditedFile{QUrl::fromLocalFile(writtenPath), writtenPath == originalPath};
}

EditorViewModel::Options editorOptions(const DefaultsStore &defaults)
{
    EditorViewModel::Options options;
    options.replaceOriginal = EditorSettings::replaceOriginal(defaults);
    return options;
}

QCoro::Task<std::optional<EditedFile>> editBeforeUpload(AppWindows &windows, const DefaultsStore &defaults,
                                                        QUrl capture)
{
    const QString original = capture.toLocalFile();
    auto outcome = std::make_shared<EditorOutcome>();
    // The coroutine frame alone owns the outcome; callbacks hold only this QPointer, so a Done or
    // Cancel arriving after the coroutine has returned and freed it does nothing.
    QPointer<EditorOutcome> ending(outcome.get());
    // The run goes on from the event loop, not from inside the editor's own Done or Cancel.
    const auto later = [ending](std::optional<EditedFile> edited) {
        if (ending)
            QTimer::singleShot(0, ending.data(), [ending, edited] {
                if (ending)
                    ending->end(edited);
            });
    };
    EditorViewModel::Options options = editorOptions(defaults);
    options.cancelled = [later] { later(std::nullopt); };
    const auto deliver = [later, original](const QString &written) { later(editedFile(original, written)); };
    if (const std::optional<QString> refusal = windows.showEditorWindow(original, deliver, std::move(options))) {
        qCCritical(lcApp, "Editor not opened before upload path=%s: %s", qUtf8Printable(original),
                   qUtf8Printable(*refusal));
        co_return std::nullopt;
    }
    qCInfo(lcApp, "Upload waits for the editor path=%s", qUtf8Printable(original));
    // A result already recorded is read at once, because finished has fired and would not come
    // again.
    if (!outcome->ended)
        co_await qCoro(outcome.get(), &EditorOutcome::finished);
    co_return outcome->edited;
}

} // namespace glimra
