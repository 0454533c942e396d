/*
 * Tests ShortcutRecorder, which writes one key combination into a ShortcutBindingsDraft. The first
 * tests feed QKeyEvents straight to handleKeyPress; the later ones show the QML editor in a real
 * window and send real keystrokes. Each recorder is wired the same way: setBindings with a fresh
 * draft, setMode to choose which binding it edits, then toggle to start recording. The draft holds
 * both the bindings and a conflict message, and the recorder clears that message. The window tests
 * share m_engine and m_window, and each one skips unless the platform is xcb.
 */
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPalette>
#include <QQmlEngine>
#include <QTest>
#include <QtQuickTest/quicktest.h>

#include "shortcuts/ShortcutBindingsDraft.h"
#include "shortcuts/ShortcutRecorder.h"
#include "shortcuts/UserDefaultsShortcutBindingsStore.h"
#include "support/QuickTestSupport.h"
#include "support/TestSupport.h"

using namespace glimra;

namespace {

// Sample conflict text: the recorder tests only check whether it is cleared or shown, never its
// wording.
const QString kMessage = QStringLiteral("Each shortcut must be unique.");
// The key field's text while it records. Both keyText() and the QML field's text property must
// equal it, including the trailing ellipsis character.
const QString kRecording = QStringLiteral("Press shortcut\u2026");

} // namespace

// The recorder's rules driven with key events directly, then the editor under the test X server
// with the keyboard of xdotool.
class ShortcutRecorderTest : public QObject
{
    Q_OBJECT

private slots:
    void keyWhileRecording_data();
    void keyWhileRecording();
    void clickingAgainStopsWithoutChange();
    void keysPassWhileNotRecording();
    void recordsFromTheKeyboard();
    void conflictMessageUnderTheEditor();
    void dividersClearTheKeyFields();
    void onboardingPageShowsTheStoredBindings();

private:
    // Builds m_engine and m_window with a plain text field above a ShortcutsEditorView bound to
    // draft, and returns false if the QML window could not be shown. The draft must outlive the
    // window, since the view holds a pointer to it.
    bool showEditor(ShortcutBindingsDraft &draft);
    // Before the draft they show goes.
    void closeWindows()
    {
        // Order matters: the window's QML items come from m_engine, so the window is released
        // before the engine that created it.
        m_window.reset();
        m_engine.reset();
    }
    // Returns the key field showing the shortcut's display string, or null when no item has that
    // text or the item with it is not a key field.
    QQuickItem *field(const KeyboardShortcut &shortcut) const;

    // Kept as members so the scope guard in each window test can tear them down through
    // closeWindows; they are null between tests.
    std::unique_ptr<QQmlEngine> m_engine;
    std::unique_ptr<QQuickWindow> m_window;
};

// Each row is one key press made while the window field records. The columns are the Qt key, its X
// keycode, the modifiers as an int and the auto-repeat flag. They are followed by whether
// recording goes on, the window binding expected afterwards, and whether the conflict message set
// during recording gets cleared.
void ShortcutRecorderTest::keyWhileRecording_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<uint>("xKeycode");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<bool>("repeat");
    QTest::addColumn<bool>("stillRecording");
    QTest::addColumn<KeyboardShortcut>("shortcut");
    QTest::addColumn<bool>("messageCleared");
    // The draft starts from the defaults, so any row that must not record expects the default
    // window binding.
    const KeyboardShortcut unchanged = CaptureShortcutBindings::defaults().window;
    const int altShiftSuper = Qt::AltModifier | Qt::ShiftModifier | Qt::MetaModifier;
    // X keycodes: 16 the 7 key, 9 Escape, 71 F5, 50 left Shift.
    QTest::newRow("alt shift super 7") << int(Qt::Key_7) << 16u << altShiftSuper << false << false
                                       << KeyboardShortcut{26, 0x0B00} << true;
    QTest::newRow("ctrl F5") << int(Qt::Key_F5) << 71u << int(Qt::ControlModifier) << false << false
                             << KeyboardShortcut{96, 0x1000} << true;
    // A bare key, an auto-repeat and a modifier pressed alone are all taken but not recorded.
    // Recording goes on, and the message stays.
    QTest::newRow("7 alone is ignored") << int(Qt::Key_7) << 16u << int(Qt::NoModifier) << false << true << unchanged
                                        << false;
    QTest::newRow("a repeat is ignored") << int(Qt::Key_7) << 16u << altShiftSuper << true << true << unchanged << false;
    QTest::newRow("a modifier alone is ignored") << int(Qt::Key_Shift) << 50u << int(Qt::AltModifier | Qt::ShiftModifier)
                                                 << false << true << unchanged << false;
    // Escape ends recording with or without a modifier. It records nothing and leaves the message
    // in place, so only a recorded combination clears it.
    QTest::newRow("Escape stops") << int(Qt::Key_Escape) << 9u << int(Qt::NoModifier) << false << false << unchanged
                                  << false;
    QTest::newRow("super Escape stops too") << int(Qt::Key_Escape) << 9u << int(Qt::MetaModifier) << false << false
                                            << unchanged << false;
}

