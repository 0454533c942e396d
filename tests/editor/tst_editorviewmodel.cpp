/*
 * Tests the editor view model from start to finish. Each test saves a generated picture into a
 * fresh temporary folder, builds an EditorViewModel over it through make, and drives it with tool
 * choices and press, drag and release gestures, as a canvas would. Results are checked on the
 * model's document, undo history and signals, and on the files left in the folder, read back as
 * pixels or SHA-256 digests. Done writes in the background, so tests wait with QTRY_* until
 * finished fires or saving turns false. The delivery callback appends each handed-on path to
 * m_delivered, which serves as the record of what was written.
 */
#include "editor/EditedCapture.h"
#include "editor/EditorRenderer.h"
#include "editor/EditorViewModel.h"

#include <QCryptographicHash>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <unistd.h>

#include "core/AppError.h"

using namespace glimra;
using Tool = EditorViewModel::Tool;

namespace {

// Builds a 200 by 120 picture whose colour follows from its position, so a cropped copy can be
// checked against this picture at the same coordinates: red is x, green is y*2, blue is (x*y)%256.
// For example, pixel (70,50) is qRgb(70, 100, 172), since 3500 % 256 is 172.
QImage fixture()
{
    QImage image(200, 120, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(x, y * 2, (x * y) % 256));
    return image;
}

// Returns an empty array when the file cannot be opened, so a missing file never matches the
// digest of a real one.
QByteArray digest(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

} // namespace

// Qt Test runs each private slot as a test function and calls init before every one, so each test
// starts with its own folder and an empty delivery list.
class EditorViewModelTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void strokesBecomeItems_data();
    void strokesBecomeItems();
    void everyToolHasANameAndAKey();
    void selectMoveResizeDelete();
    void cropIsDraggedAndUndone();
    void doneWritesACopyBesideTheOriginal();
    void cancelLeavesEverythingAsItWas();
    void doneWithNothingChangedWritesNothing();
    void doneThatCannotWriteKeepsTheWork();
    void doneGoesThroughWhenTheWindowGoesMeanwhile();
    void doneReplacesTheOriginalWhenAsked();
    void textWordsAreEditedAndUndone();
    void replacingThatCannotWriteKeepsTheWork();
    void cancelIsToldOnceAndDoneNever_data();
    void cancelIsToldOnceAndDoneNever();
    void loadingRefusesWhatIsNoPicture_data();
    void loadingRefusesWhatIsNoPicture();

private:
    // Loads the original first, so a model is only built over a picture that loaded.
    std::unique_ptr<EditorViewModel> make(EditorViewModel::Options options = {});

    // Held by pointer so init can swap in a new folder for each test; the previous QTemporaryDir
    // is destroyed at that point.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_original;
    // Paths the model handed to its delivery callback, in the order they came.
    QStringList m_delivered;
};

void EditorViewModelTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    // The stem of this name is what the "(edited)" copy names below are built from.
    m_original = m_dir->filePath(QStringLiteral("Glimra 2026-12-13 at 10.00.00.png"));
    QVERIFY(fixture().save(m_original, "PNG"));
    m_delivered.clear();
}

std::unique_ptr<EditorViewModel> EditorViewModelTest::make(EditorViewModel::Options options)
{
    // The lambda captures the test object, not the model, so a delivery that arrives after the
    // model is reset still lands in m_delivered.
    return std::make_unique<EditorViewModel>(loadCaptureForEditing(m_original), m_original,
                                             [this](const QString &path) { m_delivered << path; }, std::move(options));
}

// Tool and kind travel as ints and are cast back in the test. Shapes keep only their two end
// points, while pen and highlighter keep one point per event: press, two drags and release make 4.
void EditorViewModelTest::strokesBecomeItems_data()
{
    QTest::addColumn<int>("tool");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("points");
    QTest::newRow("arrow") << int(Tool::Arrow) << int(EditorItemKind::Arrow) << 2;
    QTest::newRow("line") << int(Tool::Line) << int(EditorItemKind::Line) << 2;
    QTest::newRow("rectangle") << int(Tool::Rectangle) << int(EditorItemKind::Rectangle) << 2;
    QTest::newRow("ellipse") << int(Tool::Ellipse) << int(EditorItemKind::Ellipse) << 2;
    QTest::newRow("pen keeps the path") << int(Tool::Pen) << int(EditorItemKind::Pen) << 4;
    QTest::newRow("highlighter") << int(Tool::Highlighter) << int(EditorItemKind::Highlighter) << 4;
    QTest::newRow("pixelate") << int(Tool::Pixelate) << int(EditorItemKind::RedactPixelate) << 2;
    QTest::newRow("black out") << int(Tool::BlackOut) << int(EditorItemKind::RedactSolid) << 2;
}

