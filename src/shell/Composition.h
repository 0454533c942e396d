#pragma once

#include <QString>

#include <functional>
#include <memory>

#include "capture/CaptureWorkflow.h"
#include "core/CaptureHistory.h"
#include "platform/DisplayServer.h"

class QNetworkAccessManager;
class QQmlEngine;

namespace glimra {

class AppEnvironment;
class AppState;
class DefaultsStore;

// What the live composition takes from the windows and the installation.
struct LiveParts
{
    // The program's one QML engine: the preview panel and the display choice draw in it.
    std::function<QQmlEngine &()> qmlEngine;
    // Shows the main window before the display choice asks the user.
    std::function<void()> bringMainWindowToFront;
    // Empty: the capture tool installed with the program.
    QString captureToolPath;
    // Empty: this program, which the launch-at-login entry starts.
    QString programPath;
    // Which desktop the capture, permission, hot-key and clipboard services speak to.
    DisplayServer displayServer = DisplayServer::x11;
    // The stubs a preview host puts in place of every service when XCODE_RUNNING_FOR_PLAYGROUNDS
    // is "1" (stubs/Stubs.h: the tests and glimra-preview). Empty in the program itself, which
    // has no stubs and so ignores the variable.
    std::function<std::unique_ptr<AppEnvironment>(DefaultsStore &)> previewEnvironment;
    // Whether a window of the program shows a capture state now (the capture window, in front);
    // empty: none does, and every failure is also told as a desktop notice.
    std::function<bool(const CaptureState &)> shownInWindow;    // "Edit before upload" (the editor's windows); empty: captures go out as taken.
    std::function<QCoro::Task<std::optional<EditedFile>>(QUrl)> editBeforeUpload;
};

// The composition root: every service's live implementation, chosen once for the kind of desktop,
// each named in the environment it is put into.
std::unique_ptr<AppEnvironment> makeLiveEnvironment(DefaultsStore &defaults, const LiveParts &parts);

// What captures are delivered with. Each uploader is made here and nowhere else: the destination
// forms test their servers with the same ones.
WorkflowDelivery makeWorkflowDelivery(QNetworkAccessManager &network,
                                      std::function<bool(const CaptureState &)> shownInWindow = {},
                                      decltype(WorkflowDelivery::editBeforeUpload) editBeforeUpload = {});

// What Delete in the history takes uploads off their destinations with: the delivery's own
// uploaders, the SFTP credentials of the moment.
UploadRemovers makeUploadRemovers(const WorkflowDelivery &delivery, AppState &appState);

} // namespace glimra
