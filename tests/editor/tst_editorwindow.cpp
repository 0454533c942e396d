/*
 * Drives the image editor window end to end. Each test saves a fixed pseudo-random capture to a
 * temporary folder and opens the QML editor window on an EditorViewModel for it. It then acts
 * through the real pointer and keyboard (xdotool and test::pressKeys), or, for screenshots, by
 * calling the view model directly. Results are read back from the view model's document, from the
 * file its delivery callback reports, and from the folder itself. open() must run first in every
 * test, because the drag and click helpers read the canvas from its window and the zoom from its
 * view model.
 */
#include <QDir>
#include <QGuiApplication>
#include <QPalette>
#include <QProcess>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include "editor/EditedCapture.h"
#include "editor/EditorRenderer.h"
#include "editor/EditorViewModel.h"
#include "support/QuickTestSupport.h"
#include "ui/QmlModule.h"
#include "ui/Theme.h"

using namespace glimra;

namespace {

// Random-looking but fixed pixels: a redaction that kept any of them would show.
QImage fixture()
{
    QImage image(480, 320, QImage::Format_RGB32);
    // One linear congruential step per pixel, wrapping modulo 2^32 in quint32. The top 24 bits
    // become the RGB value and the alpha byte is forced opaque. The same seed gives the same
    // picture on every call, so the tests rebuild it with fixture() instead of reading the saved
    // file back.
    quint32 state = 12345;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            state = state * 1664525u + 1013904223u;
            image.setPixel(x, y, 0xff000000u | (state >> 8));
        }
    return image;
}

void xdotool(const QStringList &arguments)
{
    // Runs xdotool to completion and ignores its exit code, so a pointer or key action that did
    // nothing shows up only as a later QTRY check timing out.
    QProcess::execute(QStringLiteral("xdotool"), arguments);
}

int channelDistance(QRgb a, QRgb b)
{
    // The largest of the three per-channel differences, with alpha ignored: (10,20,30) against
    // (12,20,25) gives max(2,0,5) = 5.
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

} // namespace

class EditorWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void drawnWithThePointerAndWrittenOnDone();
    void keysChooseToolsAndUndo();
    void textWordsEditedInTheWindow();
    void screenshotsLightAndDark();

private:
    void open();
    // A drag on the canvas between two points of the capture.
    void dragOnCanvas(QPointF from, QPointF to);
    // Clicks (two: a double click) on a point of the capture.
    void clickOnCanvas(QPointF at, int clicks = 1);
    QString onlyText() const;

    // A new folder for each test, holding the original capture and whatever the editor writes
    // beside it.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Path of the saved fixture; the edited file is expected in the same folder.
    QString m_original;
    // Every path the view model's delivery callback reported, in order; empty means nothing was
    // written out.
    QStringList m_delivered;
    std::unique_ptr<QQmlEngine> m_engine;
    std::unique_ptr<QQuickWindow> m_window;
    // Owned by the window once open() parents it there, so it goes when m_window is reset.
    EditorViewModel *m_viewModel = nullptr;
};

void EditorWindowTest::init()
{
    // A fresh folder per test, so the directory listing in keysChooseToolsAndUndo sees only this
    // test's files.
    m_dir = std::make_unique<QTemporaryDir>();
    m_original = m_dir->filePath(QStringLiteral("capture.png"));
    QVERIFY(fixture().save(m_original));
    m_delivered.clear();
    m_engine = std::make_unique<QQmlEngine>();
    // Registers the app's QML module on this engine so open() can create EditorWindow.qml from it.
    addGlimraModule(*m_engine);
}

void EditorWindowTest::cleanup()
{
    // The window built by m_engine goes before the engine. The palette is reset because
    // screenshotsLightAndDark leaves the dark one set.
    m_window.reset();
    m_engine.reset();
    QGuiApplication::setPalette(QPalette());
}