void EditorViewModelTest::strokesBecomeItems()
{
    QFETCH(int, tool);
    QFETCH(int, kind);
    QFETCH(int, points);
    auto editor = make();
    editor->setTool(Tool(tool));
    editor->setStrokeWidth(8);
    // The spy starts after tool setup, so it counts only the gesture's changes.
    QSignalSpy changed(editor.get(), &EditorViewModel::changed);
    editor->press(QPointF(10, 10));
    editor->drag(QPointF(30, 20));
    editor->drag(QPointF(50, 40));
    // While the button is held the stroke is pending, not yet in the document.
    QVERIFY(editor->pending());
    QVERIFY(editor->document().items().empty());
    editor->release(QPointF(60, 50));
    QVERIFY(!editor->pending());
    QCOMPARE(editor->document().items().size(), size_t(1));
    const EditorItem &item = editor->document().items().front();
    QCOMPARE(int(item.kind), kind);
    QCOMPARE(item.points.size(), points);
    QCOMPARE(item.points.front(), QPointF(10, 10));
    // The last point is the release point (60,50), not the last drag (50,40).
    QCOMPARE(item.points.back(), QPointF(60, 50));
    QCOMPARE(item.width, 8.0);
    // The press, two drags and release must signal at least three changes between them.
    QVERIFY(changed.size() >= 3);
    QVERIFY(editor->canUndo());
    // A newly drawn item is left selected.
    QVERIFY(editor->hasSelection());
    // The canvas shows what will be written.
    QCOMPARE(editor->rendered(), renderEditorDocument(editor->document()));

    // A click without a drag draws no line or box.
    editor->press(QPointF(100, 100));
    // Press and release at one point: shapes of zero size are dropped, while pen and highlighter
    // keep a dot. That makes two items for those tools and one for the rest.
    editor->release(QPointF(100, 100));
    const bool dotKept = Tool(tool) == Tool::Pen || Tool(tool) == Tool::Highlighter;
    QCOMPARE(editor->document().items().size(), size_t(dotKept ? 2 : 1));
}

void EditorViewModelTest::everyToolHasANameAndAKey()
{
    auto editor = make();
    QSet<QString> keys;
    QSet<QString> names;
    // Each entry is a map with "key", "name" and "tool"; the sets catch any key or name given
    // twice.
    for (const QVariant &entry : editor->tools()) {
        const QVariantMap tool = entry.toMap();
        const QString key = tool.value(QStringLiteral("key")).toString();
        QCOMPARE(key.size(), 1);
        keys << key;
        names << tool.value(QStringLiteral("name")).toString();
        // The lower-case form of every key must choose its tool.
        QVERIFY(editor->chooseToolByKey(key.toLower()));
        QCOMPARE(editor->tool(), tool.value(QStringLiteral("tool")).value<Tool>());
    }
    QCOMPARE(keys.size(), 12);
    QCOMPARE(names.size(), 12);
    // A letter bound to no tool and a key longer than one character are both refused.
    QVERIFY(!editor->chooseToolByKey(QStringLiteral("Z")));
    QVERIFY(!editor->chooseToolByKey(QStringLiteral("ab")));
}

