/*
 * Adapts the CapturePreviewService coroutine interface to a shared presenter. Each task just runs
 * one presenter call and returns; isShowing reports whether a panel is open, and retry and dismiss
 * handlers go straight to the presenter.
 */
#include "feedback/MacOSCapturePreviewService.h"

namespace glimra {

MacOSCapturePreviewService::MacOSCapturePreviewService(std::shared_ptr<MacOSCapturePreviewPresenter> presenter)
    : m_presenter(std::move(presenter))
{
}

QCoro::Task<> MacOSCapturePreviewService::showPreview(QUrl imageFileURL)
{
    m_presenter->showPreview(imageFileURL);
    // No await precedes co_return, so the presenter call does all the work of the task.
    co_return;
}

QCoro::Task<> MacOSCapturePreviewService::showUploading()
{
    m_presenter->showUploading();
    co_return;
}

QCoro::Task<> MacOSCapturePreviewService::showSuccess(UploadResult result)
{
    m_presenter->showSuccess(result);
    co_return;
}

QCoro::Task<> MacOSCapturePreviewService::showUploadFailed(QUrl imageFileURL, QString reason)
{
    m_presenter->showUploadFailed(imageFileURL, reason);
    co_return;
}

bool MacOSCapturePreviewService::isShowing() const
{
    // An open panel, not the phase, decides whether a preview is showing.
    return m_presenter->hasPanel();
}

void MacOSCapturePreviewService::setRetryHandler(RetryHandler handler)
{
    m_presenter->setRetryHandler(std::move(handler));
}

void MacOSCapturePreviewService::setDismissHandler(DismissHandler handler)
{
    m_presenter->setDismissHandler(std::move(handler));
}

} // namespace glimra
