/*
 * Drives MacOSCapturePreviewPresenter without a real window. A RecordingHost stands in for the
 * panel and writes each open, close, fade and bring-to-front into a string list. Each test
 * compares that list, and the presenter's queried state (phase, overlays, pending dismissal,
 * menu), against expected values. init builds a fresh presenter per test with a fixed 1920x1080
 * screen, a 60 ms fallback dismiss delay and reveal/open actions that log into m_actions. Tests
 * then call showPreview and feed upload progress through showUploading, showUploadFailed and
 * showSuccess.
 */
#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>

#include "feedback/ClickToCopy.h"
#include "feedback/MacOSCapturePreviewPresenter.h"

using namespace glimra;

namespace {

// Panel host whose only effect is appending one text line per call to the list it was given; the
// fixture owns that list, and it must outlive the host.
class RecordingHost : public PreviewPanelHost
{
public:
    QStringList *calls;
    explicit RecordingHost(QStringList *log) : calls(log) {}
    void open(const QRect &start, const QRect &target) override
    {
        // Logs the start origin, the target origin and only the target size, e.g. "open 1564,824
        // -> 1564,844 336x216"; the start rectangle's size is not recorded.
        calls->append(QStringLiteral("open %1,%2 -> %3,%4 %5x%6")
                          .arg(start.x()).arg(start.y()).arg(target.x()).arg(target.y()).arg(target.width()).arg(target.height()));
    }
    void closeNow() override { calls->append(QStringLiteral("close")); }
    void fadeOut() override { calls->append(QStringLiteral("fade")); }
    void bringToFront() override { calls->append(QStringLiteral("front")); }
};

// Flattens a context menu into comparable strings: an item with an empty title (a separator)
// becomes "-", any other item becomes "title#tag", e.g. "Retry Upload#5".
QStringList menuTitles(const QList<PreviewMenuItem> &items)
{
    QStringList titles;
    for (const PreviewMenuItem &item : items)
        titles.append(item.title.isEmpty() ? QStringLiteral("-") : item.title + u'#' + QString::number(item.tag));
    return titles;
}

} // namespace

// The preview's state machine without a window; timers run with a short delay.
class PreviewPresenterTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void thumbnailAndPlacement_data();
    void thumbnailAndPlacement();
    void notAnImageKeepsEarlierPreview();
    void successFadesAfterDelay();
    void pointerAndMenuHoldTheDismissal();
    void failedUploadWaitsForRetry();
    void clickToCopyHoldsThePanelUntilClicked();
    void clickToCopyEndsWithThePanel();
    void closeButtonCallsDismissOnce();
    void withoutPanelOnlyPhaseChanges();
    void menuPerPhase();
    void menuActions();

private:
    // Writes a solid RGB32 image of the given pixel size into the temporary folder and returns its
    // path; a nonzero dotsPerMeter is stored in the file, so the presenter sees a density other
    // than the default.
    QString image(int width, int height, const QString &name = QStringLiteral("capture.png"), int dotsPerMeter = 0);
    const QUrl &file() const { return m_file; }

    // Shared by every test in the run; images with the same name overwrite each other, e.g. init
    // rewrites capture.png each time.
    QTemporaryDir m_dir;
    QStringList m_calls;
    std::unique_ptr<MacOSCapturePreviewPresenter> m_presenter;
    QUrl m_file;
    QStringList m_actions;
};

QString PreviewPresenterTest::image(int width, int height, const QString &name, int dotsPerMeter)
{
    QImage picture(width, height, QImage::Format_RGB32);
    picture.fill(QColor(40, 120, 200));
    if (dotsPerMeter) {
        picture.setDotsPerMeterX(dotsPerMeter);
        picture.setDotsPerMeterY(dotsPerMeter);
    }
    const QString path = m_dir.filePath(name);
    picture.save(path);
    return path;
}