// Starts recording the window binding, sets a conflict message, sends one key and checks four
// things: the recording state, both bindings, the message and the text shown. For example, the alt
// shift super 7 row stops recording, stores {26, 0x0B00} and clears the message.
void ShortcutRecorderTest::keyWhileRecording()
{
    QFETCH(int, key);
    QFETCH(uint, xKeycode);
    QFETCH(int, modifiers);
    QFETCH(bool, repeat);
    QFETCH(bool, stillRecording);
    QFETCH(KeyboardShortcut, shortcut);
    QFETCH(bool, messageCleared);
    ShortcutBindingsDraft draft;
    ShortcutRecorder recorder;
    recorder.setBindings(&draft);
    recorder.setMode(CaptureMode::window);
    recorder.toggle();
    QVERIFY(recorder.isRecording());
    QCOMPARE(recorder.keyText(), kRecording);
    // A message set while the field records (by the page's validation, say).
    draft.setConflictMessage(kMessage);

    // xKeycode fills the native scan code argument, the native virtual key and native modifiers
    // are zero, and repeat sets the auto-repeat flag.
    const QKeyEvent event(QEvent::KeyPress, key, Qt::KeyboardModifiers(modifiers), xKeycode, 0, 0, QString(), repeat);
    QVERIFY(recorder.handleKeyPress(event)); // taken, whatever it was
    QCOMPARE(recorder.isRecording(), stillRecording);
    QCOMPARE(draft.bindings().window, shortcut);
    // Only the window binding may change. fullScreen staying at its default shows that the
    // recorder writes only the mode it was given.
    QCOMPARE(draft.bindings().fullScreen, CaptureShortcutBindings::defaults().fullScreen);
    QCOMPARE(draft.hasConflictMessage(), !messageCleared);
    // Once stopped, the field shows the binding it now holds: the recorded one, or the unchanged
    // default.
    if (!stillRecording)
        QCOMPARE(recorder.keyText(), shortcut.displayString());
}

// The first toggle starts recording and already clears the pending message. The second stops it
// with every binding still at its default.
void ShortcutRecorderTest::clickingAgainStopsWithoutChange()
{
    ShortcutBindingsDraft draft;
    draft.setConflictMessage(kMessage);
    ShortcutRecorder recorder;
    recorder.setBindings(&draft);
    recorder.setMode(CaptureMode::selectedArea);
    // The label follows the mode set just before.
    QCOMPARE(recorder.label(), QStringLiteral("Capture selected area"));
    recorder.toggle();
    QVERIFY(!draft.hasConflictMessage());
    recorder.toggle();
    QVERIFY(!recorder.isRecording());
    QCOMPARE(draft.bindings(), CaptureShortcutBindings::defaults());
    QVERIFY(!draft.hasConflictMessage());
}

// Without toggle the recorder is idle. Even a full modifier combination is handed back as not
// taken, so the focused control can use it, and nothing is written.
void ShortcutRecorderTest::keysPassWhileNotRecording()
{
    ShortcutBindingsDraft draft;
    ShortcutRecorder recorder;
    recorder.setBindings(&draft);
    const QKeyEvent event(QEvent::KeyPress, Qt::Key_7, Qt::AltModifier | Qt::ShiftModifier | Qt::MetaModifier, 16, 0, 0);
    QVERIFY(!recorder.handleKeyPress(event));
    QCOMPARE(draft.bindings(), CaptureShortcutBindings::defaults());
}

bool ShortcutRecorderTest::showEditor(ShortcutBindingsDraft &draft)
{
    m_engine = std::make_unique<QQmlEngine>();
    m_window = test::showQml(*m_engine, R"(
        import QtQuick
        import QtQuick.Controls
        import Glimra
        Window {
            id: window
            required property ShortcutBindingsDraft draft
            width: 480; height: 300
            color: Theme.background
            Column {
                x: 20; y: 12; width: 440; spacing: 12
                TextField { objectName: "otherField"; width: 200 }
                ShortcutsEditorView { width: parent.width; bindings: window.draft }
            }
        }
    )", {{QStringLiteral("draft"), QVariant::fromValue(static_cast<QObject *>(&draft))}});
    // showQml handed draft in as the window's required property, wrapped as a QObject pointer in a
    // QVariant.
    return m_window != nullptr;
}

