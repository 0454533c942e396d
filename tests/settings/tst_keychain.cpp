#include <QTest>
#include <QUuid>

#include "settings/MacOSKeychainService.h"
#include "support/TestSupport.h"

using namespace glimra;

// Against the Secret Service of the test session (gnome-keyring). With GLIMRA_TEST_NO_KEYRING=1
// the bus has no Secret Service and every operation must fail without a plaintext fallback.
class KeychainTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void saveReplaceReadDelete();
    void missingItems();
    void values_data();
    void values();
    void serviceNamesKeptApart();
    void operationsRunOneAtATime();
    void noSecretService();

private:
    // Id128 gives the UUID as bare hex digits without braces or dashes, so the account is "test."
    // followed by 32 hex digits.
    QString account() const { return QStringLiteral("test.") + QUuid::createUuid().toString(QUuid::Id128); }
    bool m_noKeyring = false;
};

void KeychainTest::initTestCase()
{
    m_noKeyring = qEnvironmentVariableIntValue("GLIMRA_TEST_NO_KEYRING") == 1;
    // With no session bus address there is nothing to talk to, so the tests skip. The no-keyring
    // run goes on because it expects every operation to fail anyway.
    if (!m_noKeyring && qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        QSKIP("needs the private D-Bus session of the test command");
}

void KeychainTest::saveReplaceReadDelete()
{
    if (m_noKeyring)
        QSKIP("no Secret Service in this run");
    MacOSKeychainService keychain;
    const QString name = account();
    test::waitFor(keychain.saveSecret(QStringLiteral("first"), name));
    QCOMPARE(test::waitFor(keychain.readSecret(name)), QStringLiteral("first"));
    // Saving to an account that already holds a value replaces it, so the read returns the second
    // value and not the first.
    test::waitFor(keychain.saveSecret(QStringLiteral("second"), name));
    QCOMPARE(test::waitFor(keychain.readSecret(name)), QStringLiteral("second"));
    QVERIFY(test::waitFor(keychain.hasSecret(name)));
    test::waitFor(keychain.deleteSecret(name));
    QVERIFY(!test::waitFor(keychain.hasSecret(name)));
}

void KeychainTest::missingItems()
{
    if (m_noKeyring)
        QSKIP("no Secret Service in this run");
    MacOSKeychainService keychain;
    const QString name = account();
    QVERIFY(!test::waitFor(keychain.hasSecret(name)));
    try {
        test::waitFor(keychain.readSecret(name));
        QFAIL("read a missing item");
    } catch (const AppError &error) {
        QCOMPARE(error.kind(), AppError::Case::keychainFailed);
        // Only a read of a missing item is an error, with exactly this detail. hasSecret answers
        // false, and deleteSecret completes normally.
        QCOMPARE(error.detail(), QStringLiteral("Entry not found"));
    }
    test::waitFor(keychain.deleteSecret(name)); // not an error
}

void KeychainTest::values_data()
{
    QTest::addColumn<QString>("value");
    // An empty value must be stored, reported present by hasSecret and read back as empty, not
    // taken for a missing item.
    QTest::newRow("empty") << "";
    // The row holds text beyond ASCII, given as UTF-8 bytes, so the round trip also checks the
    // encoding in both directions.
    QTest::newRow("non-ASCII") << QString::fromUtf8("p\xC3\xA4ss \xE2\x9C\x93 \xF0\x9F\x94\x91");
    QTest::newRow("JSON target") << R"({"host":"h","port":22,"username":"u","remotePath":"\/srv"})";
}

void KeychainTest::values()
{
    if (m_noKeyring)
        QSKIP("no Secret Service in this run");
    QFETCH(QString, value);
    MacOSKeychainService keychain;
    const QString name = account();
    test::waitFor(keychain.saveSecret(value, name));
    QVERIFY(test::waitFor(keychain.hasSecret(name)));
    QCOMPARE(test::waitFor(keychain.readSecret(name)), value);
    test::waitFor(keychain.deleteSecret(name));
}

void KeychainTest::serviceNamesKeptApart()
{
    if (m_noKeyring)
        QSKIP("no Secret Service in this run");
    // Items are kept apart by the service name given to the constructor. The same account under
    // two services holds two values, and deleting one leaves the other intact.
    MacOSKeychainService glimra(QStringLiteral("com.glimra.app"));
    MacOSKeychainService other(QStringLiteral("com.glimra.other"));
    const QString name = account();
    test::waitFor(glimra.saveSecret(QStringLiteral("mine"), name));
    QVERIFY(!test::waitFor(other.hasSecret(name)));
    test::waitFor(other.saveSecret(QStringLiteral("theirs"), name));
    QCOMPARE(test::waitFor(glimra.readSecret(name)), QStringLiteral("mine"));
    QCOMPARE(test::waitFor(other.readSecret(name)), QStringLiteral("theirs"));
    test::waitFor(glimra.deleteSecret(name));
    QCOMPARE(test::waitFor(other.readSecret(name)), QStringLiteral("theirs"));
    test::waitFor(other.deleteSecret(name));
}

void KeychainTest::operationsRunOneAtATime()
{
    if (m_noKeyring)
        QSKIP("no Secret Service in this run");
    // Started together, they complete in order: the read sees the second save.
    MacOSKeychainService keychain;
    const QString name = account();
    QStringList order;
    auto save = [&](QString value) -> QCoro::Task<> {
        co_await keychain.saveSecret(value, name);
        order.append(value);
    };
    auto read = [&]() -> QCoro::Task<QString> { co_return co_await keychain.readSecret(name); };
    // Both saves start here and are held in first and second without being awaited, so the read
    // below is issued while they may still be pending.
    auto first = save(QStringLiteral("one"));
    auto second = save(QStringLiteral("two"));
    // Waiting on the read alone suffices. The service completes operations in the order they were
    // started, so by then both saves have finished and the read sees "two".
    QCOMPARE(test::waitFor(read()), QStringLiteral("two"));
    QCOMPARE(order, (QStringList{"one", "two"}));
    test::waitFor(keychain.deleteSecret(name));
}

void KeychainTest::noSecretService()
{
    if (!m_noKeyring)
        QSKIP("runs as its own test without a Secret Service");
    MacOSKeychainService keychain;
    const QString name = QStringLiteral("upload.sftp.password");
    // hasSecret answers false rather than throwing when no Secret Service is on the bus.
    QVERIFY(!test::waitFor(keychain.hasSecret(name)));
    // Save, read and delete are tried in turn. Any that returns normally fails the test, and each
    // must throw keychainFailed with a non-empty detail.
    for (int operation = 0; operation < 3; ++operation) {
        try {
            if (operation == 0)
                test::waitFor(keychain.saveSecret(QStringLiteral("secret"), name));
            else if (operation == 1)
                test::waitFor(keychain.readSecret(name));
            else
                test::waitFor(keychain.deleteSecret(name));
            QFAIL("an operation succeeded without a Secret Service");
        } catch (const AppError &error) {
            QCOMPARE(error.kind(), AppError::Case::keychainFailed);
            QVERIFY(!error.detail().isEmpty());
        }
    }
    // Nothing was written anywhere in the clear.
    QVERIFY(!test::waitFor(keychain.hasSecret(name)));
}

QTEST_GUILESS_MAIN(KeychainTest)
#include "tst_keychain.moc"