// The rectangle runs from (20,20) to (60,50). A move by (10,10) and a corner drag by (20,10) make
// four undoable steps, including the delete.
void EditorViewModelTest::selectMoveResizeDelete()
{
    auto editor = make();
    editor->setTool(Tool::Rectangle);
    editor->press(QPointF(20, 20));
    editor->release(QPointF(60, 50));
    const int id = editor->document().items().front().id;

    editor->setTool(Tool::Select);
    editor->press(QPointF(150, 100)); // nothing there
    QVERIFY(!editor->hasSelection());
    // (40,35) lies inside the rectangle, so this press selects it.
    editor->press(QPointF(40, 35));
    QVERIFY(editor->hasSelection());
    editor->drag(QPointF(50, 45));
    // During the drag only the selection is shown moved; the document item keeps its old bounds
    // until release.
    QCOMPARE(editor->selectionBounds().topLeft(), editor->document().item(id)->bounds().topLeft() + QPointF(10, 10));
    editor->release(QPointF(50, 45));
    // Release commits the (10,10) offset to both points.
    QCOMPARE(editor->document().item(id)->points, (QList<QPointF>{QPointF(30, 30), QPointF(70, 60)}));

    // The corner handle resizes.
    const QPointF corner = editor->selectionBounds().bottomRight();
    editor->press(corner);
    editor->release(corner + QPointF(20, 10));
    // Dragging the bottom-right handle moves only the second point, from (70,60) to (90,70).
    QCOMPARE(editor->document().item(id)->points, (QList<QPointF>{QPointF(30, 30), QPointF(90, 70)}));

    editor->deleteSelected();
    QVERIFY(editor->document().items().empty());
    // Each of the four steps comes back with undo.
    editor->undo();
    // The first undo brings back the deleted item as it was after the resize.
    QCOMPARE(editor->document().item(id)->points, (QList<QPointF>{QPointF(30, 30), QPointF(90, 70)}));
    editor->undo();
    editor->undo();
    // Undoing the resize and then the move gives back the drawn points.
    QCOMPARE(editor->document().item(id)->points, (QList<QPointF>{QPointF(20, 20), QPointF(60, 50)}));
    editor->undo();
    QVERIFY(editor->document().items().empty());
    QVERIFY(!editor->canUndo());
    // Redo replays the creation after everything has been undone.
    editor->redo();
    QCOMPARE(editor->document().items().size(), size_t(1));
}

// The crop is dragged from bottom-right to top-left at a fractional x.
void EditorViewModelTest::cropIsDraggedAndUndone()
{
    auto editor = make();
    editor->setTool(Tool::Crop);
    editor->press(QPointF(150.5, 90));
    editor->drag(QPointF(20, 10));
    // The shown rectangle is normalised, so the drag direction does not matter.
    QCOMPARE(editor->cropShown(), QRectF(QPointF(20, 10), QPointF(150.5, 90)));
    editor->release(QPointF(20, 10));
    // QRect corners are inclusive, so (150,89) covers columns 20 to 150 and rows 10 to 89, which
    // is 131 by 80 pixels.
    QCOMPARE(editor->document().crop(), QRect(QPoint(20, 10), QPoint(150, 89)));
    editor->undo();
    // Undo removes the crop from the document and from the canvas.
    QVERIFY(!editor->document().crop());
    QVERIFY(!editor->cropShown());
}

// A black-out box from (0,0) to (40,30) and a crop to 100 by 60 pixels are written to a new file
// beside the original.
void EditorViewModelTest::doneWritesACopyBesideTheOriginal()
{
    const QByteArray before = digest(m_original);
    auto editor = make();
    QSignalSpy finished(editor.get(), &EditorViewModel::finished);
    editor->setTool(Tool::BlackOut);
    editor->press(QPointF(0, 0));
    editor->release(QPointF(40, 30));
    editor->setTool(Tool::Crop);
    editor->press(QPointF(0, 0));
    editor->release(QPointF(100, 60));
    editor->done();
    // A second Done while the first one writes makes no second copy.
    editor->done();
    // Done returns before the write ends; saving stays true until it does.
    QVERIFY(editor->saving());
    QTRY_COMPARE(finished.size(), 1);
    QVERIFY(!editor->saving());
    // The copy's name is the original's stem with " (edited)" before the extension.
    const QString copy = m_dir->filePath(QStringLiteral("Glimra 2026-12-13 at 10.00.00 (edited).png"));
    QCOMPARE(m_delivered, QStringList{copy});
    // The original as it was; the copy is the edited picture at the capture's own pixels.
    QCOMPARE(digest(m_original), before);
    QImage written(copy);
    QCOMPARE(written.size(), QSize(100, 60));
    // (10,10) lies inside the black-out box, and (70,50) lies outside it but inside the crop.
    QCOMPARE(written.pixel(10, 10), qRgb(0, 0, 0));
    QCOMPARE(written.pixel(70, 50), fixture().pixel(70, 50));
    // Nothing but the two files.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
    // After finishing, Done delivers nothing more.
    editor->done();
    QCOMPARE(m_delivered.size(), 1);

    // Editing the original again: a second copy, the first kept.
    auto again = make();
    // A Step press on its own counts as a change, since Done then delivers it.
    again->setTool(Tool::Step);
    again->press(QPointF(50, 50));
    again->done();
    QTRY_COMPARE(m_delivered.size(), 2);
    // The first copy's name is taken, so this copy is numbered 2.
    QCOMPARE(m_delivered.value(1), m_dir->filePath(QStringLiteral("Glimra 2026-12-13 at 10.00.00 (edited 2).png")));
    // The first copy is still the cropped picture.
    QCOMPARE(QImage(copy).size(), QSize(100, 60));
}