void EditorWindowTest::open()
{
    // The callback records paths instead of acting on them, which is how the tests see what Done
    // wrote.
    auto *viewModel = new EditorViewModel(loadCaptureForEditing(m_original), m_original,
                                          [this](const QString &path) { m_delivered << path; });
    std::unique_ptr<QObject> made = createFromModule(*m_engine, QStringLiteral("editor/EditorWindow.qml"), "Editor window",
                                                     {{QStringLiteral("viewModel"), QVariant::fromValue(viewModel)}});
    // Ownership moves from the unique_ptr to m_window; a result that is not a window leaves
    // m_window null and fails the check below.
    m_window.reset(qobject_cast<QQuickWindow *>(made.release()));
    QVERIFY(m_window);
    // Parenting to the window ties the view model's lifetime to m_window, which is reset in
    // cleanup and between screenshot passes.
    viewModel->setParent(m_window.get());
    m_viewModel = viewModel;
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    // Activation is awaited because the key presses that follow go to the focused window.
    m_window->requestActivate();
    QTRY_VERIFY(m_window->isActive());
    // The capture fits the window at its own size.
    QTRY_COMPARE(m_viewModel->zoom(), 1.0);
}

void EditorWindowTest::dragOnCanvas(QPointF from, QPointF to)
{
    QQuickItem *canvas = test::findByName(m_window->contentItem(), QStringLiteral("canvas"));
    QVERIFY(canvas);
    // Capture pixels times zoom give canvas coordinates, which mapToGlobal turns into the screen
    // position xdotool needs. At zoom 1.0 the point (40, 30) lies 40 and 30 pixels from the
    // canvas's top-left.
    const QPoint start = canvas->mapToGlobal(from * m_viewModel->zoom()).toPoint();
    const QPoint end = canvas->mapToGlobal(to * m_viewModel->zoom()).toPoint();
    xdotool({QStringLiteral("mousemove"), QString::number(start.x()), QString::number(start.y())});
    xdotool({QStringLiteral("mousedown"), QStringLiteral("1")});
    // In steps, as a hand moves.
    for (int step = 1; step <= 4; ++step) {
        // Each step moves a quarter of the way. Step 4 gives (end - start) * 4 / 4, landing
        // exactly on end, so the release happens at the requested point. When from equals to,
        // every move stays put and the drag acts as a click.
        const QPoint at = start + (end - start) * step / 4;
        xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y())});
    }
    xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
}

void EditorWindowTest::clickOnCanvas(QPointF at, int clicks)
{
    QQuickItem *canvas = test::findByName(m_window->contentItem(), QStringLiteral("canvas"));
    QVERIFY(canvas);
    const QPoint point = canvas->mapToGlobal(at * m_viewModel->zoom()).toPoint();
    xdotool({QStringLiteral("mousemove"), QString::number(point.x()), QString::number(point.y())});
    // --repeat with an 80 ms --delay sends the clicks close enough together that two of them count
    // as a double click.
    xdotool({QStringLiteral("click"), QStringLiteral("--repeat"), QString::number(clicks), QStringLiteral("--delay"),
             QStringLiteral("80"), QStringLiteral("1")});
}

QString EditorWindowTest::onlyText() const
{
    const auto &items = m_viewModel->document().items();
    // Any count other than one comes back as text such as "0 items". A QTRY_COMPARE on the words
    // then also fails, readably, when items are missing or extra.
    if (items.size() != 1)
        return QStringLiteral("%1 items").arg(items.size());
    return items.front().text;
}