QQuickItem *ShortcutRecorderTest::field(const KeyboardShortcut &shortcut) const
{
    QQuickItem *found = test::findByText(m_window->contentItem(), shortcut.displayString());
    // The object name check stops any other item with the same text from being taken for the key
    // field.
    return found && found->objectName() == QLatin1String("keyField") ? found : nullptr;
}

void ShortcutRecorderTest::recordsFromTheKeyboard()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("needs an X server");
    ShortcutBindingsDraft draft;
    // Declared after draft, so it runs first and the window is gone before draft is destroyed.
    auto closeWindow = qScopeGuard([this] { closeWindows(); });
    QVERIFY(showEditor(draft));
    QQuickItem *other = test::findByName(m_window->contentItem(), QStringLiteral("otherField"));
    test::click(other);
    test::pressKeys(QStringLiteral("a"));
    // Proves that typing reaches the text field before any recording. The 'a' still being there
    // later then shows that the 7 was swallowed.
    QTRY_COMPARE(other->property("text").toString(), QStringLiteral("a"));

    // The window field is found by its text, which is the default binding's display string.
    QQuickItem *windowField = field(draft.bindings().window);
    QVERIFY(windowField);
    test::click(windowField);
    QTRY_COMPARE(windowField->property("text").toString(), kRecording);
    test::saveScreenshot(m_window.get(), QStringLiteral("shortcut-recorder-recording.png"));
    // The text field takes the focus; the field records on. A key without a modifier is swallowed
    // and recording goes on: the combination after it is what gets recorded, and the 7 never
    // reaches the focused text field.
    test::click(other);
    QTRY_VERIFY(other->hasActiveFocus());
    QCOMPARE(windowField->property("text").toString(), kRecording);
    test::pressKeys(QStringLiteral("7"));
    test::pressKeys(QStringLiteral("alt+shift+super+7"));
    // The bare 7 did not stop recording. The combination after it is stored as {26, 0x0B00}, the
    // same value the direct key-event row expects.
    QTRY_COMPARE(draft.bindings().window, (KeyboardShortcut{26, 0x0B00}));
    QCOMPARE(other->property("text").toString(), QStringLiteral("a"));
    QCOMPARE(draft.bindings().selectedArea, CaptureShortcutBindings::defaults().selectedArea);
    QCOMPARE(draft.bindings().fullScreen, CaptureShortcutBindings::defaults().fullScreen);
    QTRY_COMPARE(windowField->property("text").toString(), (KeyboardShortcut{26, 0x0B00}).displayString());

    // Escape, with or without a modifier, stops and keeps the shortcut.
    for (const QString &escape : {QStringLiteral("Escape"), QStringLiteral("super+Escape")}) {
        // Each pass must start recording again with a click, since the previous Escape stopped it.
        test::click(windowField);
        QTRY_COMPARE(windowField->property("text").toString(), kRecording);
        test::pressKeys(escape);
        QTRY_COMPARE(windowField->property("text").toString(), (KeyboardShortcut{26, 0x0B00}).displayString());
        QCOMPARE(draft.bindings().window, (KeyboardShortcut{26, 0x0B00}));
    }
    // Not recording: keys reach the focused control again.
    test::click(other);
    test::pressKeys(QStringLiteral("b"));
    QTRY_COMPARE(other->property("text").toString(), QStringLiteral("ab"));

    // Closing the window while a field records stops it.
    test::click(windowField);
    QTRY_COMPARE(windowField->property("text").toString(), kRecording);
    m_window->hide();
    QTRY_COMPARE(windowField->property("text").toString(), (KeyboardShortcut{26, 0x0B00}).displayString());
}

void ShortcutRecorderTest::conflictMessageUnderTheEditor()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("needs an X server");
    ShortcutBindingsDraft draft;
    auto closeWindow = qScopeGuard([this] { closeWindows(); });
    QVERIFY(showEditor(draft));
    const QString message = QStringLiteral("Capture window (") + draft.bindings().window.displayString()
                            + QStringLiteral(") is already used by another app or the system.");
    draft.setConflictMessage(message);
    QQuickItem *shown = test::findByName(m_window->contentItem(), QStringLiteral("conflictMessage"));
    QTRY_VERIFY(shown && shown->isVisible());
    QCOMPARE(shown->property("text").toString(), message);
    test::saveScreenshot(m_window.get(), QStringLiteral("shortcuts-editor-conflict.png"));
    // Pixel (470, 290) lies inside the 480 by 300 window near its bottom-right corner. QTRY_ waits
    // until the repaint under the dark palette gives the fixed colour.
    QGuiApplication::setPalette(QPalette(QColor(0x30, 0x30, 0x30)));
    QTRY_COMPARE(m_window->grabWindow().pixelColor(470, 290).name(), QStringLiteral("#131313"));
    test::saveScreenshot(m_window.get(), QStringLiteral("shortcuts-editor-conflict-dark.png"));
    // Restores the default palette so the click below and later tests run under it.
    QGuiApplication::setPalette(QPalette());

    // Clicking a field to record anew takes the message away.
    test::click(field(draft.bindings().fullScreen));
    QTRY_VERIFY(!shown->isVisible());
    QVERIFY(!draft.hasConflictMessage());
}

