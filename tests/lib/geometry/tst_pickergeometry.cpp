#include <QRect>
#include <QRegion>
#include <QTest>

#include "Geometry.h"

// Where the pickers put their label and magnifier over layouts of several monitors, which the test
// X server cannot show: the monitors are given as a list.
using namespace screencapture;

namespace {

using Layout = QList<QRect>;

std::vector<Monitor> monitors(const Layout &layout)
{
    std::vector<Monitor> result;
    for (const QRect &r : layout)
        result.push_back({{}, {r.x(), r.y(), r.width(), r.height()}, 1.0});
    return result;
}

QRect toQRect(const Rect &r)
{
    return QRect(r.x, r.y, r.width, r.height);
}

Rect toRect(const QRect &r)
{
    return {r.x(), r.y(), r.width(), r.height()};
}

const Layout kSideBySide{QRect(0, 0, 1920, 1080), QRect(1920, 0, 2560, 1440)};
const Layout kStacked{QRect(0, 0, 1920, 1080), QRect(0, 1080, 1920, 1080)};
const Layout kTallLeft{QRect(0, 0, 1080, 1920), QRect(1080, 0, 1280, 1024)};

} // namespace

class PickerGeometryTest : public QObject
{
    Q_OBJECT

private slots:
    void labelBesideSelection_data();
    void labelBesideSelection();
    void magnifierNearPointer_data();
    void magnifierNearPointer();
    void monitorScaleSetting_data();
    void monitorScaleSetting();
    void clipListCoversTheSameArea_data();
    void clipListCoversTheSameArea();
};

void PickerGeometryTest::labelBesideSelection_data()
{
    QTest::addColumn<Layout>("layout");
    QTest::addColumn<QRect>("selection");
    QTest::addColumn<QString>("side");
    QTest::addColumn<int>("monitor"); // the one the label must lie on wholly
    const QString below = QStringLiteral("below"), above = QStringLiteral("above"), inside = QStringLiteral("inside");
    QTest::newRow("middle of the left monitor") << kSideBySide << QRect(100, 100, 300, 200) << below << 0;
    QTest::newRow("at the left monitor's foot") << kSideBySide << QRect(100, 900, 300, 170) << above << 0;
    QTest::newRow("the whole left monitor") << kSideBySide << QRect(0, 0, 1920, 1080) << inside << 0;
    QTest::newRow("at the left monitor's right edge") << kSideBySide << QRect(1900, 100, 20, 20) << below << 0;
    QTest::newRow("below the short monitor's foot, on the tall one")
        << kSideBySide << QRect(2000, 1200, 100, 100) << below << 1;
    QTest::newRow("mostly on the right monitor") << kSideBySide << QRect(1800, 500, 400, 100) << below << 1;
    QTest::newRow("at the upper monitor's foot") << kStacked << QRect(50, 1000, 200, 79) << above << 0;
    QTest::newRow("the upper monitor's last row") << kStacked << QRect(0, 1079, 1920, 1) << above << 0;
    QTest::newRow("both stacked monitors whole") << kStacked << QRect(0, 0, 1920, 2160) << inside << 0;
    QTest::newRow("at the short monitor's foot") << kTallLeft << QRect(1100, 960, 100, 60) << above << 1;
}

void PickerGeometryTest::labelBesideSelection()
{
    QFETCH(Layout, layout);
    QFETCH(QRect, selection);
    QFETCH(QString, side);
    QFETCH(int, monitor);
    const QSize size(180, 40);
    const QRect label = toQRect(labelPlacement(monitors(layout), toRect(selection), size.width(), size.height(), 8));
    QCOMPARE(label.size(), size);
    QVERIFY2(layout[monitor].contains(label), qPrintable(QStringLiteral("label at %1,%2").arg(label.x()).arg(label.y())));
    if (side == QLatin1String("below"))
        QCOMPARE(label.top(), selection.bottom() + 1 + 8);
    else if (side == QLatin1String("above"))
        QCOMPARE(label.bottom() + 1 + 8, selection.top());
    else
        QVERIFY(selection.contains(label));
}

void PickerGeometryTest::magnifierNearPointer_data()
{
    QTest::addColumn<Layout>("layout");
    QTest::addColumn<QPoint>("pointer");
    QTest::addColumn<int>("monitor");
    QTest::addColumn<QString>("corner"); // of the magnifier nearest to the pointer
    QTest::newRow("middle") << kSideBySide << QPoint(500, 500) << 0 << "top left";
    QTest::newRow("left monitor's last column") << kSideBySide << QPoint(1919, 500) << 0 << "top right";
    QTest::newRow("right monitor's first column") << kSideBySide << QPoint(1920, 500) << 1 << "top left";
    QTest::newRow("right monitor's corner") << kSideBySide << QPoint(4479, 1439) << 1 << "bottom right";
    QTest::newRow("upper monitor's last row") << kStacked << QPoint(100, 1079) << 0 << "bottom left";
    QTest::newRow("lower monitor's first row") << kStacked << QPoint(100, 1080) << 1 << "top left";
    QTest::newRow("beside the short monitor's foot") << kTallLeft << QPoint(1070, 1010) << 0 << "top right";
    QTest::newRow("short monitor's foot") << kTallLeft << QPoint(1200, 1010) << 1 << "bottom left";
}

