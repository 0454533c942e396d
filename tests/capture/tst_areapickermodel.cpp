/*
 * Drives AreaPickerModel with scripted input on one 800 by 600 screen. It checks the chosen
 * rectangle, that finished fired once or not at all, and that the outcome is confirmed exactly
 * when the result is not empty. play turns each row's semicolon-separated script into calls on the
 * model.
 */
#include <QTest>

#include "capture/AreaPickerModel.h"

using namespace glimra;

namespace {

// One step of input: a key ("Return", "Shift+Right", ...), or the pointer ("move x y",
// "press x y", "release x y", "right x y"), with the time of presses in milliseconds ("@t").
void play(AreaPickerModel &model, const QString &steps)
{
    // Press times start at 1000 ms and move only by "@t" steps, so "@100" puts the next press 100
    // ms after the previous one.
    qint64 time = 1000;
    for (const QString &step : steps.split(u';', Qt::SkipEmptyParts)) {
        const QStringList word = step.trimmed().split(u' ');
        const auto at = [&] { return QPoint(word.value(1).toInt(), word.value(2).toInt()); };
        if (word[0] == u"move") {
            model.pointerMoved(at());
        } else if (word[0] == u"press") {
            model.buttonPressed(Qt::LeftButton, at(), time);
        } else if (word[0] == u"release") {
            model.buttonReleased(Qt::LeftButton, at());
        } else if (word[0] == u"right") {
            model.buttonPressed(Qt::RightButton, at(), time);
        } else if (word[0].startsWith(u'@')) {
            time += word[0].mid(1).toInt();
        } else {
            // Any other word is a key sequence whose first key is split into key code and modifier
            // bits, e.g. "Shift+Right" into Qt::Key_Right and Qt::ShiftModifier.
            const QKeySequence sequence(word[0]);
            const int combined = sequence[0].toCombined();
            model.keyPressed(combined & ~Qt::KeyboardModifierMask,
                             Qt::KeyboardModifiers(combined & Qt::KeyboardModifierMask));
        }
    }
}

} // namespace

class AreaPickerModelTest : public QObject
{
    Q_OBJECT

private slots:
    void input_data();
    void input();
};

void AreaPickerModelTest::input_data()
{
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QRect>("result"); // empty: cancelled or still choosing
    QTest::addColumn<bool>("finished");

    // The screen is 800 x 600; the pointer starts at 400, 300.
    QTest::newRow("drag, then Enter") << "press 10 20; move 50 60; release 109 69; Return" << QRect(10, 20, 100, 50) << true;
    QTest::newRow("drag up and left") << "press 109 69; release 10 20; Return" << QRect(10, 20, 100, 50) << true;
    QTest::newRow("a drag is not done before Enter") << "press 10 20; release 109 69" << QRect() << false;
    // The last two presses, at 1100 and 1200 ms, make the double click that confirms the area
    // already drawn.
    QTest::newRow("double click takes the area") << "press 10 20; release 109 69; @100; press 50 50; @100; press 51 51"
                                                 << QRect(10, 20, 100, 50) << true;
    QTest::newRow("two slow clicks are no double click") << "press 10 20; release 109 69; @500; press 50 50; release 50 50; @500; press 50 50"
                                                         << QRect() << false;
    QTest::newRow("a click without moving keeps the area") << "press 10 20; release 109 69; press 500 500; release 500 500; Return"
                                                           << QRect(10, 20, 100, 50) << true;
    // Dragged from inside, the area moves by the pointer's travel of 100 and 100, from 10,20 to
    // 110,120, at the same size.
    QTest::newRow("moved from inside") << "press 10 20; release 109 69; press 60 40; release 160 140; Return"
                                       << QRect(110, 120, 100, 50) << true;
    QTest::newRow("moved against the edge stops there") << "press 10 20; release 109 69; press 60 40; release 0 0; Return"
                                                        << QRect(0, 0, 100, 50) << true;
    QTest::newRow("right edge dragged out") << "press 10 20; release 109 69; press 109 40; release 209 90; Return"
                                            << QRect(10, 20, 200, 50) << true;
    // Pressing on the corner 10,20 and releasing at 60,30 moves only that corner, leaving 109 - 60
    // + 1 = 50 by 69 - 30 + 1 = 40; the @500 keeps this press from pairing with the first one.
    QTest::newRow("top-left corner dragged in") << "press 10 20; release 109 69; @500; press 10 20; release 60 30; Return"
                                                << QRect(60, 30, 50, 40) << true;
    // From the pointer at 400,300, Return starts the area, each Shift+Right widens it by 10 and
    // Down adds 1, giving 21 by 2.
    QTest::newRow("keyboard alone") << "Return; Shift+Right; Shift+Right; Down; Return" << QRect(400, 300, 21, 2) << true;
    // Left and Shift+Up move the pointer to 399,290 before Return anchors the area there; Right
    // then reaches 400, giving 2 by 1.
    QTest::newRow("arrows move the pointer first") << "Left; Shift+Up; Return; Right; Return" << QRect(399, 290, 2, 1) << true;
    // Two Shift steps would reach 805,605 from 795,595 but stop at 799,599, the screen's last
    // pixel, giving 10 by 10.
    QTest::newRow("keys stop at the screen's edge") << "press 790 590; release 795 595; Shift+Right; Shift+Down; Return"
                                                    << QRect(790, 590, 10, 10) << true;
    // The release at 900,900 is held to the screen, so the area spans 700 to 799 by 500 to 599.
    QTest::newRow("drag beyond the screen") << "press 700 500; release 900 900; Return" << QRect(700, 500, 100, 100) << true;
    QTest::newRow("Escape") << "press 10 20; release 109 69; Escape" << QRect() << true;
    QTest::newRow("right click") << "press 10 20; release 109 69; right 50 50" << QRect() << true;
    QTest::newRow("nothing after the end") << "Escape; Return; Return" << QRect() << true;
}

void AreaPickerModelTest::input()
{
    QFETCH(QString, steps);
    QFETCH(QRect, result);
    QFETCH(bool, finished);

    AreaPickerModel model({{QRect(0, 0, 800, 600), 1.0}}, QPoint(400, 300));
    int finishedCount = 0;
    connect(&model, &AreaPickerModel::finished, this, [&] { ++finishedCount; });
    play(model, steps);
    QCOMPARE(model.result(), result);
    QCOMPARE(finishedCount, finished ? 1 : 0);
    QCOMPARE(model.outcome() == AreaPickerModel::Outcome::confirmed, !result.isEmpty());
}

QTEST_GUILESS_MAIN(AreaPickerModelTest)
#include "tst_areapickermodel.moc"