void PreviewPresenterTest::init()
{
    m_calls.clear();
    m_actions.clear();
    // A new presenter for each test, so no phase, timer or panel carries over; reassigning the
    // unique_ptr destroys the previous presenter here.
    m_presenter = std::make_unique<MacOSCapturePreviewPresenter>();
    m_presenter->setHost(std::make_unique<RecordingHost>(&m_calls));
    m_presenter->setScreenAreaProvider([] { return QRect(0, 0, 1920, 1080); });
    // 60 ms keeps the automatic fade short enough for the QTRY checks, while the pointer and menu
    // tests wait 150 ms to show that a held panel outlives it.
    m_presenter->setFallbackDismissDelay(60);
    m_presenter->setActions({[this](const QString &p) { m_actions.append(QStringLiteral("reveal ") + p); },
                             [this](const QString &p) { m_actions.append(QStringLiteral("open ") + p); }});
    // The default capture is 1600x1000, which the "wide" row shows gives a 320x200 thumbnail.
    m_file = QUrl::fromLocalFile(image(1600, 1000));
}

void PreviewPresenterTest::thumbnailAndPlacement_data()
{
    QTest::addColumn<QSize>("image");
    QTest::addColumn<QSize>("thumbnail");
    QTest::addColumn<QString>("open");
    QTest::addColumn<int>("dotsPerMeter"); // 0: none stored
    // Worked placement on the 1920x1080 screen: panel = thumbnail + 16 each way (320x200 ->
    // 336x216), x = 1920 - 20 - 336 = 1564, y = 1080 - 20 - 216 = 844, and the open starts 20
    // points higher at y 824.
    QTest::newRow("wide") << QSize(1600, 1000) << QSize(320, 200) << "open 1564,824 -> 1564,844 336x216" << 0;
    // Images already inside the 320x200 box are not enlarged: 100x50 gives a 116x66 panel at x =
    // 1920 - 20 - 116 = 1784.
    QTest::newRow("small stays") << QSize(100, 50) << QSize(100, 50) << "open 1784,974 -> 1784,994 116x66" << 0;
    // The height bound applies here: 400x800 is scaled by 200/800 to 100x200.
    QTest::newRow("tall") << QSize(400, 800) << QSize(100, 200) << "open 1784,824 -> 1784,844 116x216" << 0;
    // 192 dpi: 800 x 400 pixels are 400 x 200 points.
    QTest::newRow("high density") << QSize(800, 400) << QSize(320, 160) << "open 1564,864 -> 1564,884 336x176" << 7559;
}

void PreviewPresenterTest::thumbnailAndPlacement()
{
    QFETCH(QSize, image);
    QFETCH(QSize, thumbnail);
    QFETCH(QString, open);
    QFETCH(int, dotsPerMeter);
    // The fixed name t.png keeps the rows from leaving extra files behind; the image is written
    // before the preview reads it.
    m_presenter->showPreview(QUrl::fromLocalFile(this->image(image.width(), image.height(), QStringLiteral("t.png"), dotsPerMeter)));
    QCOMPARE(m_presenter->thumbnailSize(), thumbnail);
    // Exactly one host call, the open, with no close before it because nothing was shown yet.
    QCOMPARE(m_calls, QStringList{open});
    QCOMPARE(m_presenter->phaseName(), QStringLiteral("ready"));
    // Showing a preview alone schedules no dismissal; in these tests only a success does.
    QVERIFY(!m_presenter->dismissalPending());
}

void PreviewPresenterTest::notAnImageKeepsEarlierPreview()
{
    m_presenter->showPreview(file());
    QFile text(m_dir.filePath(QStringLiteral("notes.png")));
    QVERIFY(text.open(QIODevice::WriteOnly));
    text.write("not a picture");
    text.close();
    // A file that does not decode as an image is ignored: no host call, and the earlier URL and
    // panel stay.
    m_presenter->showPreview(QUrl::fromLocalFile(text.fileName()));
    QCOMPARE(m_calls.size(), 1);
    QCOMPARE(m_presenter->imageUrl(), file());
    QVERIFY(m_presenter->hasPanel());

    // A second real preview replaces the first at once.
    m_presenter->showPreview(QUrl::fromLocalFile(image(200, 100, QStringLiteral("second.png"))));
    // The old panel is closed at once rather than faded: 200x100 gives 216x116 at 1920 - 20 - 216
    // = 1684, 1080 - 20 - 116 = 944.
    QCOMPARE(m_calls.mid(1), (QStringList{"close", "open 1684,924 -> 1684,944 216x116"}));
}