// Cancel finishes at once, with no wait for a write.
void EditorViewModelTest::cancelLeavesEverythingAsItWas()
{
    auto editor = make();
    QSignalSpy finished(editor.get(), &EditorViewModel::finished);
    editor->setTool(Tool::Pixelate);
    editor->press(QPointF(0, 0));
    editor->release(QPointF(64, 64));
    editor->cancel();
    QCOMPARE(finished.size(), 1);
    QVERIFY(m_delivered.isEmpty());
    // Only the original is left in the folder, and its pixels still match the fixture.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden), QStringList{QFileInfo(m_original).fileName()});
    QCOMPARE(QImage(m_original), fixture());
    // Done after Cancel delivers nothing.
    editor->done();
    QVERIFY(m_delivered.isEmpty());
}

void EditorViewModelTest::doneWithNothingChangedWritesNothing()
{
    auto editor = make();
    QSignalSpy finished(editor.get(), &EditorViewModel::finished);
    editor->setTool(Tool::Rectangle);
    editor->press(QPointF(0, 0));
    editor->release(QPointF(64, 64));
    // Undoing the only change brings the document back to unchanged.
    editor->undo();
    editor->done();
    // Done on an unchanged document finishes at once and writes no file.
    QCOMPARE(finished.size(), 1);
    QVERIFY(m_delivered.isEmpty());
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

void EditorViewModelTest::doneThatCannotWriteKeepsTheWork()
{
    auto editor = make();
    QSignalSpy finished(editor.get(), &EditorViewModel::finished);
    editor->setTool(Tool::Rectangle);
    editor->press(QPointF(0, 0));
    editor->release(QPointF(64, 64));
    // The folder went away while the window was open (a removed disk, a tidy-up).
    const QString folder = m_dir->path();
    QVERIFY(QDir(folder).removeRecursively());
    // The write fails in the background; saving turns false without finished being emitted.
    editor->done();
    QTRY_VERIFY(!editor->saving());
    QCOMPARE(finished.size(), 0);
    QVERIFY2(editor->error().startsWith(QStringLiteral("Save Failed")), qPrintable(editor->error()));
    QVERIFY(m_delivered.isEmpty());
    // The drawn item is kept, so the user can try again.
    QCOMPARE(editor->document().items().size(), size_t(1));
    // Once it can be written, Done goes through.
    QVERIFY(QDir().mkpath(folder));
    // The original is gone with the folder, yet the copy is still written from the picture already
    // in memory.
    editor->done();
    QTRY_COMPARE(finished.size(), 1);
    QCOMPARE(m_delivered.size(), 1);
    QVERIFY(QFileInfo::exists(m_delivered.first()));
}

void EditorViewModelTest::doneGoesThroughWhenTheWindowGoesMeanwhile()
{
    auto editor = make();
    QSignalSpy finished(editor.get(), &EditorViewModel::finished);
    editor->setTool(Tool::BlackOut);
    editor->press(QPointF(0, 0));
    editor->release(QPointF(30, 30));
    // The write has started, so the Cancel that follows is ignored.
    editor->done();
    // Cancel while the copy is being written changes nothing; the window may go all the same.
    editor->cancel();
    QCOMPARE(finished.size(), 0);
    // The model is destroyed while the write is in flight; the write and its delivery still
    // complete.
    editor.reset();
    QTRY_COMPARE(m_delivered.size(), 1);
    QCOMPARE(QImage(m_delivered.first()).pixel(10, 10), qRgb(0, 0, 0));
}

void EditorViewModelTest::loadingRefusesWhatIsNoPicture_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("reason");
    // An empty row writes no file, so the path does not exist.
    QTest::newRow("missing") << QByteArray() << "no such file";
    QTest::newRow("not a picture") << QByteArray("not a png at all") << "not a picture";
    // The length is passed because the bytes contain zeros, which would end a plain C string
    // early.
    QTest::newRow("cut short") << QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) << "not a picture";
}

void EditorViewModelTest::loadingRefusesWhatIsNoPicture()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, reason);
    const QString path = m_dir->filePath(QStringLiteral("broken.png"));
    if (!bytes.isEmpty()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    try {
        loadCaptureForEditing(path);
        QFAIL("loaded");
    } catch (const AppError &error) {
        // The error detail must name both the path and the reason.
        QVERIFY2(error.detail().contains(path) && error.detail().contains(reason), qPrintable(error.detail()));
    }
}