void EditorWindowTest::drawnWithThePointerAndWrittenOnDone()
{
    open();
    // The spy exists before Done is pressed, so the single finished emission is counted.
    QSignalSpy finished(m_viewModel, &EditorViewModel::finished);
    // The rectangle tool is chosen by its toolbar button and the pixelate tool by its key, so both
    // ways are covered.
    test::click(test::findByName(m_window->contentItem(), QStringLiteral("toolR")));
    QTRY_COMPARE(m_viewModel->tool(), EditorViewModel::Tool::Rectangle);
    dragOnCanvas(QPointF(40, 30), QPointF(200, 140));
    // QTRY waits because the xdotool events reach the window through the event loop after
    // dragOnCanvas returns.
    QTRY_COMPARE(m_viewModel->document().items().size(), size_t(1));
    test::pressKeys(QStringLiteral("x"));
    QTRY_COMPARE(m_viewModel->tool(), EditorViewModel::Tool::Pixelate);
    dragOnCanvas(QPointF(260, 60), QPointF(420, 260));
    QTRY_COMPARE(m_viewModel->document().items().size(), size_t(2));

    // Where the pointer went, in the capture's pixels: the expected picture is drawn from that.
    const auto items = m_viewModel->document().items();
    QCOMPARE(items[0].kind, EditorItemKind::Rectangle);
    // At zoom 1.0 the drag's end points come back as the same capture coordinates.
    QCOMPARE(items[0].points.front(), QPointF(40, 30));
    QCOMPARE(items[0].points.back(), QPointF(200, 140));
    QCOMPARE(items[1].kind, EditorItemKind::RedactPixelate);
    // The expected picture is rendered from the fixture and the very items the pointer made, so
    // the comparison checks what was written, not where the pointer landed.
    EditorDocument expected(fixture());
    for (const EditorItem &item : items)
        expected.add(item);
    const QImage want = renderEditorDocument(expected);

    test::click(test::findByName(m_window->contentItem(), QStringLiteral("done")));
    QTRY_COMPARE(finished.size(), 1);
    QTRY_VERIFY(!m_window->isVisible());
    // Done writes a new file next to the original, named after it, and reports that one path.
    QCOMPARE(m_delivered, QStringList{m_dir->filePath(QStringLiteral("capture (edited).png"))});
    const QImage written(m_delivered.first());
    QCOMPARE(written.size(), fixture().size());
    // Counts pixels more than 2 apart in any channel from the rendered expectation. Tiny channel
    // differences pass, but a shape drawn differently shows up.
    int off = 0;
    for (int y = 0; y < written.height(); ++y)
        for (int x = 0; x < written.width(); ++x)
            off += channelDistance(written.pixel(x, y), want.pixel(x, y)) > 2;
    QCOMPARE(off, 0);
    // The red outline is there, and under the redaction no pixel of the capture is left.
    QCOMPARE(written.pixel(120, 30), QColor(0xe5, 0x39, 0x35).rgb());
    // Exact equality here: any pixel inside the pixelated area (x 260..419, y 60..259) that still
    // matches the original is counted.
    int survivors = 0;
    const QImage original = fixture();
    for (int y = 60; y < 260; ++y)
        for (int x = 260; x < 420; ++x)
            survivors += written.pixel(x, y) == original.pixel(x, y);
    QCOMPARE(survivors, 0);
    // The original capture file is left unchanged.
    QCOMPARE(QImage(m_original), fixture());
}

