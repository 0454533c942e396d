/*
 * Checks CaptureCountdown with tick called by hand for each passing second. It covers the text for
 * each mode, the remaining seconds, one remainingChanged per tick, and a single finished signal
 * carrying true when the count ran out and false when cancelled. Once it has ended, further ticks
 * and cancels change nothing.
 */
#include <QSignalSpy>
#include <QTest>

#include "capture/CaptureCountdown.h"

using namespace glimra;

// The countdown of a delayed capture without its panel: what it shows, and how it ends.
class CaptureCountdownTest : public QObject
{
    Q_OBJECT

private slots:
    void countsDownToThePicture_data();
    void countsDownToThePicture();
    void cancelEndsItWithoutAPicture_data();
    void cancelEndsItWithoutAPicture();
};

void CaptureCountdownTest::countsDownToThePicture_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("seconds");
    QTest::addColumn<QStringList>("texts"); // at the start, then after each second
    QTest::newRow("full screen") << int(CaptureMode::fullScreen) << 3
                                 << QStringList{"Capturing the full screen in 3 s", "Capturing the full screen in 2 s",
                                                "Capturing the full screen in 1 s", "Capturing the full screen in 0 s"};
    QTest::newRow("area") << int(CaptureMode::selectedArea) << 1
                          << QStringList{"Capturing the area in 1 s", "Capturing the area in 0 s"};
    // Only the opening text is listed, since the loop compares the text only while the list still
    // has an entry for that second.
    QTest::newRow("window, the longest") << int(CaptureMode::window) << 60 << QStringList{"Capturing a window in 60 s"};
}

void CaptureCountdownTest::countsDownToThePicture()
{
    QFETCH(int, mode);
    QFETCH(int, seconds);
    QFETCH(QStringList, texts);
    CaptureCountdown countdown(CaptureMode(mode), seconds);
    QSignalSpy finished(&countdown, &CaptureCountdown::finished);
    QSignalSpy changed(&countdown, &CaptureCountdown::remainingChanged);
    QCOMPARE(countdown.text(), texts.first());
    QCOMPARE(countdown.remainingSeconds(), seconds);
    // After tick n the count is seconds - n, and finished must stay silent until the last tick.
    for (int second = 1; second <= seconds; ++second) {
        QVERIFY(countdown.isRunning());
        QCOMPARE(finished.size(), 0);
        countdown.tick();
        QCOMPARE(countdown.remainingSeconds(), seconds - second);
        if (second < texts.size())
            QCOMPARE(countdown.text(), texts.at(second));
    }
    // One change per tick and none at the start, e.g. 3 for the full-screen row.
    QCOMPARE(changed.size(), seconds);
    // Once, with the picture to take; neither a later second nor a cancel changes that.
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.first().first().toBool(), true);
    QVERIFY(!countdown.isRunning());
    countdown.tick();
    countdown.cancel();
    QCOMPARE(finished.size(), 1);
    // The late tick and cancel leave the count at 0.
    QCOMPARE(countdown.remainingSeconds(), 0);
}

void CaptureCountdownTest::cancelEndsItWithoutAPicture_data()
{
    QTest::addColumn<int>("secondsBefore");
    QTest::newRow("at once") << 0;
    QTest::newRow("half way") << 2;
    QTest::newRow("in its last second") << 4;
}

void CaptureCountdownTest::cancelEndsItWithoutAPicture()
{
    QFETCH(int, secondsBefore);
    CaptureCountdown countdown(CaptureMode::fullScreen, 5);
    QSignalSpy finished(&countdown, &CaptureCountdown::finished);
    // Four ticks of five leave one second, the last before the picture.
    for (int i = 0; i < secondsBefore; ++i)
        countdown.tick();
    countdown.cancel();
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.first().first().toBool(), false);
    QVERIFY(!countdown.isRunning());
    // A second that passes after the cancel, and a second cancel (Escape, then a second trigger),
    // change nothing.
    countdown.tick();
    countdown.cancel();
    QCOMPARE(finished.size(), 1);
    // The count stays where the cancel left it, e.g. 5 - 2 = 3 in the half-way row.
    QCOMPARE(countdown.remainingSeconds(), 5 - secondsBefore);
}

QTEST_GUILESS_MAIN(CaptureCountdownTest)
#include "tst_capturecountdown.moc"