void EditorViewModelTest::textWordsAreEditedAndUndone()
{
    auto editor = make();
    // textRequested carries the place first and the current words second.
    QSignalSpy asked(editor.get(), &EditorViewModel::textRequested);
    editor->setTool(Tool::Text);
    editor->press(QPointF(20, 30));
    QCOMPARE(asked.size(), 1);
    // A new text starts with no words.
    QCOMPARE(asked.last().value(1).toString(), QString());
    editor->placeText(QPointF(20, 30), QStringLiteral("First"));
    QCOMPARE(editor->document().items().size(), size_t(1));
    const QPointF inside = editor->document().items().front().bounds().center();

    // Enter on the selected item asks for its words at its place; they become the item's.
    QVERIFY(editor->editSelectedText());
    QCOMPARE(asked.size(), 2);
    QCOMPARE(asked.last().value(0).toPointF(), QPointF(20, 30));
    QCOMPARE(asked.last().value(1).toString(), QStringLiteral("First"));
    // Placing words while an item is being edited replaces that item's words in one undo step; no
    // new item is added.
    editor->placeText(QPointF(20, 30), QStringLiteral("Second"));
    QCOMPARE(editor->document().items().size(), size_t(1));
    QCOMPARE(editor->document().items().front().text, QStringLiteral("Second"));
    editor->undo();
    QCOMPARE(editor->document().items().front().text, QStringLiteral("First"));
    editor->redo();
    QCOMPARE(editor->document().items().front().text, QStringLiteral("Second"));

    // A double click finds it whatever tool is in hand; the field closed with Escape changes nothing,
    // and the next text placed is a new item.
    editor->setTool(Tool::Ellipse);
    // This works with the Ellipse tool in hand, and it selects the item that was found.
    QVERIFY(editor->editTextAt(inside));
    QVERIFY(editor->hasSelection());
    QCOMPARE(asked.last().value(1).toString(), QStringLiteral("Second"));
    // Closing the field ends the edit, so the placeText that follows adds a new item.
    editor->textEntryClosed();
    editor->placeText(QPointF(100, 80), QStringLiteral("Another"));
    QCOMPARE(editor->document().items().size(), size_t(2));
    // New items come after existing ones, so the first text stays first.
    QCOMPARE(editor->document().items().front().text, QStringLiteral("Second"));
    // Nothing there, or no text: no field.
    QVERIFY(!editor->editTextAt(QPointF(5, 115)));
    editor->setTool(Tool::Rectangle);
    editor->press(QPointF(150, 10));
    editor->release(QPointF(190, 40));
    // The selected rectangle has no words to edit.
    QVERIFY(!editor->editSelectedText());
    QVERIFY(!editor->editTextAt(QPointF(170, 25)));
    const qsizetype askedSoFar = asked.size();

    // Words taken away take the item away, one undoable step.
    QVERIFY(editor->editTextAt(inside));
    QCOMPARE(asked.size(), askedSoFar + 1);
    // Words that are only spaces remove the item: the count drops from 3 to 2.
    editor->placeText(QPointF(20, 30), QStringLiteral("   "));
    QCOMPARE(editor->document().items().size(), size_t(2));
    editor->undo();
    QCOMPARE(editor->document().items().size(), size_t(3));
    // Undo puts the text item back in its first place, with its old words.
    QCOMPARE(editor->document().items().front().text, QStringLiteral("Second"));
}

