/*
 * Checks that the texts the program can show a Linux user contain no words that point to
 * macOS-only places or keys. Each slot gathers texts from one source: error messages, shortcut
 * labels and conflict messages, desktop capture commands, the preview context menu, the properties
 * of Words as QML reads them, and the string literals of every QML file under the source tree. All
 * texts pass through verifyLinuxWords, which runs macOSWordsIn over each one. Two slots check the
 * detectors themselves: macOSWordsIn against known phrases, and qmlStringLiterals against a small
 * QML source.
 */
#include <QDirIterator>
#include <QFile>
#include <QMetaProperty>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include "capture/GlimraUploadConfiguration.h"
#include "core/AppError.h"
#include "feedback/MacOSCapturePreviewPresenter.h"
#include "shortcuts/CaptureShortcutBindings.h"
#include "ui/QmlModule.h"
#include "ui/Words.h"

using namespace glimra;

namespace {

// Words that would send a Linux user to a place only macOS has.
QStringList macOSWordsIn(const QString &text)
{
    // Each pattern is case-sensitive, and \bMac\b needs word boundaries on both sides, so
    // "Machine" and "MacOSCaptureService" are not reported: the "M" there is upper case for the
    // macOS pattern, and "Mac" is followed by a letter.
    static const QList<QRegularExpression> words{
        QRegularExpression(QString::fromUtf8("[\u2318\u2325\u2303\u21e7]")), QRegularExpression(QStringLiteral("Finder")),
        QRegularExpression(QStringLiteral("macOS")), QRegularExpression(QStringLiteral("\\bMac\\b")),
        QRegularExpression(QStringLiteral("System Settings")), QRegularExpression(QStringLiteral("Privacy & Security")),
        QRegularExpression(QStringLiteral("Keychain")), QRegularExpression(QStringLiteral("Info\\.plist"))};
    // The desktop's own shortcut settings, opened through its portal: KDE names them so.
    static const QStringList linuxTexts{QStringLiteral("Change in System Settings")};
    QStringList found;
    // The exemption is an exact whole-text match, so "Change in System Settings" passes, while any
    // other text containing "System Settings" is still reported.
    if (linuxTexts.contains(text))
        return found;
    // Each pattern adds at most its first match, in list order, so a text with both "Finder" and
    // "macOS" yields ["Finder", "macOS"] whatever their order in the text.
    for (const QRegularExpression &word : words) {
        const QRegularExpressionMatch match = word.match(text);
        if (match.hasMatch())
            found.append(match.captured());
    }
    return found;
}

// Fails naming the text and the word.
void verifyLinuxWords(const QStringList &texts)
{
    // An empty list fails, so a source that yields no text cannot pass without being checked;
    // qmlFiles skips files with no literals for this reason.
    QVERIFY(!texts.isEmpty());
    for (const QString &text : texts) {
        const QStringList found = macOSWordsIn(text);
        QVERIFY2(found.isEmpty(), qPrintable(QStringLiteral("\"%1\" says %2").arg(text, found.join(u' '))));
    }
}

// The string literals of a QML file, escapes decoded: what a view can show. Comments are skipped.
QStringList qmlStringLiterals(const QString &source)
{
    // One scan covers four alternatives: double-quoted strings (group 1), single-quoted strings
    // (group 2), line comments, and block comments. Because comments are matched as whole tokens,
    // quotes inside them are never read as literals. Strings stop at a newline.
    static const QRegularExpression token(
        QStringLiteral("\"((?:[^\"\\\\\\n]|\\\\.)*)\"|'((?:[^'\\\\\\n]|\\\\.)*)'|//[^\\n]*|/\\*.*?\\*/"),
        QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression escape(QStringLiteral("\\\\u([0-9a-fA-F]{4})"));
    QStringList texts;
    for (const QRegularExpressionMatch &match : token.globalMatch(source)) {
        // A comment match captures neither group, so it is dropped. An empty literal "" captures
        // group 1 at a valid offset, so it is kept as an empty text.
        if (match.capturedStart(1) < 0 && match.capturedStart(2) < 0)
            continue;
        // Only one of the two groups takes part in any match; the other adds an empty string.
        QString text = match.captured(1) + match.captured(2);
        for (QRegularExpressionMatch code = escape.match(text); code.hasMatch(); code = escape.match(text))
            text.replace(code.capturedStart(), code.capturedLength(), QChar(code.captured(1).toUShort(nullptr, 16)));
        texts.append(text);
    }
    return texts;
}

// The recovery suggestion is optional, and a missing one counts as an empty text, which matches no
// pattern.
QStringList textsOf(const AppError &error)
{
    return {error.errorDescription(), error.userMessage(), error.recoverySuggestion().value_or(QString())};
}

} // namespace

// Walks the places the program keeps the texts it shows, as they are when the test runs.
class PlatformWordsTest : public QObject
{
    Q_OBJECT

private slots:
    void detectsEveryMacOSWord_data();
    void detectsEveryMacOSWord();
    void readsQmlLiterals();
    void errorTexts();
    void shortcutTexts();
    void desktopCommandsOfferWhatWorks_data();
    void desktopCommandsOfferWhatWorks();
    void previewMenu();
    void viewWords();
    void qmlFiles_data();
    void qmlFiles();
};

void PlatformWordsTest::detectsEveryMacOSWord_data()
{
    QTest::addColumn<QString>("text");
    // For example, "Reveal in Finder" must yield exactly "Finder", and "read from the keyring"
    // must yield nothing. Several matches would be joined with spaces.
    QTest::addColumn<QString>("word"); // empty: nothing to find
    QTest::newRow("command") << QString::fromUtf8("\u23184") << QString::fromUtf8("\u2318");
    QTest::newRow("option") << QString::fromUtf8("\u23254") << QString::fromUtf8("\u2325");
    QTest::newRow("finder") << "Reveal in Finder" << "Finder";
    QTest::newRow("macos") << "macOS screenshot keys" << "macOS";
    QTest::newRow("mac") << "on your Mac." << "Mac";
    QTest::newRow("settings") << "Open System Settings" << "System Settings";
    QTest::newRow("keychain") << "in your Keychain" << "Keychain";
    QTest::newRow("plist") << "Missing GlimraUploadURL in Info.plist" << "Info.plist";
    QTest::newRow("keyring") << "read from the keyring" << "";
    QTest::newRow("machine") << "Machine settings" << "";
    QTest::newRow("class names") << "MacOSCaptureService" << "";
}

void PlatformWordsTest::detectsEveryMacOSWord()
{
    QFETCH(QString, text);
    QFETCH(QString, word);
    QCOMPARE(macOSWordsIn(text).join(u' '), word);
}

void PlatformWordsTest::readsQmlLiterals()
{
    const QString source = QStringLiteral("// \"Reveal in Finder\" was the old title\n"
                                          "Button { text: \"Show in \\\"Folder\\\"\"; Accessible.name: 'Close'; "
                                          "icon: \"\\u2318\" } /* \"no\" */ Label { text: \"\" }");
    QCOMPARE(qmlStringLiterals(source),
             (QStringList{QStringLiteral("Show in \\\"Folder\\\""), "Close", QString::fromUtf8("\u2318"), ""}));
}

void PlatformWordsTest::errorTexts()
{
    const QString detail = QStringLiteral("detail");
    QStringList texts;
    // Every PermissionState listed here is turned into an error, so each permission wording is
    // covered.
    for (const PermissionState state : {PermissionState::notDetermined, PermissionState::granted, PermissionState::denied,
                                        PermissionState::requiresSystemSettings, PermissionState::unknown})
        texts += textsOf(AppError::permissionDenied(state));
    for (const AppError &error : {AppError::captureFailed(detail), AppError::saveFailed(detail), AppError::uploadFailed(detail),
                                  AppError::clipboardFailed(detail), AppError::keychainFailed(detail),
                                  AppError::networkFailed(detail), AppError::invalidConfiguration(detail),
                                  AppError::unknown(detail), AppError::cancelled()})
        texts += textsOf(error);
    // A configuration that lacks the endpoint names its file.
    const QTemporaryDir dir;
    // Resolving the endpoint from a file that does not exist inside an empty temporary directory
    // must throw. Reaching QFAIL means nothing was thrown.
    try {
        GlimraUploadConfiguration(dir.filePath(QStringLiteral("absent"))).resolveEndpointURL();
        QFAIL("no error");
    } catch (const AppError &error) {
        QCOMPARE(error.userMessage(), "The upload target configuration is invalid: Missing GlimraUploadURL in Glimra.info");
        texts += textsOf(error);
    }
    verifyLinuxWords(texts);
}

void PlatformWordsTest::shortcutTexts()
{
    QStringList texts;
    for (const CaptureMode mode : allCaptureModes())
        texts.append(shortcutLabel(mode));
    for (const ReservedShortcut &reserved : reservedSystemShortcuts()) {
        texts.append(reserved.label);
        CaptureShortcutBindings bindings = CaptureShortcutBindings::defaults();
        bindings.window = reserved.shortcut;
        // The predicate answers true for every shortcut. The window shortcut is set to the
        // reserved one, so each conflict message the reserved shortcuts can cause is collected.
        texts.append(conflictMessage(bindings, [](const KeyboardShortcut &) { return true; }).value_or(QString()));
    }
    // Every key with every combination of the four modifiers, as shown and as refused.
    for (quint32 keyCode = 0; keyCode < 256; ++keyCode) {
        for (quint32 modifiers = 0; modifiers < 16; ++modifiers) {
            // Each of the four bits of modifiers picks one modifier. For example, modifiers 5
            // (binary 0101) gives controlKey | shiftKey. This yields 256 × 16 = 4096 display
            // strings.
            const quint32 mask = (modifiers & 1 ? KeyboardShortcut::controlKey : 0)
                                 | (modifiers & 2 ? KeyboardShortcut::optionKey : 0)
                                 | (modifiers & 4 ? KeyboardShortcut::shiftKey : 0)
                                 | (modifiers & 8 ? KeyboardShortcut::cmdKey : 0);
            texts.append(KeyboardShortcut{keyCode, mask}.displayString());
        }
    }
    // With the predicate always false, the default bindings are checked as well; when there is no
    // message, an empty text is added.
    texts.append(conflictMessage(CaptureShortcutBindings::defaults(), [](const KeyboardShortcut &) { return false; })
                     .value_or(QString()));
    verifyLinuxWords(texts);
}

void PlatformWordsTest::desktopCommandsOfferWhatWorks_data()
{
    QTest::addColumn<bool>("windowCaptureOffered");
    QTest::addColumn<QStringList>("commands");
    QTest::newRow("a portal with a window picker") << true
        << QStringList{"glimra --capture window", "glimra --capture area", "glimra --capture full"};
    QTest::newRow("no window picker (sway)") << false << QStringList{"glimra --capture area", "glimra --capture full"};
}

void PlatformWordsTest::desktopCommandsOfferWhatWorks()
{
    QFETCH(bool, windowCaptureOffered);
    QFETCH(QStringList, commands);
    // The setting is process-wide, so the scope guard puts it back to true even when a QCOMPARE
    // below returns early.
    words::windowCaptureOffered() = windowCaptureOffered;
    const auto restore = qScopeGuard([] { words::windowCaptureOffered() = true; });
    Words views;
    QCOMPARE(views.captureCommands(), commands);
    // Each command beside the title of what it captures.
    QCOMPARE(views.captureCommandTitles().size(), commands.size());
    for (qsizetype i = 0; i < commands.size(); ++i) {
        // Section 2 of "glimra --capture area" is "area". Titles are expected in the same order as
        // the commands.
        const QString mode = commands[i].section(u' ', 2);
        const CaptureMode expected = mode == u"window" ? CaptureMode::window
                                     : mode == u"area" ? CaptureMode::selectedArea
                                                       : CaptureMode::fullScreen;
        QCOMPARE(views.captureCommandTitles()[i], shortcutLabel(expected));
    }
}

void PlatformWordsTest::previewMenu()
{
    MacOSCapturePreviewPresenter presenter;
    const QUrl file = QUrl::fromLocalFile(QStringLiteral("/tmp/capture.png"));
    QStringList texts;
    // The context menu is read in two states, after a failed upload and after a successful one, so
    // the titles of both menus are checked.
    presenter.showUploadFailed(file);
    for (const PreviewMenuItem &item : presenter.contextMenu())
        texts.append(item.title);
    presenter.showSuccess(UploadResult{QStringLiteral("https://x.test/1"), UploadProviderType::customEndpoint});
    for (const PreviewMenuItem &item : presenter.contextMenu())
        texts.append(item.title);
    verifyLinuxWords(texts);
}

void PlatformWordsTest::viewWords()
{
    // Every word views can bind to, read the way a view reads it.
    QQmlEngine engine;
    addGlimraModule(engine);
    // Only the properties Words declares itself, from propertyOffset on, are read; inherited
    // QObject properties are skipped.
    const QMetaObject &meta = Words::staticMetaObject;
    QStringList texts;
    // The words of both kinds of session, with the notes a program on its own upload server adds.
    words::ownUploadServer() = true;
    // Each property is read once for each display server, with the own-upload-server notes turned
    // on.
    for (const DisplayServer server : {DisplayServer::x11, DisplayServer::wayland}) {
        words::displayServer() = server;
        for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i) {
            const QMetaProperty property = meta.property(i);
            // A string-list property is joined with newlines, so it fits the string property of
            // the QML snippet. For a property named "title", the read would be Words.title.
            const QByteArray read = QByteArray("Words.") + property.name()
                                    + (property.metaType().id() == QMetaType::QStringList ? ".join(\"\\n\")" : "");
            QQmlComponent component(&engine);
            component.setData("import Glimra\nimport QtQml\nQtObject { property string text: " + read + " }", QUrl());
            std::unique_ptr<QObject> object(component.create());
            QVERIFY2(object, qPrintable(component.errorString()));
            const QString text = object->property("text").toString();
            // An empty result fails and names the property, because an empty word would pass the
            // check unseen.
            QVERIFY2(!text.isEmpty(), property.name());
            texts.append(text);
        }
    }
    // Both settings are global, so they are set back here for the slots that run after this one.
    words::displayServer() = DisplayServer::x11;
    words::ownUploadServer() = false;
    verifyLinuxWords(texts);
}

void PlatformWordsTest::qmlFiles_data()
{
    QTest::addColumn<QString>("path");
    // GLIMRA_SOURCE_DIR is given at build time. Every *.qml file in its subdirectories becomes one
    // row, named by its path relative to that directory.
    const QString root = QStringLiteral(GLIMRA_SOURCE_DIR);
    QDirIterator files(root, {QStringLiteral("*.qml")}, QDir::Files, QDirIterator::Subdirectories);
    int count = 0;
    while (files.hasNext()) {
        const QString path = files.next();
        QTest::newRow(qPrintable(QDir(root).relativeFilePath(path))) << path;
        ++count;
    }
    // A directory with no QML files fails the test instead of passing with zero rows.
    QVERIFY(count > 0);
}

void PlatformWordsTest::qmlFiles()
{
    QFETCH(QString, path);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QStringList texts = qmlStringLiterals(QString::fromUtf8(file.readAll()));
    // Files with no literals are skipped, because verifyLinuxWords fails on an empty list.
    if (!texts.isEmpty())
        verifyLinuxWords(texts);
}

QTEST_MAIN(PlatformWordsTest)
#include "tst_platformwords.moc"
