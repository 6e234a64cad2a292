/*
 * Checks how pointer and pen events sent to a NoteView become pixels in its page, drawn by the
 * single NotePaintEngine of the process. A drawing test attaches the engine to a view, sets the
 * pen, calls startStroke, sends move events to the view and, after stop, reads single pixels back.
 * Engine state outlives a test, so whatever pen or view one test leaves is what the next one
 * finds; tests that draw therefore set both themselves. Signal spies confirm when strokes begin
 * and end and which button and position the view reports.
 */
#include "capture/notecanvas.h"
#include "tests/capture/notes/notestestsupport.h"

#include <QSignalSpy>
#include <QtTest>

using namespace wk::capture;
using wk::test::near;
using wk::test::sendMouse;
using wk::test::sendTablet;

namespace {

// Rows of column x that the stroke coloured (clearly, not its soft edge).
int strokeThickness(const QImage& image, int x, const QColor& colour) {
    // Counts matching rows over the whole height, so the column must cross just one part of the
    // stroke; the tolerance of 60 leaves out the paler edge pixels.
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        count += near(image.pixel(x, y), colour, 60) ? 1 : 0;
    }
    return count;
}

}  // namespace

class TestNoteCanvas : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<NoteView> makeView() {
        auto view = std::make_unique<NoteView>();
        view->page().setImage(wk::test::whitePage(240, 160));
        // Called after setImage, once the page already has its new size; the view's own size is
        // then expected to be 240 by 160.
        view->pageReplaced();
        return view;
    }

