/*
 * Turns capture events into the state of one floating preview panel, which a PreviewPanelHost
 * draws. showPreview sizes the thumbnail from the image's natural size in points, places the panel
 * at the bottom right of a screen area and resets every flag; showUploading, showSuccess and
 * showUploadFailed move the phase and overlays. A single-shot timer dismisses a success panel, but
 * only while the pointer is outside, no menu is open and no click-to-copy is waiting; a generation
 * counter stamped on the timer lets a timeout recognise a panel it no longer belongs to. Context
 * menu items carry integer tags that menuActionTapped maps back to actions.
 */
#include "feedback/MacOSCapturePreviewPresenter.h"

#include <QClipboard>
#include <QCursor>
#include <QDesktopServices>
#include <QFile>
#include <QGuiApplication>
#include <QImageReader>
#include <QMetaEnum>
#include <QMimeData>
#include <QScreen>
#include <QtEndian>

#include <algorithm>
#include <climits>
#include <cmath>

#include "core/Async.h"
#include "core/PlatformWords.h"
#include "feedback/ClickToCopy.h"
#include "platform/FileManager.h"

namespace glimra {

namespace {

// 96 dpi, the desktop's logical resolution: one pixel per point.
constexpr int kLogicalDotsPerMeter = 3780;

// A PNG's pHYs chunk, which comes before the image data: pixels per meter, or none.
std::optional<QSize> pngDotsPerMeter(const QString &path)
{
    // Anything without the 8-byte PNG signature yields no resolution.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.read(8) != QByteArray("\x89PNG\r\n\x1a\n", 8))
        return std::nullopt;
    const auto number = [](const QByteArray &bytes, int at) {
        return qFromBigEndian<quint32>(reinterpret_cast<const uchar *>(bytes.constData()) + at);
    };
    for (;;) {
        // Each chunk starts with a 4-byte big-endian length and a 4-byte type.
        const QByteArray head = file.read(8);
        // pHYs must precede the image data, so reaching IDAT or IEND, or running out of bytes,
        // means there is none.
        if (head.size() < 8 || head.endsWith("IDAT") || head.endsWith("IEND"))
            return std::nullopt;
        const quint32 length = number(head, 0);
        if (head.endsWith("pHYs") && length == 9) {
            const QByteArray data = file.read(9);
            // Unit 1 is the meter; 0 states only the aspect ratio.
            if (data.size() == 9 && data[8] == 1)
                return QSize(int(qMin<quint32>(number(data, 0), INT_MAX)), int(qMin<quint32>(number(data, 4), INT_MAX)));
            return std::nullopt;
        }
        // Skips the data and the 4-byte CRC: a 13-byte IHDR moves the position 17 bytes forward.
        if (!file.seek(file.pos() + qint64(length) + 4))
            return std::nullopt;
    }
}

// From the file's header alone: the panel decodes the picture itself, off the main thread, and a
// capture reaches the clipboard sooner.
std::optional<QSizeF> naturalSize(const QString &path)
{
    QImageReader reader(path);
    QSizeF size = reader.size();
    if (!reader.canRead() || !size.isValid())
        return std::nullopt;
    std::optional<QSize> dotsPerMeter;
    // PNG resolution comes from the chunk walk without decoding; other formats are decoded to read
    // their resolution.
    if (reader.format() == "png") {
        dotsPerMeter = pngDotsPerMeter(path);
    } else {
        const QImage image = reader.read();
        if (image.isNull())
            return std::nullopt;
        dotsPerMeter = QSize(image.dotsPerMeterX(), image.dotsPerMeterY());
    }
    // A high-density capture stores its resolution: its size in points is smaller than in pixels.
    if (dotsPerMeter && dotsPerMeter->width() > kLogicalDotsPerMeter + 2 && dotsPerMeter->height() > kLogicalDotsPerMeter + 2)
        size = QSizeF(size.width() * kLogicalDotsPerMeter / dotsPerMeter->width(),
                      size.height() * kLogicalDotsPerMeter / dotsPerMeter->height());
    return size;
}

} // namespace

MacOSCapturePreviewPresenter::MacOSCapturePreviewPresenter(QObject *parent) : QObject(parent)
{
    // Single-shot, so each schedule gives at most one dismissal.
    m_fallbackDismiss.setSingleShot(true);
    m_fallbackDismiss.setTimerType(Qt::PreciseTimer);
    connect(&m_fallbackDismiss, &QTimer::timeout, this, [this] {
        // The panel and the phase may have moved on since the timer started.
        if (m_fallbackDismiss.property("generation").toInt() != m_panelGeneration || !m_panelOpen)
            return;
        // The same conditions as scheduleDismissal, checked again at expiry.
        if (m_phase != Phase::success || m_isMouseInside || m_isContextMenuOpen || isClickToCopy())
            return;
        dismiss();
    });
    m_actions.reveal = [](const QString &path) { runDetached(revealInFileManager(path), "show in folder"); };
    m_actions.open = [](const QString &path) { QDesktopServices::openUrl(QUrl::fromLocalFile(path)); };
}

MacOSCapturePreviewPresenter::~MacOSCapturePreviewPresenter() = default;

void MacOSCapturePreviewPresenter::setClickToCopy(std::shared_ptr<ClickToCopy> clickToCopy)
{
    m_clickToCopy = std::move(clickToCopy);
    // A change in waiting updates the clickToCopy property and rechecks dismissal: once the click
    // has copied, a success panel can start its countdown; while waiting, scheduleDismissal
    // cancels it.
    connect(m_clickToCopy.get(), &ClickToCopy::waitingChanged, this, [this] {
        emit changed();
        scheduleDismissal();
    });
}

bool MacOSCapturePreviewPresenter::isClickToCopy() const
{
    // A waiting copy counts only while a panel is open to be clicked.
    return m_panelOpen && m_clickToCopy && m_clickToCopy->isWaiting();
}

void MacOSCapturePreviewPresenter::copyTapped()
{
    if (m_clickToCopy)
        m_clickToCopy->copyNow();
}

void MacOSCapturePreviewPresenter::setHost(std::unique_ptr<PreviewPanelHost> host)
{
    m_host = std::move(host);
}

QString MacOSCapturePreviewPresenter::phaseName() const
{
    return QString::fromLatin1(QMetaEnum::fromType<Phase>().valueToKey(int(m_phase)));
}

QSize MacOSCapturePreviewPresenter::thumbnailSizeFor(const QSizeF &imageSize)
{
    // The smallest of the two fit ratios and 1, so an image is shrunk but never enlarged. Example:
    // 1600×900 gives min(0.222, 0.2, 1) = 0.2, so 320×180.
    const qreal scale = std::min({qreal(maxImageHeight) / imageSize.height(), qreal(maxImageWidth) / imageSize.width(), 1.0});
    return QSize(qRound(imageSize.width() * scale), qRound(imageSize.height() * scale));
}

QSize MacOSCapturePreviewPresenter::panelSize() const
{
    return m_thumbnailSize + QSize(2 * contentInsetPoints, 2 * contentInsetPoints);
}

QRect MacOSCapturePreviewPresenter::defaultScreenArea() const
{
    QScreen *screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    // Falls back from the screen under the pointer to the primary screen, then any screen, and
    // finally a fixed 1280×800 area.
    if (!screen && !QGuiApplication::screens().isEmpty())
        screen = QGuiApplication::screens().first();
    return screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
}

void MacOSCapturePreviewPresenter::removeOverlays()
{
    m_uploadingOverlay = false;
    m_failedOverlay = false;
}

void MacOSCapturePreviewPresenter::cancelDismissal()
{
    m_fallbackDismiss.stop();
}

void MacOSCapturePreviewPresenter::showPreview(const QUrl &fileURL)
{
    // The size is read before anything is torn down, so a file that isn't an image leaves the
    // current panel untouched.
    const std::optional<QSizeF> size = naturalSize(fileURL.toLocalFile());
    if (!size)
        return; // not an image: whatever is shown stays

    cancelDismissal();
    removeOverlays();
    // The old panel is closed at once, without animation, before its state is reset.
    if (m_panelOpen && m_host)
        m_host->closeNow();
    m_panelOpen = false;
    // A copy still waiting belongs to the capture shown before.
    if (m_clickToCopy)
        m_clickToCopy->withdraw();
    m_pendingUploadURL.reset();
    m_imageFileURL = fileURL;
    m_uploadResult.reset();
    m_phase = Phase::ready;
    m_isMouseInside = false;
    m_isContextMenuOpen = false;
    m_retryEnabled = false;
    // A zero or negative size would make thumbnailSizeFor divide by zero, so the state is reset
    // but no panel opens.
    if (size->width() <= 0 || size->height() <= 0) {
        emit changed();
        return;
    }

    m_thumbnailSize = thumbnailSizeFor(*size);
    const QSize panel = panelSize();
    const QRect area = m_screenArea ? m_screenArea() : defaultScreenArea();
    // Bottom-right corner inside the padding. Example: a 1920×1080 area and a 320×180 thumbnail
    // give a 336×196 panel at (1564, 864).
    m_target = QRect(QPoint(area.x() + area.width() - panel.width() - padding,
                            area.y() + area.height() - panel.height() - padding),
                     panel);
    // Bumped for each new panel so a stamped timer from an earlier panel cannot dismiss this one.
    ++m_panelGeneration;
    m_panelOpen = true;
    emit changed();
    if (m_host)
        m_host->open(m_target.translated(0, -slideDistance), m_target);
}

void MacOSCapturePreviewPresenter::showUploading()
{
    // The phase changes even without a panel; the overlay only appears on an open one.
    m_phase = Phase::uploading;
    cancelDismissal();
    if (m_panelOpen) {
        removeOverlays();
        m_uploadingOverlay = true;
    }
    emit changed();
}

void MacOSCapturePreviewPresenter::showSuccess(const UploadResult &result)
{
    m_phase = Phase::success;
    m_uploadResult = result;
    removeOverlays();
    emit changed();
    // Starts the automatic dismissal unless the pointer, a menu or a waiting copy holds the panel.
    scheduleDismissal();
}

void MacOSCapturePreviewPresenter::showUploadFailed(const QUrl &fileURL)
{
    m_phase = Phase::failed;
    m_pendingUploadURL = fileURL;
    // A failed panel is never dismissed automatically; it stays until closed or retried.
    cancelDismissal();
    removeOverlays();
    if (m_panelOpen) {
        m_failedOverlay = true;
        m_retryEnabled = true;
        if (m_host)
            m_host->bringToFront();
    }
    emit changed();
}

void MacOSCapturePreviewPresenter::scheduleDismissal()
{
    cancelDismissal();
    // Each call restarts the countdown from the full delay, so leaving the panel again grants the
    // whole delay anew.
    if (m_phase != Phase::success || m_isMouseInside || m_isContextMenuOpen || !m_panelOpen || isClickToCopy())
        return;
    m_fallbackDismiss.setProperty("generation", m_panelGeneration);
    m_fallbackDismiss.start(m_fallbackDismissDelayMs);
}

void MacOSCapturePreviewPresenter::dismiss()
{
    cancelDismissal();
    removeOverlays();
    // With no panel open nothing is reset beyond the overlays; listeners are still told.
    if (!m_panelOpen) {
        emit changed();
        return;
    }
    m_panelOpen = false;
    // Closed without the click: nothing is copied.
    if (m_clickToCopy)
        m_clickToCopy->withdraw();
    m_pendingUploadURL.reset();
    m_imageFileURL.reset();
    m_uploadResult.reset();
    m_phase = Phase::ready;
    m_isMouseInside = false;
    m_isContextMenuOpen = false;
    m_retryEnabled = false;
    emit changed();
    if (m_host)
        m_host->fadeOut();
}

void MacOSCapturePreviewPresenter::mouseEnteredPreview()
{
    m_isMouseInside = true;
    // Dismissal is cancelled only in the success phase, the only phase that schedules it.
    if (m_phase == Phase::success)
        cancelDismissal();
}

void MacOSCapturePreviewPresenter::mouseExitedPreview()
{
    m_isMouseInside = false;
    // An open context menu keeps the panel even after the pointer leaves; menuDidClose reschedules
    // instead.
    if (m_phase == Phase::success && !m_isContextMenuOpen)
        scheduleDismissal();
}

void MacOSCapturePreviewPresenter::closeTapped()
{
    dismiss();
    // The dismiss handler runs even when no panel was open.
    if (m_onDismiss)
        m_onDismiss();
}

void MacOSCapturePreviewPresenter::retryTapped()
{
    if (!m_pendingUploadURL || !m_retryEnabled)
        return;
    // Turned off before the handler runs, so repeated taps start at most one retry until the next
    // failure turns it on again.
    m_retryEnabled = false;
    emit changed();
    const QUrl file = *m_pendingUploadURL;
    // Later on the main thread, as a task of its own.
    QMetaObject::invokeMethod(
        this, [this, file] {
            if (m_onRetry)
                m_onRetry(file);
        },
        Qt::QueuedConnection);
}

QList<PreviewMenuItem> MacOSCapturePreviewPresenter::contextMenu() const
{
    QList<PreviewMenuItem> items;
    // The upload URL is offered only after a successful upload to a provider other than local;
    // tags must match the cases in menuActionTapped.
    if (m_phase == Phase::success && m_uploadResult && m_uploadResult->provider != UploadProviderType::local)
        items << PreviewMenuItem{QStringLiteral("Copy Upload URL"), 4} << PreviewMenuItem{};
    items << PreviewMenuItem{QStringLiteral("Copy Local Path"), 0} << PreviewMenuItem{words::showInFolder(), 1}
          << PreviewMenuItem{QStringLiteral("Open Image"), 2} << PreviewMenuItem{QStringLiteral("Copy Image"), 3};
    // A failed upload adds a retry entry, tag 5.
    if (m_phase == Phase::failed)
        items << PreviewMenuItem{} << PreviewMenuItem{QStringLiteral("Retry Upload"), 5};
    return items;
}

void MacOSCapturePreviewPresenter::requestContextMenu(const QPoint &globalPosition)
{
    emit contextMenuRequested(globalPosition);
}

void MacOSCapturePreviewPresenter::menuActionTapped(int tag)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    switch (tag) {
    case 0:
        // Actions on the file need an image URL, which dismiss clears.
        if (m_imageFileURL && clipboard)
            clipboard->setText(m_imageFileURL->toLocalFile());
        break;
    case 1:
        if (m_imageFileURL && m_actions.reveal)
            m_actions.reveal(m_imageFileURL->toLocalFile());
        break;
    case 2:
        if (m_imageFileURL && m_actions.open)
            m_actions.open(m_imageFileURL->toLocalFile());
        break;
    case 3:
        if (m_imageFileURL && clipboard) {
            QFile file(m_imageFileURL->toLocalFile());
            if (file.open(QIODevice::ReadOnly)) {
                auto *data = new QMimeData;
                data->setData(QStringLiteral("image/png"), file.readAll());
                clipboard->setMimeData(data);
            }
        }
        break;
    case 4:
        if (m_uploadResult && clipboard)
            clipboard->setText(clipboardText(*m_uploadResult));
        break;
    case 5:
        // Unlike retryTapped, the menu's retry calls the handler at once and doesn't look at
        // m_retryEnabled.
        if (m_pendingUploadURL && m_onRetry)
            m_onRetry(*m_pendingUploadURL);
        break;
    default:
        break;
    }
}

void MacOSCapturePreviewPresenter::menuWillOpen()
{
    m_isContextMenuOpen = true;
    // An open menu keeps the panel from being dismissed behind it.
    cancelDismissal();
}

void MacOSCapturePreviewPresenter::menuDidClose()
{
    m_isContextMenuOpen = false;
    // Reschedules only with the pointer outside; otherwise mouseExitedPreview will.
    if (m_phase == Phase::success && !m_isMouseInside)
        scheduleDismissal();
}

} // namespace glimra