void EditorViewModelTest::doneReplacesTheOriginalWhenAsked()
{
    // Replacing writes a new file under the original's name, so anything still holding the old
    // file keeps the old bytes and the original's permissions carry over.
    const QByteArray before = digest(m_original);
    // A second name of the same file: written in place, it would change too.
    const QString earlier = m_dir->filePath(QStringLiteral("earlier.png"));
    // POSIX link makes a hard link and returns 0 on success; both names now point to the same file
    // data.
    QCOMPARE(::link(QFile::encodeName(m_original).constData(), QFile::encodeName(earlier).constData()), 0);
    QVERIFY(QFileInfo(earlier).isFile() && !QFileInfo(earlier).isSymLink());
    const QFile::Permissions shared = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser
                                      | QFile::ReadGroup | QFile::ReadOther;
    QVERIFY(QFile::setPermissions(m_original, shared));
    int cancelled = 0;
    // cancelled must not be called when the edit is written.
    auto editor = make({.replaceOriginal = true, .cancelled = [&cancelled] { ++cancelled; }});
    QSignalSpy finished(editor.get(), &EditorViewModel::finished);
    editor->setTool(Tool::BlackOut);
    editor->press(QPointF(0, 0));
    editor->release(QPointF(40, 30));
    editor->setTool(Tool::Crop);
    editor->press(QPointF(0, 0));
    editor->release(QPointF(100, 60));
    editor->done();
    QTRY_COMPARE(finished.size(), 1);
    QCOMPARE(cancelled, 0);
    // The original's own path is handed on: the same capture, new pixels.
    QCOMPARE(m_delivered, QStringList{m_original});
    const QImage written(m_original);
    QCOMPARE(written.size(), QSize(100, 60));
    QCOMPARE(written.pixel(10, 10), qRgb(0, 0, 0));
    QCOMPARE(written.pixel(70, 50), fixture().pixel(70, 50));
    // A new file took the name in one step; the old one was never written into. Whoever could
    // read the capture still can.
    QCOMPARE(digest(earlier), before);
    QCOMPARE(QFile::permissions(m_original), shared);
    // No copy beside it, nothing left over from the write.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden, QDir::Name),
             (QStringList{QFileInfo(m_original).fileName(), QStringLiteral("earlier.png")}));
}

void EditorViewModelTest::replacingThatCannotWriteKeepsTheWork()
{
    int cancelled = 0;
    auto editor = make({.replaceOriginal = true, .cancelled = [&cancelled] { ++cancelled; }});
    QSignalSpy finished(editor.get(), &EditorViewModel::finished);
    editor->setTool(Tool::Rectangle);
    editor->press(QPointF(0, 0));
    editor->release(QPointF(64, 64));
    const QString folder = m_dir->path();
    // The original is removed together with the folder before Done.
    QVERIFY(QDir(folder).removeRecursively());
    editor->done();
    QTRY_VERIFY(!editor->saving());
    QCOMPARE(finished.size(), 0);
    QVERIFY2(editor->error().startsWith(QStringLiteral("Save Failed")), qPrintable(editor->error()));
    QVERIFY(m_delivered.isEmpty());
    // A failed write is not a cancel.
    QCOMPARE(cancelled, 0);
    QCOMPARE(editor->document().items().size(), size_t(1));
    // The folder is back, the original not: the edited picture is written under its name.
    QVERIFY(QDir().mkpath(folder));
    editor->done();
    QTRY_COMPARE(finished.size(), 1);
    QCOMPARE(m_delivered, QStringList{m_original});
    // No crop was made, so the written picture keeps the fixture's size.
    QCOMPARE(QImage(m_original).size(), fixture().size());
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{QFileInfo(m_original).fileName()});
}

void EditorViewModelTest::cancelIsToldOnceAndDoneNever_data()
{
    QTest::addColumn<QString>("ending");
    QTest::addColumn<int>("cancelled");
    QTest::addColumn<int>("delivered");
    QTest::newRow("Cancel") << "cancel" << 1 << 0;
    // Done with nothing changed counts as a cancel and delivers nothing.
    QTest::newRow("Done with nothing changed") << "unchanged" << 1 << 0;
    QTest::newRow("Done") << "done" << 0 << 1;
}

void EditorViewModelTest::cancelIsToldOnceAndDoneNever()
{
    QFETCH(QString, ending);
    QFETCH(int, cancelled);
    QFETCH(int, delivered);
    int told = 0;
    // replaceOriginal is false, so the original must stay as it was in every row.
    auto editor = make({.replaceOriginal = false, .cancelled = [&told] { ++told; }});
    QSignalSpy finished(editor.get(), &EditorViewModel::finished);
    if (ending != QLatin1String("unchanged")) {
        editor->setTool(Tool::Arrow);
        editor->press(QPointF(10, 10));
        editor->release(QPointF(60, 40));
    }
    if (ending == QLatin1String("cancel"))
        editor->cancel();
    else
        editor->done();
    QTRY_COMPARE(finished.size(), 1);
    // Whatever comes after the end tells nothing more.
    editor->cancel();
    editor->done();
    QCOMPARE(told, cancelled);
    QCOMPARE(m_delivered.size(), delivered);
    // An empty digest would mean the original could not be read.
    QCOMPARE(digest(m_original).isEmpty(), false);
    QCOMPARE(QImage(m_original), fixture());
}

// QTEST_MAIN provides the application and its event loop, which the QTRY_* waits need to let
// background writes finish.
QTEST_MAIN(EditorViewModelTest)
#include "tst_editorviewmodel.moc"