private slots:
    void viewTakesThePageSize() {
        auto view = makeView();
        QCOMPARE(view->size(), QSize(240, 160));
    }

    void engineIsOneForTheProcess() {
        NotePaintEngine* engine = NotePaintEngine::ensure();
        QVERIFY(engine);
        QCOMPARE(NotePaintEngine::instance(), engine);
        QCOMPARE(NotePaintEngine::ensure(), engine);
    }

    void strokeFollowsThePointerFromStartToStop_data() {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("minThick");
        QTest::addColumn<int>("maxThick");
        // The limits leave room for how the edge falls on the pixel rows: a size 6 pen may colour
        // 5, 6 or 7 rows, and a size 1 pen must colour at least one.
        QTest::newRow(".") << 1 << 1 << 2;
        QTest::newRow("o") << 3 << 2 << 4;
        QTest::newRow("O") << 6 << 5 << 7;
    }

    void strokeFollowsThePointerFromStartToStop() {
        QFETCH(int, size);
        QFETCH(int, minThick);
        QFETCH(int, maxThick);
        auto view = makeView();
        NotePaintEngine* engine = NotePaintEngine::ensure();
        engine->attach(view.get());
        const QColor navy(0, 0, 128);
        engine->setPen(size, 1, navy, 90);
        // The spies are created before startStroke, since a spy records just the signals sent
        // after it is connected.
        QSignalSpy started(engine, &NotePaintEngine::startedPainting);
        QSignalSpy finished(engine, &NotePaintEngine::finishedPainting);

        engine->startStroke(QPointF(20, 40));
        QCOMPARE(started.count(), 1);
        QVERIFY(engine->painting());
        // Moves from x = 30 to 200 in steps of 10 continue the stroke begun at (20, 40). No button
        // changes during a move, while the left one is given as held.
        for (int x = 30; x <= 200; x += 10) {
            sendMouse(view.get(), QEvent::MouseMove, QPointF(x, 40), Qt::NoButton, Qt::LeftButton);
        }
        // One long jump of 80 pixels: the pixel tested at (200, 80) is halfway along it, so it is
        // coloured only when the engine joins successive positions with a line.
        sendMouse(view.get(), QEvent::MouseMove, QPointF(200, 120), Qt::NoButton, Qt::LeftButton);
        engine->stop();
        QCOMPARE(finished.count(), 1);
        QVERIFY(!engine->painting());
        // Moves after the stop paint nothing.
        sendMouse(view.get(), QEvent::MouseMove, QPointF(20, 140), Qt::NoButton, Qt::LeftButton);

        const QImage& page = view->page().image();
        // Column 100 lies on the level part of the stroke, well away from the turn at x = 200,
        // where the vertical part would be counted too.
        const int thick = strokeThickness(page, 100, navy);
        QVERIFY2(thick >= minThick && thick <= maxThick, qPrintable(QString::number(thick)));
        QVERIFY(near(page.pixel(200, 80), navy, 60));         // the turn down
        QCOMPARE(page.pixel(110, 140), qRgb(255, 255, 255));  // after the stop
        QCOMPARE(page.pixel(100, 100), qRgb(255, 255, 255));
        engine->attach(nullptr);
    }

    void penOnATabletPaintsToo() {
        auto view = makeView();
        NotePaintEngine* engine = NotePaintEngine::ensure();
        engine->attach(view.get());
        engine->setPen(3, 1, Qt::red, 90);
        QSignalSpy pressed(view.get(), &NoteView::pressed);
        QSignalSpy released(view.get(), &NoteView::released);
        sendTablet(view.get(), QEvent::TabletPress, QPointF(30, 30), Qt::LeftButton,
                   Qt::LeftButton);
        QCOMPARE(pressed.count(), 1);
        QCOMPARE(pressed[0][0].value<Qt::MouseButton>(), Qt::LeftButton);
        QCOMPARE(pressed[0][1].toPointF(), QPointF(30, 30));
        // The press is reported through the view's signal, and the test then starts the stroke
        // itself at the reported position, as a listener to that signal would.
        engine->startStroke(QPointF(30, 30));
        sendTablet(view.get(), QEvent::TabletMove, QPointF(130, 30), Qt::NoButton, Qt::LeftButton);
        sendTablet(view.get(), QEvent::TabletRelease, QPointF(130, 30), Qt::LeftButton,
                   Qt::NoButton);
        QCOMPARE(released.count(), 1);
        engine->stop();
        // (80, 30) is midway between the press at x = 30 and the move to x = 130, so tablet moves
        // must be joined up just as mouse moves are.
        QVERIFY(near(view->page().image().pixel(80, 30), Qt::red));
        engine->attach(nullptr);
    }

    void mouseButtonsAreReported() {
        auto view = makeView();
        QSignalSpy pressed(view.get(), &NoteView::pressed);
        QSignalSpy released(view.get(), &NoteView::released);
        sendMouse(view.get(), QEvent::MouseButtonPress, QPointF(5, 6), Qt::RightButton,
                  Qt::RightButton);
        sendMouse(view.get(), QEvent::MouseButtonRelease, QPointF(7, 8), Qt::RightButton,
                  Qt::NoButton);
        QCOMPARE(pressed.count(), 1);
        QCOMPARE(pressed[0][0].value<Qt::MouseButton>(), Qt::RightButton);
        QCOMPARE(released[0][1].toPointF(), QPointF(7, 8));
    }

    void anotherViewTakesTheEngineOver() {
        auto first = makeView();
        auto second = makeView();
        NotePaintEngine* engine = NotePaintEngine::ensure();
        engine->setPen(6, 1, Qt::black, 90);
        engine->attach(first.get());
        QSignalSpy finished(engine, &NotePaintEngine::finishedPainting);
        engine->startStroke(QPointF(10, 10));
        engine->attach(second.get());  // the stroke on the first view ends
        QCOMPARE(finished.count(), 1);
        // The straight line from the stroke's start at (10, 10) to this position passes through
        // (60, 60), which must stay white because the stroke has ended.
        sendMouse(first.get(), QEvent::MouseMove, QPointF(100, 100), Qt::NoButton, Qt::NoButton);
        QCOMPARE(first->page().image().pixel(60, 60), qRgb(255, 255, 255));
        // A view that goes away is forgotten.
        second.reset();
        QVERIFY(!engine->view());
        // With no view attached, startStroke must be harmless and leave painting() false.
        engine->startStroke(QPointF(1, 1));
        QVERIFY(!engine->painting());
    }
};

QTEST_MAIN(TestNoteCanvas)
#include "tst_notecanvas.moc"