void PreviewPresenterTest::successFadesAfterDelay()
{
    bool dismissed = false;
    m_presenter->setDismissHandler([&] { dismissed = true; });
    m_presenter->showPreview(file());
    // A local success schedules the fallback fade; hasPanel turns false once the 60 ms timer
    // fires.
    m_presenter->showSuccess(UploadResult{file().toLocalFile(), UploadProviderType::local});
    QVERIFY(m_presenter->dismissalPending());
    QTRY_VERIFY(!m_presenter->hasPanel());
    QCOMPARE(m_calls.last(), QStringLiteral("fade"));
    // Fading out returns the phase to ready.
    QCOMPARE(m_presenter->phaseName(), QStringLiteral("ready"));
    QVERIFY(!dismissed); // the automatic fade-out does not count as the user's dismissal
}

void PreviewPresenterTest::pointerAndMenuHoldTheDismissal()
{
    m_presenter->showPreview(file());
    // The pointer is inside before the success, so the dismissal is never scheduled; the 150 ms
    // wait, well past 60 ms, shows that nothing fired.
    m_presenter->mouseEnteredPreview();
    m_presenter->showSuccess(UploadResult{QStringLiteral("https://x.test/1"), UploadProviderType::customEndpoint});
    QVERIFY(!m_presenter->dismissalPending());
    QTest::qWait(150);
    QVERIFY(m_presenter->hasPanel());

    m_presenter->mouseExitedPreview();
    QVERIFY(m_presenter->dismissalPending());
    // An open menu cancels a pending dismissal even with the pointer outside.
    m_presenter->menuWillOpen();
    QVERIFY(!m_presenter->dismissalPending());
    QTest::qWait(150);
    QVERIFY(m_presenter->hasPanel());

    // Closing the menu with the pointer outside starts the delay again.
    m_presenter->menuDidClose();
    QVERIFY(m_presenter->dismissalPending());
    // Entering again cancels the restarted delay; the next exit schedules it once more, and this
    // time the fade runs.
    m_presenter->mouseEnteredPreview();
    QVERIFY(!m_presenter->dismissalPending());
    m_presenter->mouseExitedPreview();
    QTRY_VERIFY(!m_presenter->hasPanel());
}

void PreviewPresenterTest::clickToCopyHoldsThePanelUntilClicked()
{
    auto clickToCopy = std::make_shared<ClickToCopy>();
    m_presenter->setClickToCopy(clickToCopy);
    m_presenter->showPreview(file());
    // Nothing has been offered yet, so the presenter is not in click-to-copy mode.
    QVERIFY(!m_presenter->isClickToCopy());
    // The workflow copies before it reports success.
    clickToCopy->offer("png bytes", QStringLiteral("https://x.test/2"));
    // With an offer waiting, the success enters click-to-copy mode instead of scheduling the fade,
    // and a pointer exit does not schedule it either.
    m_presenter->showSuccess(UploadResult{QStringLiteral("https://x.test/2"), UploadProviderType::customEndpoint});
    QVERIFY(m_presenter->isClickToCopy());
    QVERIFY(!m_presenter->dismissalPending());
    m_presenter->mouseEnteredPreview();
    m_presenter->mouseExitedPreview();
    QVERIFY(!m_presenter->dismissalPending());

    // Tapping copy puts the offered bytes under image/png and the URL as text on the system
    // clipboard, ends the mode, and only then starts the fade.
    m_presenter->copyTapped();
    QVERIFY(!clickToCopy->isWaiting());
    QCOMPARE(QGuiApplication::clipboard()->mimeData()->data(QStringLiteral("image/png")), QByteArray("png bytes"));
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("https://x.test/2"));
    QVERIFY(!m_presenter->isClickToCopy());
    QVERIFY(m_presenter->dismissalPending());
    QTRY_VERIFY(!m_presenter->hasPanel());
}