void EditorWindowTest::keysChooseToolsAndUndo()
{
    open();
    test::pressKeys(QStringLiteral("b"));
    QTRY_COMPARE(m_viewModel->tool(), EditorViewModel::Tool::BlackOut);
    dragOnCanvas(QPointF(10, 10), QPointF(100, 80));
    QTRY_COMPARE(m_viewModel->document().items().size(), size_t(1));
    test::pressKeys(QStringLiteral("ctrl+z"));
    QTRY_VERIFY(m_viewModel->document().items().empty());
    test::pressKeys(QStringLiteral("ctrl+shift+z"));
    QTRY_COMPARE(m_viewModel->document().items().size(), size_t(1));
    // Chosen with the pointer, then Delete takes it away.
    test::pressKeys(QStringLiteral("v"));
    QTRY_COMPARE(m_viewModel->tool(), EditorViewModel::Tool::Select);
    // A drag of zero length is a click at (50, 40), inside the black-out from (10, 10) to (100,
    // 80), which selects it.
    dragOnCanvas(QPointF(50, 40), QPointF(50, 40));
    QTRY_VERIFY(m_viewModel->hasSelection());
    test::pressKeys(QStringLiteral("Delete"));
    QTRY_VERIFY(m_viewModel->document().items().empty());
    // Every tool's key.
    for (const QVariant &entry : m_viewModel->tools()) {
        // Each entry is a map with a key letter and a tool value. The letter is lowercased before
        // pressing, so an uppercase letter in the list is still sent as its plain key.
        const QVariantMap tool = entry.toMap();
        test::pressKeys(tool.value(QStringLiteral("key")).toString().toLower());
        QTRY_COMPARE(m_viewModel->tool(), tool.value(QStringLiteral("tool")).value<EditorViewModel::Tool>());
    }
    // Escape is Cancel: nothing written.
    QSignalSpy finished(m_viewModel, &EditorViewModel::finished);
    test::pressKeys(QStringLiteral("Escape"));
    QTRY_COMPARE(finished.size(), 1);
    // The delivery callback never ran, and the folder still holds only the saved capture.
    QVERIFY(m_delivered.isEmpty());
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files), QStringList{QStringLiteral("capture.png")});
}

void EditorWindowTest::textWordsEditedInTheWindow()
{
    open();
    // Hidden until asked for.
    auto *field = m_window->findChild<QQuickItem *>(QStringLiteral("textEntry"));
    QVERIFY(field);
    // Types through xdotool with 20 ms between keys, so the words go to whichever item has focus,
    // as a user's typing would.
    const auto type = [](const QString &text) {
        xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), text});
    };
    // Placed with the text tool.
    test::pressKeys(QStringLiteral("t"));
    QTRY_COMPARE(m_viewModel->tool(), EditorViewModel::Tool::Text);
    clickOnCanvas(QPointF(60, 60));
    QTRY_VERIFY(field->isVisible() && field->hasActiveFocus());
    type(QStringLiteral("Old words"));
    test::pressKeys(QStringLiteral("Return"));
    QTRY_COMPARE(onlyText(), QStringLiteral("Old words"));
    QTRY_VERIFY(!field->isVisible());
    // The centre of the text item's bounds, in capture coordinates, is where the later clicks aim
    // to hit it.
    const QPointF middle = m_viewModel->document().items().front().bounds().center();

    // Selected, then Enter: the field opens with the words, which the typing replaces.
    test::pressKeys(QStringLiteral("v"));
    QTRY_COMPARE(m_viewModel->tool(), EditorViewModel::Tool::Select);
    clickOnCanvas(middle);
    QTRY_VERIFY(m_viewModel->hasSelection());
    test::pressKeys(QStringLiteral("Return"));
    QTRY_VERIFY(field->isVisible() && field->hasActiveFocus());
    QCOMPARE(field->property("text").toString(), QStringLiteral("Old words"));
    type(QStringLiteral("New words"));
    test::pressKeys(QStringLiteral("Return"));
    QTRY_COMPARE(onlyText(), QStringLiteral("New words"));
    // Undo brings the old words back, redo the new.
    test::pressKeys(QStringLiteral("ctrl+z"));
    QTRY_COMPARE(onlyText(), QStringLiteral("Old words"));
    test::pressKeys(QStringLiteral("ctrl+shift+z"));
    QTRY_COMPARE(onlyText(), QStringLiteral("New words"));

    // A double click opens it too, with any tool in hand; Escape leaves the words as they were.
    test::pressKeys(QStringLiteral("r"));
    QTRY_COMPARE(m_viewModel->tool(), EditorViewModel::Tool::Rectangle);
    clickOnCanvas(middle, 2);
    QTRY_VERIFY(field->isVisible() && field->hasActiveFocus());
    QCOMPARE(field->property("text").toString(), QStringLiteral("New words"));
    type(QStringLiteral("Never kept"));
    test::pressKeys(QStringLiteral("Escape"));
    QTRY_VERIFY(!field->isVisible());
    QCOMPARE(onlyText(), QStringLiteral("New words"));
    // The double click drew nothing.
    QCOMPARE(m_viewModel->document().items().size(), size_t(1));

    // Words taken away take the item away; undo brings it back.
    test::pressKeys(QStringLiteral("v"));
    // The select tool is chosen without waiting for it, since a double click opens the field
    // whatever tool is in hand.
    clickOnCanvas(middle, 2);
    QTRY_VERIFY(field->isVisible() && field->hasActiveFocus());
    // One BackSpace empties the field, because the words open selected, as the typing above showed
    // by replacing them. Committing empty words removes the item, and onlyText then reports 0
    // items.
    test::pressKeys(QStringLiteral("BackSpace"));
    test::pressKeys(QStringLiteral("Return"));
    QTRY_COMPARE(onlyText(), QStringLiteral("0 items"));
    test::pressKeys(QStringLiteral("ctrl+z"));
    QTRY_COMPARE(onlyText(), QStringLiteral("New words"));
    // The window still answers its keys: Escape is Cancel.
    QSignalSpy finished(m_viewModel, &EditorViewModel::finished);
    test::pressKeys(QStringLiteral("Escape"));
    QTRY_COMPARE(finished.size(), 1);
}

