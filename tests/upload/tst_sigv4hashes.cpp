/*
 * Tests the SigV4 hashing helpers. One case checks that libcrypto appears in this process's memory
 * map only after the first `hashes::sha256` call. A data-driven case checks that the default
 * functions and the `qt::` ones give the same hex digests for three key/data rows. The first case
 * relies on running before any other hashing, so it must stay declared first.
 */
#include <QFile>
#include <QTest>

#include "upload/SigV4Hashes.h"

using namespace glimra::server;

namespace {

// Scans the process's own memory-map listing for a mapping whose path contains "/libcrypto.so". It
// returns false when the listing cannot be opened, which the first test would read as "not loaded
// yet".
bool cryptoMapped()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("/libcrypto.so");
}

// Turns raw digest bytes into lowercase hex, so a 32-byte SHA-256 becomes the 64 characters the
// literals hold.
QByteArray hex(const std::string &bytes)
{
    return QByteArray(bytes.data(), qsizetype(bytes.size())).toHex();
}

} // namespace

class TestSigV4Hashes : public QObject
{
    Q_OBJECT

private slots:
    // OpenSSL is opened by the first signature, not before.
    void openSSLOpenedOnFirstUse()
    {
        // Qt runs slots in declaration order, so this check happens before bothAgree could map the
        // library.
        QVERIFY2(!cryptoMapped(), "OpenSSL is loaded before anything was signed");
        QCOMPARE(hex(hashes::sha256("abc")),
                 QByteArray("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
        QVERIFY(cryptoMapped());
    }

    // OpenSSL's and Qt's (where OpenSSL cannot be opened) agree, on the published vectors.
    void bothAgree_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QByteArray>("sha256");
        QTest::addColumn<QByteArray>("hmac");
        QTest::newRow("empty") << QByteArray("key") << QByteArray()
                               << QByteArray("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855")
                               << QByteArray("5d5d139563c95b5967b9bd9a8c9b233a9dedb45072794cd232dc1b74832607d0");
        // RFC 4231, test case 2.
        QTest::newRow("rfc 4231 #2")
            << QByteArray("Jefe") << QByteArray("what do ya want for nothing?")
            << QByteArray("b381e7fec653fc3ab9b178272366b8ac87fed8d31cb25ed1d0e1f3318644c89c")
            << QByteArray("5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
        // A key longer than the block is hashed first (RFC 4231, test case 6).
        QTest::newRow("rfc 4231 #6")
            << QByteArray(131, '\xaa') << QByteArray("Test Using Larger Than Block-Size Key - Hash Key First")
            << QByteArray("96495f0740296c6e9f508b5a0a4ca9b59fe30f8009b5a24fe6a6e91b633dc596")
            << QByteArray("60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
    }

    void bothAgree()
    {
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, data);
        QFETCH(QByteArray, sha256);
        QFETCH(QByteArray, hmac);
        // The views borrow the fetched buffers, which live until the end of the function. The
        // "empty" row gives a view of size 0.
        const std::string_view keyView(key.constData(), size_t(key.size()));
        const std::string_view dataView(data.constData(), size_t(data.size()));
        QCOMPARE(hex(hashes::hmacSha256(keyView, dataView)), hmac);
        QCOMPARE(hex(hashes::qt::hmacSha256(keyView, dataView)), hmac);
        QCOMPARE(hex(hashes::sha256(dataView)), sha256);
        QCOMPARE(hex(hashes::qt::sha256(dataView)), sha256);
    }
};

QTEST_GUILESS_MAIN(TestSigV4Hashes)
#include "tst_sigv4hashes.moc"
