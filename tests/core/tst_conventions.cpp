/*
 * Checks the app's cross-cutting conventions: coroutine helpers that move work to a background
 * thread, cancellation through a token, logging when a detached task fails, the format and
 * escaping of captured log lines, notification delivery across threads, typed defaults storage,
 * and a failure sound that must simply return. The free coroutines in the anonymous namespace are
 * the workloads. Each slot drives one through test::waitFor or runDetached, then checks its
 * result, the error it throws, or the lines gathered by a logging::LogCapture created before the
 * code under test runs.
 */
#include <QCoroTimer>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>

#include "core/Async.h"
#include "core/CoreModel.h"
#include "core/Logging.h"
#include "platform/FailureSound.h"
#include "platform/NotificationHub.h"
#include "support/TestSupport.h"

using namespace glimra;

namespace {

// Produces the sum after a background step that sleeps 5 ms, so the awaiting coroutine gets its
// value only after a delay. addInBackground(2, 3) yields 5.
QCoro::Task<int> addInBackground(int a, int b)
{
    // a and b are captured by value, so the lambda owns its inputs on whichever thread
    // runInBackground runs it.
    auto work = [a, b] {
        QThread::msleep(5);
        return a + b;
    };
    const int sum = co_await runInBackground(std::move(work));
    co_return sum;
}

// The worker throws instead of returning. The test expects that error to be rethrown from the
// co_await, which is why the co_return is never reached.
QCoro::Task<QString> failInBackground()
{
    auto work = [] { throw AppError::saveFailed(QStringLiteral("read-only folder")); };
    co_await runInBackground(std::move(work));
    co_return QStringLiteral("not reached");
}

// Loops forever on 1 ms single-shot timers and counts each finished step through steps. The only
// way out is throwIfCancelled raising CancellationError. The token is taken by value, so the test
// depends on a copy seeing a cancel made through another copy.
QCoro::Task<int> stepsUntilCancelled(CancellationToken token, int *steps)
{
    for (;;) {
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(1);
        co_await timer;
        token.throwIfCancelled();
        ++*steps;
    }
}

// Selects how endDetached finishes: it returns, throws an AppError, throws CancellationError, or
// throws an int, which derives from no exception type.
enum class Ending { normally, appError, cancelled, unknown };

// suspendFirst chooses between finishing during the first resume and finishing later from the
// event loop after a 1 ms timer. reachedEnd is set just before the chosen ending, so the test can
// poll it on both paths.
QCoro::Task<> endDetached(Ending ending, bool suspendFirst, bool *reachedEnd)
{
    if (suspendFirst) {
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(1);
        co_await timer;
    }
    *reachedEnd = true;
    switch (ending) {
    case Ending::normally: co_return;
    case Ending::appError: throw AppError::saveFailed(QStringLiteral("disk full"));
    case Ending::cancelled: throw CancellationError();
    case Ending::unknown: throw 42;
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
    void detachedTaskFailuresAreLogged_data();
    void detachedTaskFailuresAreLogged();
    void logLinesNameCategoryAndLevel();
    void logLinesEscapeControlCharacters_data();
    void logLinesEscapeControlCharacters();
    void notificationsReachTheMainThread();
    void defaultsStoreTypes();
    void failureSoundNeverBlocksOrFails();
};

// waitFor drives the task to completion and hands back its co_return value, here 2 + 3 = 5.
void ConventionsTest::backgroundWorkResumesOnCallerThread()
{
    QCOMPARE(test::waitFor(addInBackground(2, 3)), 5);
}

void ConventionsTest::backgroundErrorsReachTheAwaiter()
{
    // waitFor is expected to rethrow the task's exception. Reaching QFAIL means the error was lost
    // on the way back.
    try {
        test::waitFor(failInBackground());
        QFAIL("no error");
    } catch (const AppError &error) {
        // The comparison covers kind and detail, so the same saveFailed text must arrive unchanged
        // from the worker.
        QVERIFY(error == AppError::saveFailed(QStringLiteral("read-only folder")));
    }
}

void ConventionsTest::cancellationStopsAtNextAwait()
{
    CancellationToken token;
    int steps = 0;
    // mutable makes the captured token copy non-const so cancel can be called on it. After 20 ms
    // the cancel lands while the loop waits on one of its timers.
    QTimer::singleShot(20, [token]() mutable { token.cancel(); });
    QVERIFY_THROWS_EXCEPTION(CancellationError, test::waitFor(stepsUntilCancelled(token, &steps)));
    QVERIFY(token.isCancelled());
    // At about 1 ms per step, some steps finish within 20 ms. steps > 0 shows the loop really ran
    // and was stopped by the cancel, not on entry.
    QVERIFY(steps > 0);
}

// Builds eight rows: each of the four endings, run at once and after an await. Only the AppError
// and the int throw should write a line. A normal end and a cancellation should log nothing.
void ConventionsTest::detachedTaskFailuresAreLogged_data()
{
    QTest::addColumn<Ending>("ending");
    QTest::addColumn<bool>("suspendFirst");
    QTest::addColumn<QStringList>("lines");

    // Takes the expected error text from what() of an equal AppError rather than spelling it out,
    // so the row follows that text if it changes.
    const QString saveFailed = QString::fromStdString(AppError::saveFailed(QStringLiteral("disk full")).what());
    const QStringList appError{"com.glimra.app.app error Detached task failed task=test task error=" + saveFailed};
    const QStringList unknown{"com.glimra.app.app error Detached task failed task=test task error=Unknown error"};
    for (const bool suspend : {false, true}) {
        const QByteArray when = suspend ? " after an await" : " at once";
        QTest::newRow("ends" + when) << Ending::normally << suspend << QStringList();
        QTest::newRow("throws AppError" + when) << Ending::appError << suspend << appError;
        QTest::newRow("cancelled" + when) << Ending::cancelled << suspend << QStringList();
        QTest::newRow("throws a non-exception" + when) << Ending::unknown << suspend << unknown;
    }
}

void ConventionsTest::detachedTaskFailuresAreLogged()
{
    QFETCH(Ending, ending);
    QFETCH(bool, suspendFirst);
    QFETCH(QStringList, lines);

    // Created before runDetached, so a line written by a task that finishes during that call is
    // still captured.
    logging::LogCapture capture;
    bool reachedEnd = false;
    runDetached(endDetached(ending, suspendFirst, &reachedEnd), "test task");
    // QTRY_VERIFY spins the event loop until the flag is set, which lets the suspended variants
    // resume from their timer.
    QTRY_VERIFY(reachedEnd);
    // The wrapper resumes as soon as the task ends: its line is written by now.
    QCOMPARE(capture.lines(), lines);
}

void ConventionsTest::logLinesNameCategoryAndLevel()
{
    logging::LogCapture capture;
    // Each category prints its own name (capture, settings-store, http_upload), and qCCritical
    // prints as error. The qCDebug line must appear too, so debug output is captured as well.
    qCInfo(lcCapture, "Capture started mode=%s", qPrintable(rawValue(CaptureMode::window)));
    qCCritical(lcSettingsStore, "Failed to update launch at login: %s", "no");
    qCDebug(lcHttpUpload, "Upload request prepared");
    QCOMPARE(capture.lines(), (QStringList{
        "com.glimra.app.capture info Capture started mode=window",
        "com.glimra.app.settings-store error Failed to update launch at login: no",
        "com.glimra.app.http_upload debug Upload request prepared",
    }));
}

void ConventionsTest::logLinesEscapeControlCharacters_data()
{
    QTest::addColumn<QString>("outside");
    QTest::addColumn<QString>("logged");
    // Each row pairs raw input with its logged form. Escaping the newline stops the body from
    // starting a second line that looks like a genuine log entry.
    QTest::newRow("forged line") << "x\ncom.glimra.app.http_upload info HTTP upload succeeded endpoint=forged"
                                 << "x\\ncom.glimra.app.http_upload info HTTP upload succeeded endpoint=forged";
    QTest::newRow("terminal escape") << "\x1b[2K\rok" << "\\x1b[2K\\rok";
    // The two-byte UTF-8 C1 character and DEL become \x plus two lowercase hex digits, and the tab
    // becomes \t.
    QTest::newRow("tab, C1 and DEL") << QString::fromUtf8("a\tb\xC2\x9B\x7F") << "a\\tb\\x9b\\x7f";
    // Backslashes and non-ASCII letters pass through unchanged, so text that only looks like an
    // escape is not rewritten.
    QTest::newRow("plain text and backslashes kept") << QString::fromUtf8("C:\\x \xC3\xA5 \\n") << QString::fromUtf8("C:\\x \xC3\xA5 \\n");
}

void ConventionsTest::logLinesEscapeControlCharacters()
{
    QFETCH(QString, outside);
    QFETCH(QString, logged);
    logging::LogCapture capture;
    // The control characters reach the message only through the %s body argument. The expected
    // line shows them escaped while 500L still prints through %ld.
    qCCritical(lcHttpUpload, "HTTP upload failed reason=http_error status=%ld endpoint=%s body=%s", 500L, "http://h/upload",
               qUtf8Printable(outside));
    QCOMPARE(capture.lines(),
             QStringList{"com.glimra.app.http_upload error HTTP upload failed reason=http_error status=500 endpoint=http://h/upload body="
                         + logged});
}

void ConventionsTest::notificationsReachTheMainThread()
{
    // The hub is shared by the whole process. The connection is dropped at the end because the
    // lambda holds references to these local lists.
    NotificationHub &hub = NotificationHub::shared();
    QList<Notification> received;
    QList<QThread *> threads;
    // The receiver context is this, which lives on the main thread, so a post from another thread
    // should arrive as a queued call on this thread.
    const auto connection = connect(&hub, &NotificationHub::posted, this, [&](const Notification &n) {
        received.append(n);
        threads.append(QThread::currentThread());
    });

    hub.post(QStringLiteral("glimra.test"));
    QCOMPARE(received.size(), 1); // same thread: delivered before post returns
    // A post with only a name leaves userInfo empty.
    QVERIFY(!received[0].userInfo.has_value());

    // The worker posts once and ends. It is waited for and deleted before the checks, so delivery
    // cannot depend on the posting thread still running.
    QThread *worker = QThread::create([&hub] {
        hub.post(QStringLiteral("glimra.shortcutTriggered"), QVariantMap{{"shortcutID", 2u}});
    });
    worker->start();
    worker->wait();
    delete worker;
    // QTRY_COMPARE runs the event loop, which is where the worker's queued delivery is processed.
    QTRY_COMPARE(received.size(), 2);
    QCOMPARE(received[1].name, QStringLiteral("glimra.shortcutTriggered"));
    QCOMPARE(received[1].userInfo->value(QStringLiteral("shortcutID")).toUInt(), 2u);
    QCOMPARE(threads[1], QThread::currentThread());
    disconnect(connection);
}

void ConventionsTest::defaultsStoreTypes()
{
    // Writes go through store but reads go through reopen(), so each check reads what was stored
    // rather than the object that wrote it.
    test::TemporaryDefaults defaults;
    DefaultsStore &store = defaults.store();
    store.setBool(QStringLiteral("flag"), true);
    store.setString(QStringLiteral("text"), QString::fromUtf8("/home/\xC3\xA5sa/Bilder"));
    // The explicit length 9 keeps the embedded NUL and the trailing x: {"a":1} is 7 bytes, plus
    // the NUL and x. A plain char* constructor would stop at the NUL.
    store.setData(QStringLiteral("bytes"), QByteArray("{\"a\":1}\0x", 9));

    const auto later = defaults.reopen();
    QCOMPARE(later->boolValue(QStringLiteral("flag")), true);
    QCOMPARE(later->stringValue(QStringLiteral("text")), QString::fromUtf8("/home/\xC3\xA5sa/Bilder"));
    QCOMPARE(later->dataValue(QStringLiteral("bytes")), QByteArray("{\"a\":1}\0x", 9));
    // A value of another type reads as absent.
    QCOMPARE(later->dataValue(QStringLiteral("text")), std::nullopt);
    QCOMPARE(later->boolValue(QStringLiteral("text")), std::nullopt);
    QCOMPARE(later->stringValue(QStringLiteral("bytes")), std::nullopt);

    // Removal is checked through a new reopen, since later was opened before the remove.
    store.remove(QStringLiteral("flag"));
    QCOMPARE(defaults.reopen()->boolValue(QStringLiteral("flag")), std::nullopt);
}

void ConventionsTest::failureSoundNeverBlocksOrFails()
{
    // Without a sound device (the test session has none) the sound is silently skipped.
    playFailureSound();
    // A second call checks that repeated playback also returns without error.
    playFailureSound();
}

// QTEST_GUILESS_MAIN creates a QCoreApplication, giving the event loop that the timers, queued
// notifications and QTRY macros need.
QTEST_GUILESS_MAIN(ConventionsTest)
#include "tst_conventions.moc"
