/*
 * Exposes the presenter behind the CapturePreviewService interface, and also directly through
 * presenter() so a view or host can be wired to the same object.
 */
#pragma once

#include <memory>

#include "core/Services.h"
#include "feedback/MacOSCapturePreviewPresenter.h"

namespace glimra {

class MacOSCapturePreviewService : public CapturePreviewService
{
public:
    explicit MacOSCapturePreviewService(std::shared_ptr<MacOSCapturePreviewPresenter> presenter);

    QCoro::Task<> showPreview(QUrl imageFileURL) override;
    QCoro::Task<> showUploading() override;
    QCoro::Task<> showSuccess(UploadResult result) override;
    QCoro::Task<> showUploadFailed(QUrl imageFileURL, QString reason) override;
    bool isShowing() const override;
    void setRetryHandler(RetryHandler handler) override;
    void setDismissHandler(DismissHandler handler) override;

    MacOSCapturePreviewPresenter &presenter() const { return *m_presenter; }

private:
    // Shared ownership: the presenter stays alive while any other holder keeps it.
    std::shared_ptr<MacOSCapturePreviewPresenter> m_presenter;
};

} // namespace glimra