void ShortcutRecorderTest::dividersClearTheKeyFields()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("needs an X server");
    ShortcutBindingsDraft draft;
    auto closeWindow = qScopeGuard([this] { closeWindows(); });
    QVERIFY(showEditor(draft));
    // Waits for layout polish so the mapped rectangles reflect the final positions.
    QQuickTest::qWaitForPolish(m_window.get());
    // Gathers the scene rectangles of visible items with the given object name, sorted top to
    // bottom. An invisible item hides its whole subtree from the search.
    const auto placed = [this](const QString &name) {
        QList<QRectF> rects;
        // A std::function so the lambda can call itself through the captured reference.
        const std::function<void(QQuickItem *)> collect = [&](QQuickItem *item) {
            if (!item->isVisible())
                return;
            if (item->objectName() == name)
                rects.append(item->mapRectToScene(item->boundingRect()));
            for (QQuickItem *child : item->childItems())
                collect(child);
        };
        collect(m_window->contentItem());
        std::sort(rects.begin(), rects.end(), [](const QRectF &a, const QRectF &b) { return a.top() < b.top(); });
        return rects;
    };
    const QList<QRectF> fields = placed(QStringLiteral("keyField"));
    const QList<QRectF> dividers = placed(QStringLiteral("rowDivider"));
    // One key field per capture mode and one divider between each neighbouring pair.
    QCOMPARE(fields.size(), 3);
    QCOMPARE(dividers.size(), 2);
    // Each divider lies between two fields with a clear gap to both, not a hairline that reads
    // as the line running into the boxes.
    const qreal gap = 4;
    for (int i = 0; i < dividers.size(); ++i) {
        // With both lists sorted by top, divider i must sit between field i and field i+1 with at
        // least gap pixels on each side. For example, a field ending at 40 needs the divider to
        // start at 44 or later.
        QVERIFY2(fields[i].bottom() + gap <= dividers[i].top() && dividers[i].bottom() + gap <= fields[i + 1].top(),
                 qPrintable(QStringLiteral("divider at %1, fields end at %2 and start at %3")
                                .arg(dividers[i].top())
                                .arg(fields[i].bottom())
                                .arg(fields[i + 1].top())));
    }
}

// Saves bindings to a temporary store, then checks that a draft built on that store picks them up
// and that the ShortcutsView page shows fields with their text.
void ShortcutRecorderTest::onboardingPageShowsTheStoredBindings()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("needs an X server");
    test::TemporaryDefaults defaults;
    UserDefaultsShortcutBindingsStore store(defaults.store());
    const CaptureShortcutBindings saved{{0, 0x1000}, {96, 0x0900}, {20, 0x0B00}};
    // waitFor blocks until the save finishes, so the draft built next can read the saved values.
    test::waitFor(store.saveBindings(saved));

    ShortcutBindingsDraft draft(&store);
    auto closeWindow = qScopeGuard([this] { closeWindows(); });
    m_engine = std::make_unique<QQmlEngine>();
    m_window = test::showQml(*m_engine, R"(
        import QtQuick
        import Glimra
        Window {
            id: window
            required property ShortcutBindingsDraft draft
            width: 560; height: 460
            color: Theme.background
            ShortcutsView { width: parent.width; bindings: window.draft }
        }
    )", {{QStringLiteral("draft"), QVariant::fromValue(static_cast<QObject *>(&draft))}});
    QVERIFY(m_window);
    // QTRY_ retries, since the draft's bindings may only reach saved once its load from the store
    // completes.
    QTRY_COMPARE(draft.bindings(), saved);
    // Found only if a key field shows the saved shortcut's text rather than the default.
    QTRY_VERIFY(field(saved.selectedArea));
    QVERIFY(field(saved.fullScreen));
    test::saveScreenshot(m_window.get(), QStringLiteral("shortcuts-page.png"));
}

QTEST_MAIN(ShortcutRecorderTest)
#include "tst_shortcutrecorder.moc"
