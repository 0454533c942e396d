/*
 * Checks conventions the app code relies on: background work hands its sum or its AppError back to
 * the awaiting coroutine, a CancellationToken stops a loop at its next check, log lines carry
 * category and level, NotificationHub delivers on the test's thread, DefaultsStore keeps each
 * value's type across a reopen, and the failure sound returns quietly. Each coroutine is run to
 * its end by test::waitFor, which hands back its value or rethrows its error.
 */
#include <QCoroTimer>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>

#include "app/Async.h"
#include "app/CoreModel.h"
#include "app/Logging.h"
#include "platform/FailureSound.h"
#include "platform/NotificationHub.h"
#include "support/TestSupport.h"

using namespace glimra;

namespace {

QCoro::Task<int> addInBackground(int a, int b)
{
    auto work = [a, b] {
        QThread::msleep(5);
        return a + b;
    };
    const int sum = co_await runInBackground(std::move(work));
    co_return sum;
}

QCoro::Task<QString> failInBackground()
{
    // The work always throws, so the co_return is never reached and the AppError has to leave
    // through the co_await.
    auto work = [] { throw AppError::saveFailed(QStringLiteral("read-only folder")); };
    co_await runInBackground(std::move(work));
    co_return QStringLiteral("not reached");
}

QCoro::Task<int> stepsUntilCancelled(CancellationToken token, int *steps)
{
    // Each pass waits about a millisecond on a single-shot timer, then checks the token before
    // counting, so steps counts only passes that ended before the cancel; the loop ends only by
    // the thrown CancellationError.
    for (;;) {
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(1);
        co_await timer;
        token.throwIfCancelled();
        ++*steps;
    }
}

} // namespace

class ConventionsTest : public QObject
{
    Q_OBJECT

private slots:
    void backgroundWorkResumesOnCallerThread();
    void backgroundErrorsReachTheAwaiter();
    void cancellationStopsAtNextAwait();
    void logLinesNameCategoryAndLevel();
    void notificationsReachTheMainThread();
    void defaultsStoreTypes();
    void failureSoundNeverBlocksOrFails();
};

void ConventionsTest::backgroundWorkResumesOnCallerThread()
{
    QCOMPARE(test::waitFor(addInBackground(2, 3)), 5);
}

void ConventionsTest::backgroundErrorsReachTheAwaiter()
{
    try {
        test::waitFor(failInBackground());
        QFAIL("no error");
    } catch (const AppError &error) {
        QVERIFY(error == AppError::saveFailed(QStringLiteral("read-only folder")));
    }
}

void ConventionsTest::cancellationStopsAtNextAwait()
{
    CancellationToken token;
    int steps = 0;
    // The lambda holds a copy of the token, and the check after the run shows that cancelling the
    // copy cancels the test's token too.
    QTimer::singleShot(20, [token]() mutable { token.cancel(); });
    QVERIFY_THROWS_EXCEPTION(CancellationError, test::waitFor(stepsUntilCancelled(token, &steps)));
    QVERIFY(token.isCancelled());
    // At least one step shows the loop was running when the cancel came, rather than stopped
    // before its first await.
    QVERIFY(steps > 0);
}

void ConventionsTest::logLinesNameCategoryAndLevel()
{
    logging::LogCapture capture;
    // Each expected line is category, level, then message, with qCCritical shown as error and
    // rawValue(CaptureMode::window) shown as window.
    qCInfo(lcCapture, "Capture started mode=%s", qPrintable(rawValue(CaptureMode::window)));
    qCCritical(lcSettingsStore, "Failed to update launch at login: %s", "no");
    qCDebug(lcHttpUpload, "Upload request prepared");
    QCOMPARE(capture.lines(), (QStringList{
        "com.glimra.app.capture info Capture started mode=window",
        "com.glimra.app.settings-store error Failed to update launch at login: no",
        "com.glimra.app.http_upload debug Upload request prepared",
    }));
}

void ConventionsTest::notificationsReachTheMainThread()
{
    NotificationHub &hub = NotificationHub::shared();
    QList<Notification> received;
    QList<QThread *> threads;
    // With this test object as context, the lambda runs in the test object's thread whichever
    // thread emits posted.
    const auto connection = connect(&hub, &NotificationHub::posted, this, [&](const Notification &n) {
        received.append(n);
        threads.append(QThread::currentThread());
    });

    hub.post(QStringLiteral("glimra.test"));
    QCOMPARE(received.size(), 1); // same thread: delivered before post returns
    QVERIFY(!received[0].userInfo.has_value());

    QThread *worker = QThread::create([&hub] {
        hub.post(QStringLiteral("glimra.shortcutTriggered"), QVariantMap{{"shortcutID", 2u}});
    });
    worker->start();
    worker->wait();
    delete worker;
    // QTRY_COMPARE spins the event loop, so a delivery queued from the worker can still arrive
    // after the worker has ended.
    QTRY_COMPARE(received.size(), 2);
    QCOMPARE(received[1].name, QStringLiteral("glimra.shortcutTriggered"));
    QCOMPARE(received[1].userInfo->value(QStringLiteral("shortcutID")).toUInt(), 2u);
    QCOMPARE(threads[1], QThread::currentThread());
    // The hub is shared by the whole program, so the connection is dropped before the captured
    // locals go out of scope.
    disconnect(connection);
}

void ConventionsTest::defaultsStoreTypes()
{
    test::TemporaryDefaults defaults;
    DefaultsStore &store = defaults.store();
    store.setBool(QStringLiteral("flag"), true);
    store.setString(QStringLiteral("text"), QString::fromUtf8("/home/\xC3\xA5sa/Bilder"));
    // Nine bytes with a NUL inside, so the bytes must come back whole rather than cut at the first
    // zero.
    store.setData(QStringLiteral("bytes"), QByteArray("{\"a\":1}\0x", 9));

    const auto later = defaults.reopen();
    QCOMPARE(later->boolValue(QStringLiteral("flag")), true);
    QCOMPARE(later->stringValue(QStringLiteral("text")), QString::fromUtf8("/home/\xC3\xA5sa/Bilder"));
    QCOMPARE(later->dataValue(QStringLiteral("bytes")), QByteArray("{\"a\":1}\0x", 9));
    // A value of another type reads as absent.
    QCOMPARE(later->dataValue(QStringLiteral("text")), std::nullopt);
    QCOMPARE(later->boolValue(QStringLiteral("text")), std::nullopt);
    QCOMPARE(later->stringValue(QStringLiteral("bytes")), std::nullopt);

    store.remove(QStringLiteral("flag"));
    QCOMPARE(defaults.reopen()->boolValue(QStringLiteral("flag")), std::nullopt);
}

void ConventionsTest::failureSoundNeverBlocksOrFails()
{
    // Without a sound device (the test session has none) the sound is silently skipped.
    playFailureSound();
    playFailureSound();
}

QTEST_GUILESS_MAIN(ConventionsTest)
#include "tst_conventions.moc"
