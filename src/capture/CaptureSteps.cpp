/*
 * Three steps that capture services share: naming a temporary PNG in the private runtime folder,
 * letting the user choose a display when there are several, and hiding the program before the
 * picture is taken. pickDisplay sorts the displays before asking, so the index that chooseDisplay
 * returns refers to that sorted list.
 */
#include "capture/CaptureSteps.h"

#include <QDir>
#include <QStandardPaths>
#include <QUuid>

#include "core/AppError.h"
#include "core/Logging.h"

namespace glimra {

QString newTemporaryCapturePath()
{
    // $XDG_RUNTIME_DIR, else a per-user folder only its owner may enter (Qt checks both).
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty()) {
        qCCritical(lcCapture, "No private folder for the temporary capture file");
        throw AppError::captureFailed(QStringLiteral("No private folder for the temporary capture file"));
    }
    // A fresh UUID in upper case keeps two captures from sharing a name.
    return QDir(folder).filePath(QStringLiteral("glimra_") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()
                                 + QStringLiteral(".png"));
}

QCoro::Task<DisplayPick> pickDisplay(CapturePlatform &platform)
{
    DisplayPick pick;
    pick.displays = DisplayChoice::sorted(platform.displays());
    // With zero or one display it returns without asking: chosen stays empty and cancelled stays
    // false.
    if (pick.displays.size() <= 1)
        co_return pick;
    platform.bringMainWindowToFront();
    const std::optional<int> chosen = co_await platform.chooseDisplay(pick.displays);
    // No answer or an index outside the list counts as cancelling. With two displays, for example,
    // 2 or -1 both set cancelled.
    if (!chosen || *chosen < 0 || *chosen >= pick.displays.size())
        pick.cancelled = true;
    else
        pick.chosen = pick.displays[*chosen];
    co_return pick;
}

QCoro::Task<> hideForCapture(CapturePlatform &platform, CancellationToken token)
{
    co_await platform.hideApplication(hideWaitLimit, std::move(token));
}

} // namespace glimra