void PickerGeometryTest::magnifierNearPointer()
{
    QFETCH(Layout, layout);
    QFETCH(QPoint, pointer);
    QFETCH(int, monitor);
    QFETCH(QString, corner);
    const int gap = 20;
    const QRect box = toQRect(magnifierPlacement(monitors(layout), pointer.x(), pointer.y(), 150, 180, gap));
    QCOMPARE(box.size(), QSize(150, 180));
    QVERIFY(layout[monitor].contains(box));
    QVERIFY(!box.contains(pointer));
    // The same gap on every side.
    const int d = gap + 1;
    const QPoint nearest = corner == QLatin1String("top left")      ? box.topLeft() + QPoint(-d, -d)
                           : corner == QLatin1String("top right")   ? box.topRight() + QPoint(d, -d)
                           : corner == QLatin1String("bottom left") ? box.bottomLeft() + QPoint(-d, d)
                                                                    : box.bottomRight() + QPoint(d, d);
    QCOMPARE(nearest, pointer);
}

void PickerGeometryTest::monitorScaleSetting_data()
{
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("index");
    QTest::addColumn<double>("factor");
    QTest::newRow("none") << "" << "DP-1" << 0 << 1.0;
    QTest::newRow("by name") << "eDP-1=2;DP-1=1.5" << "DP-1" << 0 << 1.5;
    QTest::newRow("by name, another monitor") << "eDP-1=2;DP-1=1.5" << "HDMI-1" << 1 << 1.0;
    QTest::newRow("a name that only starts alike") << "DP-10=2" << "DP-1" << 0 << 1.0;
    QTest::newRow("by position") << "2;1.25" << "DP-1" << 1 << 1.25;
    QTest::newRow("by position, beyond the list") << "2;1.25" << "DP-1" << 2 << 1.0;
    QTest::newRow("trailing separator") << "2;" << "DP-1" << 0 << 2.0;
    QTest::newRow("not a number") << "DP-1=big" << "DP-1" << 0 << 1.0;
    QTest::newRow("number with rubbish") << "DP-1=2x" << "DP-1" << 0 << 1.0;
    QTest::newRow("zero") << "DP-1=0" << "DP-1" << 0 << 1.0;
    QTest::newRow("negative") << "DP-1=-2" << "DP-1" << 0 << 1.0;
    QTest::newRow("absurdly large") << "DP-1=1e300" << "DP-1" << 0 << 1.0;
    QTest::newRow("not a number at all") << "DP-1=nan" << "DP-1" << 0 << 1.0;
}

void PickerGeometryTest::monitorScaleSetting()
{
    QFETCH(QString, setting);
    QFETCH(QString, name);
    QFETCH(int, index);
    QFETCH(double, factor);
    const QByteArray settingText = setting.toUtf8(), nameText = name.toUtf8();
    QCOMPARE(screencapture::monitorScaleSetting(settingText.toStdString(), nameText.toStdString(), size_t(index)),
             factor);
}

void PickerGeometryTest::clipListCoversTheSameArea_data()
{
    QTest::addColumn<QList<QRect>>("rects");
    QTest::newRow("none") << QList<QRect>{};
    QTest::newRow("empty ones only") << QList<QRect>{QRect(5, 5, 0, 10), QRect(1, 1, 10, 0)};
    QTest::newRow("guide lines crossing") << QList<QRect>{QRect(40, 0, 1, 100), QRect(0, 60, 100, 1)};
    QTest::newRow("nested") << QList<QRect>{QRect(0, 0, 50, 50), QRect(10, 10, 5, 5)};
    QTest::newRow("overlapping") << QList<QRect>{QRect(0, 0, 30, 30), QRect(20, 20, 30, 30), QRect(25, 0, 10, 60)};
    QTest::newRow("touching") << QList<QRect>{QRect(0, 0, 10, 10), QRect(10, 0, 10, 10), QRect(0, 10, 20, 5)};
    QTest::newRow("apart") << QList<QRect>{QRect(0, 0, 5, 5), QRect(50, 50, 5, 5)};
    QTest::newRow("a frame and a label") << QList<QRect>{QRect(99, 99, 202, 1), QRect(99, 300, 202, 1),
                                                         QRect(99, 100, 1, 200), QRect(300, 100, 1, 200),
                                                         QRect(99, 309, 180, 40)};
}

void PickerGeometryTest::clipListCoversTheSameArea()
{
    QFETCH(QList<QRect>, rects);
    std::vector<Rect> input;
    QRegion expected;
    for (const QRect &r : rects) {
        input.push_back(toRect(r));
        expected += r;
    }
    const std::vector<Rect> output = disjointUnion(input);
    QRegion covered;
    for (size_t i = 0; i < output.size(); ++i) {
        QVERIFY(!output[i].empty());
        for (size_t j = i + 1; j < output.size(); ++j)
            QVERIFY(output[i].intersected(output[j]).empty());
        covered += toQRect(output[i]);
    }
    QCOMPARE(covered, expected);
}

QTEST_GUILESS_MAIN(PickerGeometryTest)
#include "tst_pickergeometry.moc"
