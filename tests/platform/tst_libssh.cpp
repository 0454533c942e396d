#include <QFile>
#include <QTest>

#include "platform/LibSsh.h"
#include "platform/SshClient.h"

using namespace glimra;

namespace {

bool mapped(const char *library)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return false;
    return maps.readAll().contains(library);
}

} // namespace

class TestLibSsh : public QObject
{
    Q_OBJECT

private slots:
    // The SSH library and the OpenSSL it brings are in memory only once a connection asks.
    void openedOnFirstUse()
    {
        QVERIFY2(!mapped("/libssh.so"), "the SSH library is loaded before any connection");
        QVERIFY2(!mapped("/libcrypto.so"), "OpenSSL is loaded before any connection");
        const LibSsh &library = LibSsh::get();
        QVERIFY(library.ssh_new != nullptr && library.ssh_channel_free != nullptr);
        QVERIFY(mapped("/libssh.so"));
        QCOMPARE(&LibSsh::get(), &library);
    }

    void missingLibraryIsNamed()
    {
        QString whyNot;
        QVERIFY(!LibSsh::open("libssh-absent.so.4", &whyNot));
        QVERIFY2(whyNot.startsWith(QStringLiteral("Uploading over SFTP needs the SSH library (libssh-absent.so.4)")),
                 qPrintable(whyNot));
        // A library without the functions: the C library itself.
        QVERIFY(!LibSsh::open("libc.so.6", &whyNot));
        QCOMPARE(whyNot, QStringLiteral("Uploading over SFTP needs the SSH library (libc.so.6), but the one "
                                        "installed has no ssh_new"));
    }

    // A client that never connected closes without touching the library.
    void unconnectedClientCloses()
    {
        SshClient client(std::make_shared<SshInterrupter>());
        client.disconnect();
    }
};

QTEST_GUILESS_MAIN(TestLibSsh)
#include "tst_libssh.moc"
