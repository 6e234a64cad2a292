#include "capture/notepage.h"
#include "tests/capture/notes/notestestsupport.h"

#include <QtTest>

using namespace wk::capture;
using wk::test::paperPage;
using wk::test::whitePage;

namespace {

// A stroke somewhere on the page, different for each n.
QRect scribble(NotePage& page, int n) {
    QRect changed;
    const QPointF start(40 + (n * 97) % (page.size().width() - 200),
                        40 + (n * 211) % (page.size().height() - 200));
    QPointF at = start;
    for (int i = 0; i < 30; ++i) {
        const QPointF next = at + QPointF(5, (i % 2 ? 3 : -3));
        changed |= page.drawSegment(at, next, QColor(0, 0, 128), 3);
        at = next;
    }
    return changed;
}

}  // namespace

class TestNotePage : public QObject {
    Q_OBJECT

private slots:
    void segmentChangesOnlyTheAreaItReports() {
        NotePage page;
        page.setImage(whitePage(300, 200));
        const QImage before = page.image();
        const QRect area = page.drawSegment(QPointF(50, 50), QPointF(150, 80), Qt::red, 6);
        QVERIFY(area.contains(QPoint(100, 65)));
        QVERIFY(wk::test::near(page.image().pixel(100, 65), Qt::red));
        for (int y = 0; y < 200; y += 3) {
            for (int x = 0; x < 300; x += 3) {
                if (!area.contains(x, y)) {
                    QCOMPARE(page.image().pixel(x, y), before.pixel(x, y));
                }
            }
        }
        NotePage none;
        QVERIFY(none.drawSegment(QPointF(1, 1), QPointF(5, 5), Qt::red, 3).isEmpty());
    }

    void restoreGivesBackEveryPixel() {
        NotePage page;
        page.setImage(paperPage(700, 500), 300, 300);
        QList<PageSnapshot> shots;
        QList<QImage> images;
        for (int n = 0; n < 6; ++n) {
            scribble(page, n);
            shots.append(page.snapshot());
            images.append(page.image().copy());
        }
        scribble(page, 99);  // changed since the last snapshot
        for (int i : {2, 5, 0, 0, 3}) {
            page.restore(shots[i]);
            QCOMPARE(page.image(), images[i]);
        }
        QCOMPARE(page.dpiX(), 300);
    }

    void restoreOfAnotherSizeReplacesThePage() {
        NotePage page;
        page.setImage(paperPage(130, 90));
        const PageSnapshot small = page.snapshot();
        const QImage smallImage = page.image().copy();
        page.setImage(whitePage(400, 300));
        scribble(page, 1);
        page.restore(small);
        QCOMPARE(page.image(), smallImage);
        page.clear();
        page.restore(small);
        QCOMPARE(page.image(), smallImage);
    }

    void listsKeepTheNewestTen() {
        NotePage page;
        page.setImage(whitePage(300, 300));
        NoteHistory history;
        for (int n = 1; n <= 11; ++n) {
            scribble(page, n);
            history.saveUndo(page, QString::number(n));
        }
        QCOMPARE(history.undoCount(), 10);
        QCOMPARE(history.undoName(0), QStringLiteral("11"));
        QCOMPARE(history.undoName(9), QStringLiteral("2"));
        for (int n = 0; n < 12; ++n) {
            history.saveRedo(page);
        }
        QCOMPARE(history.redoCount(), 10);
    }

    void emptyListsRestoreNothing() {
        NotePage page;
        page.setImage(paperPage(100, 100));
        const QImage before = page.image().copy();
        NoteHistory history;
        QVERIFY(!history.restoreUndo(page));
        QVERIFY(!history.restoreRedo(page));
        history.dropUndo();
        history.dropRedo();
        QCOMPARE(page.image(), before);
    }

    // A stroke's snapshot shares the tiles it did not touch with the snapshots before it.
    void snapshotsStoreOnlyWhatChanged() {
        NotePage page;
        page.setImage(paperPage(2480, 3508), 300, 300);
        const qint64 fullPage = qint64(page.image().sizeInBytes());
        NoteHistory history;
        history.saveUndo(page);
        const qint64 first = history.memoryBytes();
        for (int n = 0; n < 9; ++n) {
            scribble(page, n);
            history.saveUndo(page);
        }
        for (int n = 0; n < 10; ++n) {
            scribble(page, n + 20);
            history.saveRedo(page);
        }
        const qint64 all = history.memoryBytes();
        QVERIFY2(first <= fullPage, "one full snapshot is not bigger than the page");
        QVERIFY2(all - first < fullPage / 10,
                 qPrintable(QStringLiteral("19 strokes took %1 bytes").arg(all - first)));
        // The oldest snapshot is still whole: restoring it gives back the page as loaded.
        while (history.undoCount() > 1) {
            history.dropUndo();
        }
        QVERIFY(history.restoreUndo(page));
        QCOMPARE(page.image(), paperPage(2480, 3508));
    }
};

QTEST_MAIN(TestNotePage)
#include "tst_notepage.moc"
