/*
 * Checks where a window's client area ends up when it has to fit, frame included, into the part of
 * a screen that is available. Each row gives a wanted rectangle, a minimum size, the available
 * area and a placement, and the one test function compares the result of fittedGeometry with the
 * rectangle expected.
 */
#include "platform/ui/screenfit.h"

#include <QtTest>

using wk::ui::fittedGeometry;
using wk::ui::Placement;

class TestScreenFit : public QObject {
    Q_OBJECT

private slots:
    void fitted_data() {
        QTest::addColumn<QRect>("wanted");
        QTest::addColumn<QSize>("minimum");
        QTest::addColumn<QRect>("available");
        // The placement travels through the table as an int and is turned back into the enum for
        // the call.
        QTest::addColumn<int>("placement");
        QTest::addColumn<QRect>("fitted");
        const QRect screen(0, 0, 1024, 768);
        // The taskbar takes the lowest 40 pixels; the panel in the next line takes the top 32.
        const QRect taskbarBelow(0, 0, 1024, 728);
        const QRect panelAbove(0, 32, 1024, 736);
        const int keep = int(Placement::Keep), centre = int(Placement::Centre);
        // Client areas; the frame is 4 left, right and below and 30 above.
        QTest::newRow("fits: kept as it is") << QRect(100, 100, 452, 439) << QSize(200, 200)
                                             << screen << keep << QRect(100, 100, 452, 439);
        // With its frame the window is 460 by 473. Half the space left over is 282 across and 147
        // down, rounded down; adding the frame's 4 and 30 gives 286, 177.
        QTest::newRow("fits: centred") << QRect(0, 0, 452, 439) << QSize(200, 200) << screen
                                       << centre << QRect(286, 177, 452, 439);
        // The height left for the client area is 768 - 30 - 4 = 734. Only the direction that does
        // not fit changes: x stays at 100.
        QTest::newRow("too tall: cut to the screen, top at its top")
            << QRect(100, 40, 700, 781) << QSize(400, 300) << screen << keep
            << QRect(100, 30, 700, 734);
        QTest::newRow("too wide: cut to the screen, left at its left")
            << QRect(50, 50, 1044, 700) << QSize(900, 300) << screen << keep
            << QRect(4, 50, 1016, 700);
        // The size fits, so the window is only moved: 728 - 4 - 500 puts its top at 224.
        QTest::newRow("taskbar below: bottom above the taskbar")
            << QRect(100, 300, 600, 500) << QSize(200, 200) << taskbarBelow << keep
            << QRect(100, 224, 600, 500);
        QTest::newRow("taskbar below: too tall for what is left")
            << QRect(0, 0, 900, 768) << QSize(200, 200) << taskbarBelow << centre
            << QRect(62, 30, 900, 694);
        QTest::newRow("panel above: title bar below the panel")
            << QRect(100, 10, 600, 400) << QSize(200, 200) << panelAbove << keep
            << QRect(100, 62, 600, 400);
        QTest::newRow("off the right edge: moved back")
            << QRect(900, 100, 400, 300) << QSize(200, 200) << screen << keep
            << QRect(620, 100, 400, 300);
        // The minimum wins over the screen. The window keeps its left and top edges in view and
        // runs past the right and bottom ones.
        QTest::newRow("minimum larger than the screen: the minimum, at the top left")
            << QRect(300, 300, 1200, 900) << QSize(1100, 800) << screen << keep
            << QRect(4, 30, 1100, 800);
        QTest::newRow("second screen: kept on it")
            << QRect(1100, 100, 1000, 900) << QSize(200, 200) << QRect(1024, 0, 1280, 1024) << keep
            << QRect(1100, 100, 1000, 900);
        // Positions count from the available area's own corner: the left is 1024 + 4 = 1028 and
        // the width 1280 - 8 = 1272.
        QTest::newRow("second screen: too big, fitted to it")
            << QRect(1100, 100, 1400, 1100) << QSize(200, 200) << QRect(1024, 0, 1280, 1024) << keep
            << QRect(1028, 30, 1272, 990);
    }

    void fitted() {
        QFETCH(QRect, wanted);
        QFETCH(QSize, minimum);
        QFETCH(QRect, available);
        QFETCH(int, placement);
        QFETCH(QRect, fitted);
        // QMargins takes left, top, right, bottom, so the 30 is the title bar's side.
        const QMargins frame(4, 30, 4, 4);
        QCOMPARE(fittedGeometry(wanted, minimum, frame, available, Placement(placement)), fitted);
    }
};

QTEST_GUILESS_MAIN(TestScreenFit)
#include "tst_screenfit.moc"