void PreviewPresenterTest::clickToCopyEndsWithThePanel()
{
    auto clickToCopy = std::make_shared<ClickToCopy>();
    m_presenter->setClickToCopy(clickToCopy);
    // A known clipboard value lets the test prove later that no offer was ever copied.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));

    m_presenter->showPreview(file());
    clickToCopy->offer("first", QStringLiteral("first"));
    // The next capture's preview: the first one's copy is gone.
    m_presenter->showPreview(file());
    QVERIFY(!clickToCopy->isWaiting());

    clickToCopy->offer("second", QStringLiteral("second"));
    // Closing the panel withdraws the waiting offer, so the later copyTapped has nothing to put on
    // the clipboard.
    m_presenter->closeTapped();
    QVERIFY(!clickToCopy->isWaiting());
    m_presenter->copyTapped();
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
}

void PreviewPresenterTest::failedUploadWaitsForRetry()
{
    QList<QUrl> retried;
    m_presenter->setRetryHandler([&](const QUrl &url) { retried.append(url); });
    m_presenter->showPreview(file());
    m_presenter->showUploading();
    QVERIFY(m_presenter->hasUploadingOverlay());
    // A failure swaps the uploading overlay for the failed one and raises the panel (the last host
    // call is front); no dismissal is scheduled while a retry is awaited.
    m_presenter->showUploadFailed(file());
    QVERIFY(!m_presenter->hasUploadingOverlay());
    QVERIFY(m_presenter->hasFailedOverlay());
    QVERIFY(m_presenter->retryEnabled());
    QCOMPARE(m_calls.last(), QStringLiteral("front"));
    m_presenter->mouseExitedPreview();
    QVERIFY(!m_presenter->dismissalPending());

    // Two quick taps: the first disables retry, so the second is dropped; the handler runs later
    // from the event loop, and only once, as the 120 ms wait then confirms.
    m_presenter->retryTapped();
    m_presenter->retryTapped();
    QVERIFY(!m_presenter->retryEnabled());
    QVERIFY(retried.isEmpty()); // delivered later, on the main thread
    QTRY_COMPARE(retried, QList<QUrl>{file()});
    QTest::qWait(120);
    QCOMPARE(retried.size(), 1);
    QVERIFY(m_presenter->hasPanel());
    QVERIFY(m_presenter->hasFailedOverlay()); // until the workflow reports the new upload

    // Only the workflow's next showUploading clears the failed overlay.
    m_presenter->showUploading();
    QVERIFY(m_presenter->hasUploadingOverlay());
    QVERIFY(!m_presenter->hasFailedOverlay());
}

void PreviewPresenterTest::closeButtonCallsDismissOnce()
{
    int dismissed = 0;
    m_presenter->setDismissHandler([&] { ++dismissed; });
    m_presenter->showPreview(file());
    m_presenter->showUploading();
    // Closing mid-upload calls the dismiss handler exactly once, fades the panel and drops the
    // uploading overlay.
    m_presenter->closeTapped();
    QCOMPARE(dismissed, 1);
    QCOMPARE(m_calls.last(), QStringLiteral("fade"));
    QVERIFY(!m_presenter->hasPanel());
    QVERIFY(!m_presenter->hasUploadingOverlay());
    QCOMPARE(m_presenter->phaseName(), QStringLiteral("ready"));
}

