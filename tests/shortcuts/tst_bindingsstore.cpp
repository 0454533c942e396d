/*
 * Checks how UserDefaultsShortcutBindingsStore and the free functions encodeBindings and
 * decodeBindings turn CaptureShortcutBindings into a compact JSON byte document and back.
 * kDefaultsDocument fixes the exact bytes that the default bindings encode to. The round-trip test
 * saves through one store and loads through a new store over a reopened TemporaryDefaults, so the
 * value must survive persistence and cannot come from a cache. Stored values that can't be
 * decoded, whether bytes or text, must load as the defaults and must leave the key in place.
 */
#include <QTest>

#include "shortcuts/UserDefaultsShortcutBindingsStore.h"
#include "support/TestSupport.h"

using namespace glimra;

namespace {
// Members come in selectedArea, fullScreen, window order, with keyCode before carbonModifiers;
// 2816 is 0x0B00, the mask that displayString renders as Alt+Shift+Super.
const QByteArray kDefaultsDocument =
    R"({"selectedArea":{"keyCode":21,"carbonModifiers":2816},"fullScreen":{"keyCode":23,"carbonModifiers":2816},"window":{"keyCode":20,"carbonModifiers":2816}})";
}

class BindingsStoreTest : public QObject
{
    Q_OBJECT

private slots:
    void defaultsEncodeToTheStoredDocument();
    void saveThenLoadRoundTrips();
    void undecodableValuesGiveDefaults_data();
    void undecodableValuesGiveDefaults();
    void decodesAnyOrderAndIgnoresUnknownMembers();
};

void BindingsStoreTest::defaultsEncodeToTheStoredDocument()
{
    QCOMPARE(encodeBindings(CaptureShortcutBindings::defaults()), kDefaultsDocument);
}

void BindingsStoreTest::saveThenLoadRoundTrips()
{
    test::TemporaryDefaults defaults;
    UserDefaultsShortcutBindingsStore store(defaults.store());
    // A store with nothing saved yet loads the defaults.
    QCOMPARE(test::waitFor(store.loadBindings()), CaptureShortcutBindings::defaults());

    test::waitFor(store.saveBindings(CaptureShortcutBindings::defaults()));
    // Reading through a reopened store checks what reached persistence, not what the store object
    // holds in memory.
    QCOMPARE(defaults.reopen()->dataValue(UserDefaultsShortcutBindingsStore::defaultStorageKey), kDefaultsDocument);

    // Fields are selectedArea, fullScreen and window in that order, and each shortcut is a key
    // code followed by a mask.
    CaptureShortcutBindings custom{{0, 0x1000}, {122, 0}, {53, 0x0100 | 0x0400}};
    test::waitFor(store.saveBindings(custom));
    const auto laterStore = defaults.reopen();
    // A fresh store object over a reopened store shows that the custom value was written and not
    // merely remembered.
    UserDefaultsShortcutBindingsStore later(*laterStore);
    QCOMPARE(test::waitFor(later.loadBindings()), custom);
}

void BindingsStoreTest::undecodableValuesGiveDefaults_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::newRow("not JSON") << QVariant(QByteArray("{selectedArea:"));
    QTest::newRow("window missing")
        << QVariant(QByteArray(R"({"selectedArea":{"keyCode":1,"carbonModifiers":256},"fullScreen":{"keyCode":2,"carbonModifiers":256}})"));
    QTest::newRow("keyCode as string")
        << QVariant(QByteArray(R"({"selectedArea":{"keyCode":"1","carbonModifiers":256},"fullScreen":{"keyCode":2,"carbonModifiers":256},"window":{"keyCode":3,"carbonModifiers":256}})"));
    QTest::newRow("negative keyCode")
        << QVariant(QByteArray(R"({"selectedArea":{"keyCode":-1,"carbonModifiers":0},"fullScreen":{"keyCode":2,"carbonModifiers":256},"window":{"keyCode":3,"carbonModifiers":256}})"));
    QTest::newRow("mask beyond 32 bits")
        << QVariant(QByteArray(R"({"selectedArea":{"keyCode":1,"carbonModifiers":4294967296},"fullScreen":{"keyCode":2,"carbonModifiers":256},"window":{"keyCode":3,"carbonModifiers":256}})"));
    // The document is valid JSON here, but it is stored as a string and not as data, so its type
    // alone must make it undecodable.
    QTest::newRow("text instead of bytes") << QVariant(QString::fromLatin1(kDefaultsDocument).replace("21", "1"));
}

void BindingsStoreTest::undecodableValuesGiveDefaults()
{
    QFETCH(QVariant, stored);
    test::TemporaryDefaults defaults;
    // Text rows go through setString, so the stored value has a different type from the data the
    // store itself writes.
    if (stored.typeId() == QMetaType::QByteArray)
        defaults.store().setData(UserDefaultsShortcutBindingsStore::defaultStorageKey, stored.toByteArray());
    else
        defaults.store().setString(UserDefaultsShortcutBindingsStore::defaultStorageKey, stored.toString());
    UserDefaultsShortcutBindingsStore store(defaults.store());
    QCOMPARE(test::waitFor(store.loadBindings()), CaptureShortcutBindings::defaults());
    // The bad value stays until the next save.
    QVERIFY(defaults.store().contains(UserDefaultsShortcutBindingsStore::defaultStorageKey));
}

void BindingsStoreTest::decodesAnyOrderAndIgnoresUnknownMembers()
{
    // The members are shuffled, and an extra member sits inside window along with a top-level v,
    // to show that order and unknown keys don't matter.
    const auto decoded = decodeBindings(
        R"({"window":{"carbonModifiers":2816,"keyCode":20,"x":1},"v":2,"fullScreen":{"keyCode":96,"carbonModifiers":6912},"selectedArea":{"keyCode":21,"carbonModifiers":2816}})");
    QVERIFY(decoded);
    QCOMPARE(decoded->fullScreen, (KeyboardShortcut{96, 0x1B00}));
    QCOMPARE(decoded->window, (KeyboardShortcut{20, 0x0B00}));
}

QTEST_GUILESS_MAIN(BindingsStoreTest)
#include "tst_bindingsstore.moc"
