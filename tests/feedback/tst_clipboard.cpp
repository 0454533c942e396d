/*
 * Checks the clipboard service on X11 by copying through it and reading the result back with
 * xclip, as a separate client would. Each row copies a small file together with a text, then
 * compares the image bytes, the text and the offered targets. A copy that fails must leave the
 * previous contents in place.
 */
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "feedback/MacOSClipboardService.h"
#include "support/TestSupport.h"

using namespace glimra;

// The clipboard as another program sees it: xclip reads it back while we own it.
class ClipboardTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void imageAndTextTogether_data();
    void imageAndTextTogether();
    void unreadableFileKeepsClipboard();

private:
    QByteArray readBack(const QString &target);
    QString writeImage(const QByteArray &bytes);

    QTemporaryDir m_dir;
};

void ClipboardTest::initTestCase()
{
    // Skipped on any platform but xcb, since xclip reads the X clipboard.
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("needs an X server");
}

QByteArray ClipboardTest::readBack(const QString &target)
{
    QProcess xclip;
    // -t picks the target and -o prints the selection's contents in that target to standard
    // output; a timeout returns a marker that makes the comparison fail readably.
    xclip.start(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-t"),
                                          target, QStringLiteral("-o")});
    // Our event loop must keep running to answer xclip's request.
    if (!QTest::qWaitFor([&] { return xclip.state() == QProcess::NotRunning; }, 10000))
        return "<timeout>";
    return xclip.readAllStandardOutput();
}

QString ClipboardTest::writeImage(const QByteArray &bytes)
{
    // Always the same name, truncated, so each call replaces the last picture; an empty path is
    // returned when the file cannot be opened.
    QFile file(m_dir.filePath(QStringLiteral("capture.png")));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    file.write(bytes);
    return file.fileName();
}

void ClipboardTest::imageAndTextTogether_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("link") << "https://example.test/s/abc";
    QTest::newRow("path with non-ASCII") << QString::fromUtf8("/home/\xC3\xA5sa/Bilder/Glimra_window.png");
    // An empty text still goes with the image and reads back empty.
    QTest::newRow("empty") << "";
}

void ClipboardTest::imageAndTextTogether()
{
    QFETCH(QString, text);
    // The explicit lengths keep the embedded zero bytes, where the plain char* constructor would
    // stop, so binary data must survive unchanged.
    const QByteArray png = QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray("\0\1\2\3binary", 10);
    MacOSClipboardService clipboard;
    test::waitFor(clipboard.copyCapture(QUrl::fromLocalFile(writeImage(png)), text));
    QCOMPARE(readBack(QStringLiteral("image/png")), png);
    QCOMPARE(QString::fromUtf8(readBack(QStringLiteral("UTF8_STRING"))), text);
    const QByteArray targets = readBack(QStringLiteral("TARGETS"));
    // The image and a text target must both be offered; the target list is printed when they are
    // not.
    QVERIFY2(targets.contains("image/png") && targets.contains("text/plain"), targets.constData());
}

void ClipboardTest::unreadableFileKeepsClipboard()
{
    MacOSClipboardService clipboard;
    // A readable copy first puts earlier on the clipboard.
    test::waitFor(clipboard.copyCapture(QUrl::fromLocalFile(writeImage("old")), QStringLiteral("earlier")));
    try {
        // gone.png is never written, so reading it fails and test::waitFor throws the AppError
        // caught below.
        test::waitFor(clipboard.copyCapture(QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("gone.png"))),
                                            QStringLiteral("new")));
        QFAIL("no error");
    } catch (const AppError &error) {
        QCOMPARE(error.kind(), AppError::Case::clipboardFailed);
        QVERIFY2(error.detail().startsWith(QLatin1String("Unable to read capture image: ")), qPrintable(error.detail()));
    }
    QCOMPARE(readBack(QStringLiteral("UTF8_STRING")), QByteArray("earlier"));
}

QTEST_MAIN(ClipboardTest)
#include "tst_clipboard.moc"