void PreviewPresenterTest::withoutPanelOnlyPhaseChanges()
{
    // With no panel, the phase and the pending retry URL still follow the calls, but no overlay
    // appears, no host call is made and a success schedules nothing.
    m_presenter->showUploading();
    QCOMPARE(m_presenter->phaseName(), QStringLiteral("uploading"));
    QVERIFY(!m_presenter->hasUploadingOverlay());
    m_presenter->showUploadFailed(file());
    QCOMPARE(m_presenter->phaseName(), QStringLiteral("failed"));
    QCOMPARE(m_presenter->pendingUploadURL(), std::optional(file()));
    QVERIFY(!m_presenter->hasFailedOverlay());
    m_presenter->showSuccess(UploadResult{});
    QVERIFY(!m_presenter->dismissalPending());
    QVERIFY(m_calls.isEmpty());
}

void PreviewPresenterTest::menuPerPhase()
{
    // Tags 0 to 3 appear in every phase tested; tag 4 (copy upload URL) appears first after a
    // remote success and tag 5 (retry) last after a failure, each set off by a separator.
    const QStringList common{"Copy Local Path#0", "Show in Folder#1", "Open Image#2", "Copy Image#3"};
    m_presenter->showPreview(file());
    QCOMPARE(menuTitles(m_presenter->contextMenu()), common);
    m_presenter->showUploading();
    QCOMPARE(menuTitles(m_presenter->contextMenu()), common);
    m_presenter->showUploadFailed(file());
    QCOMPARE(menuTitles(m_presenter->contextMenu()), common + QStringList({"-", "Retry Upload#5"}));
    m_presenter->showSuccess(UploadResult{QStringLiteral("https://x.test/1"), UploadProviderType::customEndpoint});
    QCOMPARE(menuTitles(m_presenter->contextMenu()), QStringList({"Copy Upload URL#4", "-"}) + common);
    // A local success has no URL to copy, so the menu returns to the common four items.
    m_presenter->showSuccess(UploadResult{file().toLocalFile(), UploadProviderType::local});
    QCOMPARE(menuTitles(m_presenter->contextMenu()), common);
}

void PreviewPresenterTest::menuActions()
{
    QList<QUrl> retried;
    m_presenter->setRetryHandler([&](const QUrl &url) { retried.append(url); });
    m_presenter->showPreview(file());
    QClipboard *clipboard = QGuiApplication::clipboard();

    // Each tag runs its action directly: 0 copies the local path, 1 and 2 go to the reveal and
    // open actions, and 3 copies the file's bytes as image/png.
    m_presenter->menuActionTapped(0);
    QCOMPARE(clipboard->text(), file().toLocalFile());
    m_presenter->menuActionTapped(1);
    m_presenter->menuActionTapped(2);
    QCOMPARE(m_actions, (QStringList{"reveal " + file().toLocalFile(), "open " + file().toLocalFile()}));
    m_presenter->menuActionTapped(3);
    QFile png(file().toLocalFile());
    QVERIFY(png.open(QIODevice::ReadOnly));
    QCOMPARE(clipboard->mimeData()->data(QStringLiteral("image/png")), png.readAll());

    m_presenter->menuActionTapped(4); // no result yet: nothing
    // For an SFTP result, tag 4 copies only the path part of the URL, /srv/a.png.
    m_presenter->showSuccess(UploadResult{QStringLiteral("sftp://files.test:2222/srv/a.png"), UploadProviderType::sftp});
    m_presenter->menuActionTapped(4);
    QCOMPARE(clipboard->text(), QStringLiteral("/srv/a.png"));

    m_presenter->showUploadFailed(file());
    // Retry from the menu calls the handler synchronously and, unlike retryTapped, leaves retry
    // enabled.
    m_presenter->menuActionTapped(5);
    QCOMPARE(retried, QList<QUrl>{file()}); // at once, and the button stays usable
    QVERIFY(m_presenter->retryEnabled());
    // An unknown tag is ignored.
    m_presenter->menuActionTapped(99);
}

QTEST_MAIN(PreviewPresenterTest)
#include "tst_previewpresenter.moc"
