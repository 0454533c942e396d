/*
 * Tests MultipartParser, which takes a boundary and two callbacks, one given each part's name and
 * one given each slice of its content, and multipartBoundary, which takes the boundary out of a
 * Content-Type value. parts feeds each body at several piece sizes and records what the callbacks
 * receive in a single string, so a delimiter or header split across feed calls must still give the
 * same string.
 */
#include <QTest>

#include "Multipart.h"

// The server's streaming form parser, fed in pieces of every size: a delimiter or a part's
// headers split anywhere must not change what comes out.
using glimra::server::MultipartParser;

class MultipartTest : public QObject
{
    Q_OBJECT

private slots:
    void parts_data();
    void parts();
    void boundaryOfContentType_data();
    void boundaryOfContentType();
};

void MultipartTest::parts_data()
{
    QTest::addColumn<QByteArray>("body");
    // "name=content" per part, joined with "|"; "!" when the body is refused, "…" when incomplete.
    QTest::addColumn<QByteArray>("parts");

    // Close to the delimiter "\r\n--b" without being it.
    const QByteArray file = "\x89PNG\r\n\x1a\n\r\n--c\r\n-- b\r\n-b--b\r";
    QTest::newRow("one part") << QByteArray("--b\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a b.png\"\r\n"
                                 "Content-Type: application/octet-stream\r\n\r\n") + file + "\r\n--b--\r\n"
                              << "file=" + file;
    QTest::newRow("preamble, two parts, epilogue")
        << QByteArray("ignored\r\n--b\r\ncontent-disposition: form-data; name=note\r\n\r\nhi\r\n--b\r\n"
                      "Content-Disposition: form-data; filename=\"x\"; name=\"file\"\r\n\r\n\r\n\r\n--b--\r\nignored too")
        << QByteArray("note=hi|file=\r\n");
    QTest::newRow("empty content") << QByteArray("--b\r\nContent-Disposition: form-data; name=\"file\"\r\n\r\n\r\n--b--")
                                   << QByteArray("file=");
    QTest::newRow("part without a name") << QByteArray("--b\r\nContent-Type: text/plain\r\n\r\nx\r\n--b--\r\n")
                                         << QByteArray("!");
    // The part before the bad delimiter is still reported before feed returns false.
    QTest::newRow("garbage after a delimiter") << QByteArray("--b\r\nContent-Disposition: form-data; name=a\r\n\r\nx\r\n--bzz")
                                               << QByteArray("a=x|!");
    // Headers 9000 bytes long with no blank line after them are refused.
    QTest::newRow("headers without end") << "--b\r\nX-Filler: " + QByteArray(9000, 'f') << QByteArray("!");
    QTest::newRow("never closed") << QByteArray("--b\r\nContent-Disposition: form-data; name=\"file\"\r\n\r\nabc\r\n--")
                                  << QByteArray("file=abc…");
    // Bytes that never form a delimiter are neither refused nor complete.
    QTest::newRow("no delimiter at all") << QByteArray(300, '\r') << QByteArray("…");
}

void MultipartTest::parts()
{
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, parts);
    // Piece sizes from 1 byte up to the whole body; each size gets a new parser and a new seen
    // string.
    for (int piece : {1, 2, 3, 5, 8, 13, 64, int(body.size())}) {
        QByteArray seen;
        MultipartParser parser(
            "b",
            [&seen](const std::string &name) {
                // Each part begins with its name and "=", separated from the previous part by "|".
                seen += (seen.isEmpty() ? "" : "|") + QByteArray::fromStdString(name) + "=";
                return true;
            },
            [&seen](const char *data, std::size_t size) {
                // Content may come in several calls and is appended in order; returning true lets
                // parsing go on.
                seen.append(data, qsizetype(size));
                return true;
            });
        bool accepted = true;
        // Stops at the first refusal; the last piece is shorter when the body size is not a
        // multiple of piece.
        for (qsizetype at = 0; at < body.size() && accepted; at += piece)
            accepted = parser.feed(body.constData() + at, size_t(std::min<qsizetype>(piece, body.size() - at)));
        // A refusal is marked "!" and an unfinished body "…", matching the parts column.
        if (!accepted)
            seen += seen.isEmpty() ? "!" : "|!";
        else if (!parser.complete())
            seen += "…";
        QVERIFY2(seen == parts, qPrintable(QStringLiteral("pieces of %1: %2").arg(piece).arg(QString::fromUtf8(seen))));
    }
}

void MultipartTest::boundaryOfContentType_data()
{
    QTest::addColumn<QString>("contentType");
    QTest::addColumn<QString>("boundary");
    QTest::newRow("Glimra's") << "multipart/form-data; boundary=Boundary-6F9619FF-8B86-D011-B42D-00C04FC964FF"
                              << "Boundary-6F9619FF-8B86-D011-B42D-00C04FC964FF";
    // Type and parameter names match in any case, other parameters are skipped, and quotes around
    // the boundary are removed.
    QTest::newRow("quoted, other case") << "Multipart/Form-Data; charset=utf-8; BOUNDARY=\"a b\"" << "a b";
    QTest::newRow("no boundary") << "multipart/form-data" << "";
    QTest::newRow("another type") << "multipart/mixed; boundary=x" << "";
    // A boundary of 71 characters gives an empty result.
    QTest::newRow("boundary too long") << "multipart/form-data; boundary=" + QString(71, 'x') << "";
}

void MultipartTest::boundaryOfContentType()
{
    QFETCH(QString, contentType);
    QFETCH(QString, boundary);
    // An empty result stands for no usable boundary.
    QCOMPARE(QString::fromStdString(glimra::server::multipartBoundary(contentType.toStdString())), boundary);
}

QTEST_GUILESS_MAIN(MultipartTest)
#include "tst_multipart.moc"