void EditorWindowTest::screenshotsLightAndDark()
{
    // Light first, then dark. The palette is set before open() so the window is built under it,
    // and cleanup restores the default afterwards.
    for (const bool dark : {false, true}) {
        if (dark) {
            QPalette palette;
            palette.setColor(QPalette::Window, QColor(0x20, 0x20, 0x22));
            palette.setColor(QPalette::WindowText, Qt::white);
            QGuiApplication::setPalette(palette);
        }
        open();
        // Every tool once, then the screenshot.
        using Tool = EditorViewModel::Tool;
        // Calls press, drag and release on the view model directly, so the points are exact
        // capture coordinates and no pointer is involved. A single point means press and release
        // at the same place.
        const auto stroke = [this](Tool tool, QList<QPointF> points) {
            m_viewModel->setTool(tool);
            m_viewModel->press(points.front());
            for (const QPointF &point : points.mid(1))
                m_viewModel->drag(point);
            m_viewModel->release(points.back());
        };
        stroke(Tool::Arrow, {{20, 300}, {120, 220}});
        stroke(Tool::Line, {{20, 20}, {160, 20}});
        stroke(Tool::Rectangle, {{30, 40}, {150, 110}});
        stroke(Tool::Ellipse, {{170, 40}, {250, 110}});
        stroke(Tool::Pen, {{270, 40}, {300, 90}, {330, 45}, {360, 95}});
        stroke(Tool::Highlighter, {{30, 140}, {240, 140}});
        // The text is placed directly with its words, without going through the field.
        m_viewModel->placeText(QPointF(30, 160), QStringLiteral("Click here"));
        stroke(Tool::Step, {{300, 180}});
        stroke(Tool::Step, {{350, 180}});
        stroke(Tool::Pixelate, {{380, 20}, {470, 120}});
        stroke(Tool::BlackOut, {{380, 140}, {470, 170}});
        stroke(Tool::Crop, {{10, 10}, {475, 315}});
        // Select at (390, 150) lands inside the black-out from (380, 140) to (470, 170), so that
        // item is the selection.
        stroke(Tool::Select, {{390, 150}});
        // Every tool but Select and Crop makes an item; two steps.
        QCOMPARE(m_viewModel->document().items().size(), size_t(11));
        // A short pause lets the scene render the last changes before the window is captured.
        QTest::qWait(100);
        test::saveScreenshot(m_window.get(), dark ? QStringLiteral("editor-dark.png") : QStringLiteral("editor-light.png"));
        // Reset here so the second pass opens a fresh window; that open() also replaces
        // m_viewModel.
        m_window.reset();
    }
}

QTEST_MAIN(EditorWindowTest)
#include "tst_editorwindow.moc"
