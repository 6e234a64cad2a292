/*
 * Checks that a NotePage can be drawn on, stored and brought back pixel for pixel, and that
 * storing it stays cheap. Strokes made by scribble change the page between snapshots, which the
 * tests hold directly or through the undo and redo lists of a NoteHistory. Restored pages are
 * compared with images kept aside or made afresh, and memoryBytes is held to limits that only
 * shared or compressed tiles can meet. A separate test drives shareOut with a thread starter that
 * fails on demand.
 */
#include "capture/notepage.h"
#include "tests/capture/notes/notestestsupport.h"

#include "core/log.h"
#include "tests/support/testsupport.h"

#include <QRandomGenerator>
#include <QtTest>
#include <mutex>
#include <system_error>

using namespace wk::capture;
using wk::test::paperPage;
using wk::test::whitePage;

namespace {

// A stroke somewhere on the page, different for each n.
QRect scribble(NotePage& page, int n) {
    QRect changed;
    // Needs a page wider and higher than 200 pixels, since the remainders are taken of the size
    // less 200. On a 700 by 500 page, n = 1 starts at (137, 251) and n = 2 at (234, 162).
    const QPointF start(40 + (n * 97) % (page.size().width() - 200),
                        40 + (n * 211) % (page.size().height() - 200));
    QPointF at = start;
    // Thirty steps of 5 make the stroke 150 pixels wide, while the alternating -3 and 3 keep it
    // within three pixels of its starting height. It starts at most at width - 161, so it ends
    // inside the page.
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
        // (100, 65) is the midpoint of the segment, so it must lie in the reported area and be
        // coloured.
        QVERIFY(area.contains(QPoint(100, 65)));
        QVERIFY(wk::test::near(page.image().pixel(100, 65), Qt::red));
        // Samples every third pixel both ways; outside the reported area each one must equal the
        // image from before.
        for (int y = 0; y < 200; y += 3) {
            for (int x = 0; x < 300; x += 3) {
                if (!area.contains(x, y)) {
                    QCOMPARE(page.image().pixel(x, y), before.pixel(x, y));
                }
            }
        }
        // A page without an image accepts the call and reports an empty area.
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
            // A deep copy, so that later strokes on the page cannot alter the image kept for
            // comparison.
            images.append(page.image().copy());
        }
        scribble(page, 99);  // changed since the last snapshot
        // Goes back, forward, back to the first, to the same one again and forward once more: a
        // restore must work from whatever the page holds and must not use up the snapshot.
        for (int i : {2, 5, 0, 0, 3}) {
            page.restore(shots[i]);
            QCOMPARE(page.image(), images[i]);
        }
        QCOMPARE(page.dpiX(), 300);
    }

    // A photo's tiles hardly compress: they are kept as they are (most without trying),
    // blank parts after them are still kept small, and a restore gives back every pixel.
    void restoreGivesBackAPhotoExactly() {
        QImage photo(1200, 900, QImage::Format_RGB32);
        // The fixed seed gives the same noise on every run.
        QRandomGenerator rng(3);
        for (int y = 0; y < photo.height(); ++y) {
            auto* row = reinterpret_cast<QRgb*>(photo.scanLine(y));
            for (int x = 0; x < photo.width(); ++x) {
                row[x] = y < 600 ? qRgb(rng.bounded(256), rng.bounded(256), rng.bounded(256))
                                 : qRgb(255, 255, 255);
            }
        }
        NotePage page;
        page.setImage(photo);
        NoteHistory history;
        history.saveUndo(page);
        scribble(page, 1);
        scribble(page, 2);
        // Without this check the comparison after the restore would also pass if the strokes had
        // changed nothing.
        QVERIFY(page.image() != photo);
        QVERIFY(history.restoreUndo(page));
        QCOMPARE(page.image(), photo);
        // The noise is kept at three bytes a pixel, the white part as one colour a tile.
        QVERIFY(history.memoryBytes() < qint64(1200) * 600 * 3 + 256 * 1024);
    }

    // The work of a snapshot shared out among helper threads: a helper that the system
    // cannot start does not end the program; its part is done all the same.
    void shareOutDoesEveryPartWhenHelpersCannotStart_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("shares");
        QTest::addColumn<QList<bool>>("starts");  // per helper: true when it can be started
        // With 4 shares there are three helpers to start, hence three flags; the remaining share
        // runs without one.
        QTest::newRow("all helpers start") << 1000 << 4 << QList<bool>{true, true, true};
        QTest::newRow("no helper starts") << 1000 << 4 << QList<bool>{false, false, false};
        QTest::newRow("second fails") << 1000 << 4 << QList<bool>{true, false, true};
        // 10 does not divide evenly by 4, so the parts differ in size and none of the items may be
        // lost at the borders.
        QTest::newRow("uneven count, last fails") << 10 << 4 << QList<bool>{true, true, false};
        // A single share must not ask for a helper at all.
        QTest::newRow("one share") << 7 << 1 << QList<bool>{};
    }

    void shareOutDoesEveryPartWhenHelpersCannotStart() {
        QFETCH(int, count);
        QFETCH(int, shares);
        QFETCH(QList<bool>, starts);
        wk::test::DropFolder drop;
        wk::ActivityLog::instance().setEnabled(true);
        std::vector<int> done(size_t(count), 0);
        // Parts run on several threads at once; the lock keeps the counts right even if two parts
        // were to overlap, which is the error to be caught.
        std::mutex lock;
        int asked = 0;
        const wk::capture::ThreadStarter start = [&](std::function<void()> work) {
            // A helper beyond the end of the list is allowed to start; the check of asked finds
            // the surplus afterwards.
            const bool can = starts.value(asked++, true);
            if (!can) {
                // The same exception type and error code that std::thread gives when the system
                // cannot create a thread.
                throw std::system_error(
                    std::make_error_code(std::errc::resource_unavailable_try_again),
                    "thread not started");
            }
            return std::thread(std::move(work));
        };
        wk::capture::shareOut(
            size_t(count), size_t(shares),
            [&](size_t from, size_t to) {
                const std::lock_guard<std::mutex> guard(lock);
                for (size_t i = from; i < to; ++i) {
                    ++done[i];
                }
            },
            start);
        // Switched off before the checks, because a failing QCOMPARE leaves the function at once
        // and the shared log would stay on for later tests.
        wk::ActivityLog::instance().setEnabled(false);
        QCOMPARE(asked, shares - 1);
        for (int i = 0; i < count; ++i) {
            // Exactly 1 is required: 0 means a part was skipped after a failed start, 2 that it
            // was done twice.
            QVERIFY2(done[size_t(i)] == 1, qPrintable(QString::number(i)));
        }
        const int failed = int(starts.count(false));
        const QStringList log = drop.logMessages();
        const auto failures = std::count_if(log.begin(), log.end(), [](const QString& line) {
            return line.startsWith(
                QStringLiteral("TABLET - ERROR - no helper thread for the page - "));
        });
        // Each failed start must leave one line in the log: three when no helper starts, none when
        // all do.
        QCOMPARE(int(failures), failed);
    }

    void restoreOfAnotherSizeReplacesThePage() {
        NotePage page;
        page.setImage(paperPage(130, 90));
        const PageSnapshot small = page.snapshot();
        const QImage smallImage = page.image().copy();
        page.setImage(whitePage(400, 300));
        scribble(page, 1);
        // The page is now 400 by 300, so the restore has to bring back the 130 by 90 size along
        // with the pixels.
        page.restore(small);
        QCOMPARE(page.image(), smallImage);
        page.clear();
        // The same snapshot must also work on a cleared page, with no image there to build on.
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
        // Index 0 is the newest entry. Of the names 1 to 11, the eleventh save pushes out "1",
        // which leaves "2" at index 9.
        QCOMPARE(history.undoName(0), QStringLiteral("11"));
        QCOMPARE(history.undoName(9), QStringLiteral("2"));
        // The page does not change between these saves, yet each one takes a place until the limit
        // of ten is reached.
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
        // Dropping from an empty list must do nothing, just as restoring reports false and leaves
        // the page alone.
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
        // Measured with one snapshot stored, so that the later difference is the cost of the
        // strokes alone.
        const qint64 first = history.memoryBytes();
        for (int n = 0; n < 9; ++n) {
            scribble(page, n);
            history.saveUndo(page);
        }
        for (int n = 0; n < 10; ++n) {
            // Adding 20 keeps these n values apart from the 0 to 8 used for the undo list.
            scribble(page, n + 20);
            history.saveRedo(page);
        }
        const qint64 all = history.memoryBytes();
        QVERIFY2(first <= fullPage, "one full snapshot is not bigger than the page");
        // All 19 later snapshots, over both lists together, must cost less than a tenth of one
        // uncompressed page.
        QVERIFY2(all - first < fullPage / 10,
                 qPrintable(QStringLiteral("19 strokes took %1 bytes").arg(all - first)));
        // The oldest snapshot is still whole: restoring it gives back the page as loaded.
        while (history.undoCount() > 1) {
            // Removes the newest entry, so nine calls leave the snapshot taken before the first
            // stroke. Tiles it shared with the dropped ones must stay alive.
            history.dropUndo();
        }
        QVERIFY(history.restoreUndo(page));
        // Compared with a page generated anew, which relies on paperPage giving the same pixels
        // for the same size.
        QCOMPARE(page.image(), paperPage(2480, 3508));
    }
};

QTEST_MAIN(TestNotePage)
#include "tst_notepage.moc"
