#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QTimer>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

#include "core/CoreModel.h"

namespace glimra {

class ClickToCopy;

// Where the presenter's panel lives on screen; the presenter decides what and when.
class PreviewPanelHost
{
public:
    virtual ~PreviewPanelHost() = default;
    // A new panel at start, faded in while it moves to target.
    virtual void open(const QRect &start, const QRect &target) = 0;
    // Gone at once, without animation.
    virtual void closeNow() = 0;
    // Faded out while it moves 20 points down, then gone.
    virtual void fadeOut() = 0;
    virtual void bringToFront() = 0;
};

struct PreviewMenuItem
{
    QString title; // empty for a separator
    int tag = -1;
};

// The floating preview's state machine: phase, overlays, automatic dismissal, menu and actions.
// The view only draws its properties and forwards input. Main thread.
class MacOSCapturePreviewPresenter : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the preview service")
    Q_PROPERTY(glimra::MacOSCapturePreviewPresenter::Phase phase READ phase NOTIFY changed)
    Q_PROPERTY(QUrl imageUrl READ imageUrl NOTIFY changed)
    Q_PROPERTY(QSize thumbnailSize READ thumbnailSize NOTIFY changed)
    Q_PROPERTY(int contentInset READ contentInset CONSTANT)
    Q_PROPERTY(bool uploadingOverlay READ hasUploadingOverlay NOTIFY changed)
    Q_PROPERTY(bool failedOverlay READ hasFailedOverlay NOTIFY changed)
    Q_PROPERTY(bool retryEnabled READ retryEnabled NOTIFY changed)
    Q_PROPERTY(bool clickToCopy READ isClickToCopy NOTIFY changed)

public:
    enum class Phase { ready, uploading, success, failed };
    Q_ENUM(Phase)

    static constexpr int padding = 20;
    static constexpr int contentInsetPoints = 8;
    static constexpr int maxImageWidth = 320;
    static constexpr int maxImageHeight = 200;
    static constexpr int slideDistance = 20;

    // The file actions of the menu; the defaults use the desktop.
    struct Actions
    {
        std::function<void(const QString &path)> reveal;
        std::function<void(const QString &path)> open;
    };

    explicit MacOSCapturePreviewPresenter(QObject *parent = nullptr);
    ~MacOSCapturePreviewPresenter() override;

    // The view that draws panels; without one only the state changes.
    void setHost(std::unique_ptr<PreviewPanelHost> host);
    void setActions(Actions actions) { m_actions = std::move(actions); }
    void setFallbackDismissDelay(int milliseconds) { m_fallbackDismissDelayMs = milliseconds; }
    // The screen area a new panel is placed in; by default the available area of the screen
    // under the pointer.
    void setScreenAreaProvider(std::function<QRect()> provider) { m_screenArea = std::move(provider); }
    // A capture the desktop takes onto the clipboard only with a click of ours: the panel says
    // "Click to copy" and stays until clicked or closed.
    void setClickToCopy(std::shared_ptr<ClickToCopy> clickToCopy);

    void showPreview(const QUrl &fileURL);
    void showUploading();
    void showSuccess(const UploadResult &result);
    void showUploadFailed(const QUrl &fileURL);
    void setRetryHandler(std::function<void(const QUrl &)> handler) { m_onRetry = std::move(handler); }
    void setDismissHandler(std::function<void()> handler) { m_onDismiss = std::move(handler); }

    Q_INVOKABLE void retryTapped();
    Q_INVOKABLE void copyTapped();
    Q_INVOKABLE void closeTapped();
    Q_INVOKABLE void menuActionTapped(int tag);
    Q_INVOKABLE void mouseEnteredPreview();
    Q_INVOKABLE void mouseExitedPreview();
    Q_INVOKABLE void menuWillOpen();
    Q_INVOKABLE void menuDidClose();
    // Asks the view for the context menu at a global position.
    Q_INVOKABLE void requestContextMenu(const QPoint &globalPosition);

    QList<PreviewMenuItem> contextMenu() const;

    Phase phase() const { return m_phase; }
    QString phaseName() const;
    bool hasPanel() const { return m_panelOpen; }
    QUrl imageUrl() const { return m_imageFileURL.value_or(QUrl()); }
    QSize thumbnailSize() const { return m_thumbnailSize; }
    QSize panelSize() const;
    int contentInset() const { return contentInsetPoints; }
    bool hasUploadingOverlay() const { return m_uploadingOverlay; }
    bool hasFailedOverlay() const { return m_failedOverlay; }
    bool retryEnabled() const { return m_retryEnabled; }
    bool isClickToCopy() const;
    bool dismissalPending() const { return m_fallbackDismiss.isActive(); }
    std::optional<QUrl> pendingUploadURL() const { return m_pendingUploadURL; }

    // Thumbnail size for an image of that natural size: shrunk to fit, never enlarged.
    static QSize thumbnailSizeFor(const QSizeF &imageSize);

signals:
    void changed();
    void contextMenuRequested(const QPoint &globalPosition);

private:
    void removeOverlays();
    void scheduleDismissal();
    void cancelDismissal();
    void dismiss();
    QRect defaultScreenArea() const;

    std::unique_ptr<PreviewPanelHost> m_host;
    Actions m_actions;
    std::function<QRect()> m_screenArea;
    std::shared_ptr<ClickToCopy> m_clickToCopy;
    std::function<void(const QUrl &)> m_onRetry;
    std::function<void()> m_onDismiss;

    bool m_panelOpen = false;
    int m_panelGeneration = 0;
    bool m_uploadingOverlay = false;
    bool m_failedOverlay = false;
    bool m_retryEnabled = false;
    std::optional<QUrl> m_imageFileURL;
    std::optional<UploadResult> m_uploadResult;
    Phase m_phase = Phase::ready;
    std::optional<QUrl> m_pendingUploadURL;
    bool m_isMouseInside = false;
    bool m_isContextMenuOpen = false;
    QSize m_thumbnailSize;
    QRect m_target;
    QTimer m_fallbackDismiss;
    int m_fallbackDismissDelayMs = 2000;
};

} // namespace glimra
