#pragma once

#include <QCoroTask>
#include <QObject>
#include <QUrl>

#include <optional>

#include "capture/CaptureWorkflow.h"
#include "editor/EditorViewModel.h"

namespace glimra {

class AppWindows;
class DefaultsStore;

// Ends once the editor's Done has written the picture, or Cancel.
class EditorOutcome : public QObject
{
    Q_OBJECT

public:
    bool ended = false;
    std::optional<EditedFile> edited;
    void end(std::optional<EditedFile> outcome);

signals:
    void finished();
};

// What the editor's Done gives: the written picture, a copy or the original written over.
EditedFile editedFile(const QString &originalPath, const QString &writtenPath);

// The editor's options as the settings have them; cancelled is the caller's.
EditorViewModel::Options editorOptions(const DefaultsStore &defaults);

// "Edit before upload": the saved capture opens in the editor and this ends with the picture Done
// wrote; none on Cancel, or when the editor cannot open (the capture then goes out as taken).
QCoro::Task<std::optional<EditedFile>> editBeforeUpload(AppWindows &windows, const DefaultsStore &defaults,
                                                        QUrl capture);

} // namespace glimra
