/*
 * Drives the handwriting window from outside, by requests, pointer events and button clicks, and
 * checks what it leaves on the page, in the drop folder, in the log and among the prompts. The
 * usual path is a page written into a DropFolder, openNote() to make and show the window, stroke()
 * to draw, a click that ends the window, and the files read back. An answer other than the default
 * is queued before the click that asks for it. The stored settings, the clipboard and the paint
 * engine are shared by all tests in the process, so init() clears the stored note settings before
 * each one.
 */
#include "capture/Handwriting.h"
#include "capture/notecanvas.h"
#include "capture/noteprint.h"
#include "controls/TavroButtons.h"
#include "core/dispatcher.h"
#include "core/log.h"
#include "platform/imaging/jpegfile.h"
#include "platform/os/crashlog.h"
#include "platform/os/settingsstore.h"
#include "tests/capture/notes/notestestsupport.h"
#include "tests/support/jpegmarkers.h"
#include "tests/support/testsupport.h"

#include <QClipboard>
#include <QComboBox>
#include <QImageReader>
#include <QMimeData>
#include <QPrinter>
#include <QPrinterInfo>
#include <QProcess>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QtTest>
#include <algorithm>

using wk::capture::makeHandwritingForm;
using wk::test::DropFolder;
using wk::test::near;
using wk::test::PromptScript;
using wk::test::sendMouse;
using wk::test::TestServices;
using wk::test::writeJpeg;
using wk::ui::Answer;

namespace {

// The same note in two spellings: its name in the drop folder, and the Windows path that is handed
// to the window. The window has to turn the second into the first's place in the drop folder.
const QString kNote = QStringLiteral("note.jpg");
const QString kNotePath = QStringLiteral("c:\\corbeck\\note.jpg");
const QColor kNavy(0, 0, 128);

QImage readPage(const DropFolder& drop, const QString& name) {
    return wk::imaging::loadJpeg(drop.path(name)).image;
}

// A page of the drop folder: white, with a grey band so that pages can be told apart.
QImage notePage(int width = 400, int height = 300) {
    // The band fills the bottom 20 rows, 280 to 299 at the default size. Its grey of 180 is
    // neither paper nor ink to the helpers below, so strokes and sampled points have to stay above
    // it.
    QImage image = wk::test::whitePage(width, height);
    QPainter p(&image);
    p.fillRect(0, height - 20, width, 20, QColor(180, 180, 180));
    return image;
}

// Sends a press, ten moves and a release to the page view. From (50, 100) to (300, 100) the moves
// are 25 apart and the last lands on the end point, so the release adds no distance. As in real Qt
// events, a move names no changed button but lists the held one, and a release no longer lists it.
// Points are page pixels, since the view is as large as the page.
void stroke(THandwritingForm& form, QPointF from, QPointF to,
            Qt::MouseButton button = Qt::LeftButton) {
    QWidget* view = form.ImageEnView1;
    sendMouse(view, QEvent::MouseButtonPress, from, button, button);
    const int steps = 10;
    for (int i = 1; i <= steps; ++i) {
        sendMouse(view, QEvent::MouseMove, from + (to - from) * i / steps, Qt::NoButton, button);
    }
    sendMouse(view, QEvent::MouseButtonRelease, to, button, Qt::NoButton);
}

// The factory may answer with another kind of dialog when it refuses a note. The cast is tried
// before ownership is let go, so that dialog is still deleted and the caller gets null.
std::unique_ptr<THandwritingForm> asForm(std::unique_ptr<QDialog> dialog) {
    auto* form = qobject_cast<THandwritingForm*>(dialog.get());
    if (!form) {
        return nullptr;
    }
    dialog.release();
    return std::unique_ptr<THandwritingForm>(form);
}

// The window as the dispatcher opens it for "note.jpg", shown.
std::unique_ptr<THandwritingForm> openNote(const DropFolder& drop, const wk::Services& services) {
    // The request has to be written before the window shows, because showing takes it out of the
    // folder. Each call writes a new one, so a test may open several windows in turn.
    drop.writeRequest(QStringLiteral("tabletme.msg"), {kNote});
    auto form = asForm(makeHandwritingForm(services, kNotePath, kNotePath));
    if (form) {
        form->show();
    }
    return form;
}

// Looks at red alone: white gives 255 and passes, while the grey band (180) and a navy stroke (0)
// do not.
bool paperAt(const QImage& image, int x, int y) {
    return qRed(image.pixel(x, y)) > 240;
}

// A pen mark that went through JPEG: clearly darker than the paper and bluish.
bool inkAt(const QImage& image, int x, int y) {
    // Navy has a grey value of 20 and blue 128 over red 0, so it passes. The band fails with 180,
    // and a neutral dark grey fails because its blue does not exceed its red. Both limits are
    // loose since JPEG shifts the colours a little.
    const QRgb p = image.pixel(x, y);
    return qGray(p) < 160 && qBlue(p) > qRed(p);
}

}  // namespace

// QTest runs each private slot as a test. A slot ending in _data fills the rows for the test of
// the same name, while initTestCase() runs once at the start and init() before each test and each
// of its rows.
class TestHandwriting : public QObject {
    Q_OBJECT
    // Settings of this test program's own: the test programs run side by side.
    QTemporaryDir settingsDir_;

private slots:
    // Both redirections have to come before any settings are opened: QSettings::setPath() has no
    // effect on objects that already exist, and a window opened earlier could read or change the
    // settings of the user running the tests.
    void initTestCase() {
        QStandardPaths::setTestModeEnabled(true);
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir_.path());
        wk::ActivityLog::instance().setEnabled(true);
    }

    // A shown window remembers its pen colour for the next one. Removing the group with all its
    // keys makes each test start from the default navy, whichever test ran before it.
    void init() {
        auto settings = wk::os::openSettings();
        settings->remove(QStringLiteral("HandwrittenNotes"));
    }

    void showLoadsTheNoteAndTakesTheRequest() {
        DropFolder drop;
        TestServices services;
        PromptScript& prompts = services.prompts();
        writeJpeg(drop, kNote, notePage());
        auto form = openNote(drop, services);
        QVERIFY(form);
        QCOMPARE(form->SaveImageName, drop.path(kNote));
        QCOMPARE(form->page().size(), QSize(400, 300));
        // Showing the window takes the request, not making it: the file was written by openNote()
        // and is gone once show() has returned.
        QVERIFY(!drop.exists(QStringLiteral("tabletme.msg")));
        // Showing already takes one snapshot, of the page as loaded. The counts in the other tests
        // build on this: 1 after opening, 2 after one stroke.
        QCOMPARE(form->history().undoCount(), 1);
        QVERIFY(prompts.prompts().isEmpty());
        QCOMPARE(form->windowTitle(), QStringLiteral("Handwritten Notes"));
        QVERIFY(form->windowFlags() & Qt::WindowStaysOnTopHint);
        QVERIFY(!(form->windowFlags() & Qt::WindowMinimizeButtonHint));
        QVERIFY(form->windowFlags() & Qt::WindowMaximizeButtonHint);
        QVERIFY(form->SpeedButton1->isChecked());
        QVERIFY(form->SpeedButton10->isChecked());
        QCOMPARE(form->penColour(), kNavy);
        QVERIFY(form->Timer1->isActive());
        // Timer1 is already running when show() returns, but Timer2 may start later from the event
        // loop, so this waits for it while events are handled.
        QTRY_VERIFY(form->Timer2->isActive());
        QVERIFY(form->windowState() & Qt::WindowMaximized);
        QCOMPARE(form->Timer2->interval(), 10000);
    }

    void okWritesThePageBackAsJpegQuality90() {
        DropFolder drop;
        TestServices services;
        writeJpeg(drop, kNote, notePage(), 300, 300);
        auto form = openNote(drop, services);
        // The stroke runs along y = 100, so in the saved file (150, 100) has to be ink and (150,
        // 150) untouched paper.
        stroke(*form, QPointF(50, 100), QPointF(300, 100));
        form->BitBtn1->click();
        QCOMPARE(form->result(), int(QDialog::Accepted));
        QVERIFY(!form->isVisible());
        const QImage saved = readPage(drop, kNote);
        QVERIFY(inkAt(saved, 150, 100));
        QVERIFY(paperAt(saved, 150, 150));
        // A JPEG's quantisation table follows from its quality. The note was written with quality
        // 95, so finding the table for 90 also proves that the file was really written anew.
        QCOMPARE(wk::test::lumaTable(drop.readBytes(kNote)), wk::test::expectedLumaTable(90));
        // The resolution the note came with has to survive the round trip from file to page and
        // back, and no temporary file may stay behind in the folder.
        QCOMPARE(wk::imaging::loadJpeg(drop.path(kNote)).dpiX, 300);
        QCOMPARE(drop.readBytes(QStringLiteral("tabletme.ok")), QByteArray("done\r\n"));
        QCOMPARE(QDir(drop.root()).entryList({QStringLiteral("*.tmp")}, QDir::Files).size(), 0);
    }

    // A phone's portrait photo, stored sideways with Exif Orientation 6 or 8: shown
    // upright, and saved upright without the tag, so that every reader sees it upright.
    void portraitPhonePhotoShowsAndSavesUpright_data() {
        QTest::addColumn<int>("orientation");
        QTest::newRow("stored turned left (6)") << 6;
        QTest::newRow("stored turned right (8)") << 8;
    }
    void portraitPhonePhotoShowsAndSavesUpright() {
        QFETCH(int, orientation);
        DropFolder drop;
        TestServices services;
        // Upright, the photo is 300 wide and 400 high with a navy block at its top left.
        QImage upright = notePage(300, 400);
        // The painter is a temporary and ends with this statement, so the block is in the image
        // before it is turned.
        QPainter(&upright).fillRect(0, 0, 40, 40, kNavy);
        // Positive angles turn clockwise here. For 6 the photo is stored turned 90 degrees to the
        // left, 400 by 300 with the block at the bottom left; for 8 it is turned to the right,
        // with the block at the top right.
        const QImage stored = upright.transformed(QTransform().rotate(orientation == 6 ? -90 : 90));
        drop.writeBytes(kNote, wk::test::withExifOrientation(wk::imaging::encodeJpeg(stored, 95),
                                                             orientation, false));
        auto form = openNote(drop, services);
        QCOMPARE(form->page().size(), QSize(300, 400));
        // The size alone would also fit a photo standing on its head. The block at (20, 20)
        // together with paper at (280, 20) holds only when the picture is upright and not
        // mirrored.
        QVERIFY(inkAt(form->page().image(), 20, 20));
        QVERIFY(paperAt(form->page().image(), 280, 20));
        form->BitBtn1->click();
        QVERIFY(!form->isVisible());
        // Read back as stored, with no turning by any tag.
        QImageReader reader(drop.path(kNote));
        reader.setAutoTransform(false);
        const QImage saved = reader.read();
        QCOMPARE(saved.size(), QSize(300, 400));
        QVERIFY(inkAt(saved, 20, 20));
        QVERIFY(paperAt(saved, 280, 20));
    }

    // Closing by the window's close box differs from both buttons: the stroke is dropped without a
    // question and the note's file keeps its very bytes, yet the request is still answered, so the
    // program that sent it is not left waiting.
    void closeBoxAnswersButKeepsTheNoteImage() {
        DropFolder drop;
        TestServices services;
        PromptScript& prompts = services.prompts();
        writeJpeg(drop, kNote, notePage());
        const QByteArray before = drop.readBytes(kNote);
        auto form = openNote(drop, services);
        stroke(*form, QPointF(50, 100), QPointF(300, 100));
        form->close();
        QVERIFY(!form->isVisible());
        QCOMPARE(drop.readBytes(kNote), before);
        QCOMPARE(drop.readBytes(QStringLiteral("tabletme.ok")), QByteArray("done\r\n"));
        QVERIFY(prompts.prompts().isEmpty());
        QVERIFY(!form->Timer2->isActive());
    }

    // Button and Esc have to lead to the same question, so each is paired with both answers.
    void cancelAsksFirst_data() {
        QTest::addColumn<bool>("byEscape");
        QTest::addColumn<bool>("yes");
        QTest::newRow("button, yes") << false << true;
        QTest::newRow("button, no") << false << false;
        QTest::newRow("Esc, yes") << true << true;
        QTest::newRow("Esc, no") << true << false;
    }

    void cancelAsksFirst() {
        QFETCH(bool, byEscape);
        QFETCH(bool, yes);
        DropFolder drop;
        TestServices services;
        PromptScript& prompts = services.prompts();
        // The answer has to be queued before the press, because the question is asked and answered
        // inside the click or key event itself.
        prompts.queue(yes ? Answer::Yes : Answer::No);
        writeJpeg(drop, kNote, notePage());
        auto form = openNote(drop, services);
        // Waits until Timer2 has started. Otherwise the later check that it is stopped could pass
        // simply because it had never run.
        QTRY_VERIFY(form->Timer2->isActive());
        if (byEscape) {
            QTest::keyClick(form.get(), Qt::Key_Escape);
        } else {
            form->BitBtn2->click();
        }
        QCOMPARE(prompts.prompts().size(), 1);
        QCOMPARE(prompts.prompts()[0].text, QStringLiteral("Are you sure want to cancel ?"));
        QCOMPARE(prompts.prompts()[0].buttons, wk::ui::Buttons::YesNo);
        // The window gives up staying on top and Timer2 stops whichever answer is given, so these
        // two checks stand before the branch.
        QVERIFY(!(form->windowFlags() & Qt::WindowStaysOnTopHint));
        QVERIFY(!form->Timer2->isActive());
        if (yes) {
            // Yes removes the note image itself and answers the request. No leaves the window
            // open, the image in place and the request unanswered.
            QVERIFY(!form->isVisible());
            QVERIFY(!drop.exists(kNote));
            QCOMPARE(drop.readBytes(QStringLiteral("tabletme.ok")), QByteArray("done\r\n"));
        } else {
            QVERIFY(form->isVisible());
            QVERIFY(drop.exists(kNote));
            QVERIFY(!drop.exists(QStringLiteral("tabletme.ok")));
            // Timer2 first starts some time after showing, so events run for 50 ms here to catch a
            // late restart after the question.
            QTest::qWait(50);
            QVERIFY(!form->Timer2->isActive());
        }
    }

    // Leaving the stay-on-top state recreates nothing that would end the modal run.
    void answeringNoKeepsTheModalWindowRunning() {
        DropFolder drop;
        TestServices services;
        PromptScript& prompts = services.prompts();
        prompts.queue(Answer::No);
        writeJpeg(drop, kNote, notePage());
        drop.writeRequest(QStringLiteral("tabletme.msg"), {kNote});
        auto form = asForm(makeHandwritingForm(services, kNotePath, kNotePath));
        bool stillModal = false;
        QTimer::singleShot(700, form.get(), [&] {
            form->BitBtn2->click();
            QTimer::singleShot(100, form.get(), [&] {
                stillModal = QApplication::activeModalWidget() == form.get() && form->isVisible();
                form->BitBtn1->click();
            });
        });
        QCOMPARE(form->exec(), int(QDialog::Accepted));
        QVERIFY(stillModal);
        QCOMPARE(prompts.prompts().size(), 1);
    }

    // Qt keeps every icon picture it draws in its pixmap cache under the picture's own key:
    // a window that made its icons anew would leave new entries at every showing, and a
    // day's notes would grow the program. Every window shows the same icons.
    void windowsShareTheirIcons() {
        TestServices services;
        THandwritingForm first(services);
        THandwritingForm second(services);
        QCOMPARE(second.ColorComboBox1->count(), first.ColorComboBox1->count());
        QVERIFY(first.ColorComboBox1->count() >= 16);
        for (int i = 0; i < first.ColorComboBox1->count(); ++i) {
            QCOMPARE(second.ColorComboBox1->itemIcon(i).cacheKey(),
                     first.ColorComboBox1->itemIcon(i).cacheKey());
        }
        QCOMPARE(second.btn_undo->icon().cacheKey(), first.btn_undo->icon().cacheKey());
        QCOMPARE(second.btn_redo->icon().cacheKey(), first.btn_redo->icon().cacheKey());
        // Empty icons have equal keys as well, so the comparisons above could pass with no
        // pictures at all. Undo and Redo having different keys rules out that both are empty.
        QVERIFY(first.btn_undo->icon().cacheKey() != first.btn_redo->icon().cacheKey());
        // A colour from outside the box gets its swatch once too.
        const QColor teal(1, 99, 99);
        // Each window is asked for the icon at its own current entry, because choosing a colour
        // from outside the box also selects the entry that shows it.
        first.setPenColour(teal);
        second.setPenColour(teal);
        QCOMPARE(second.ColorComboBox1->itemIcon(second.ColorComboBox1->currentIndex()).cacheKey(),
                 first.ColorComboBox1->itemIcon(first.ColorComboBox1->currentIndex()).cacheKey());
        QCOMPARE(second.penColour(), teal);
    }

    void withoutANoteImageTheBlankPageIsSavedAtShow() {
        DropFolder drop;
        TestServices services;
        PromptScript& prompts = services.prompts();
        // A fax-like blank page: twice as fine across as down.
        writeJpeg(drop, QStringLiteral("BlankPaper.JPG"), notePage(200, 100), 200, 100);
        // Made directly and not by openNote(), so that only the save name is set and the window
        // has nothing to load but the blank paper.
        THandwritingForm form(services);
        form.SaveImageName = drop.path(kNote);
        form.show();
        QVERIFY(prompts.prompts().isEmpty());
        QCOMPARE(form.page().size(), QSize(200, 200));
        // Read before any button is pressed: the note file is written by showing alone, and
        // closing afterwards leaves it there.
        QCOMPARE(readPage(drop, kNote).size(), QSize(200, 200));
        form.close();
        QVERIFY(drop.exists(kNote));
    }

    // A missing file and an empty one have the same bytes, so the second column tells them apart.
    // The last row is a valid JPEG of only 320,000 pixels, which makes its width the ground for
    // refusing it.
    void badNoteImageOpensAnEmptyPageAndIsNeverOverwritten_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("present");
        QTest::newRow("missing") << QByteArray() << false;
        QTest::newRow("0 bytes") << QByteArray() << true;
        QTest::newRow("not a JPEG") << QByteArray("GIF89a not really") << true;
        QTest::newRow("20000 pixels wide")
            << wk::imaging::encodeJpeg(wk::test::whitePage(20000, 16), 90) << true;
    }

    void badNoteImageOpensAnEmptyPageAndIsNeverOverwritten() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, present);
        DropFolder drop;
        TestServices services;
        PromptScript& prompts = services.prompts();
        writeJpeg(drop, QStringLiteral("blankpaper.jpg"), notePage());
        if (present) {
            drop.writeBytes(kNote, bytes);
        }
        // A refused note image is no crash: nothing goes to the crash log.
        wk::os::installCrashLog(drop.path(QStringLiteral("Watchkeep.Log")));
        auto form = openNote(drop, services);
        QVERIFY2(!drop.exists(QStringLiteral("Watchkeep.Log")),
                 drop.readBytes(QStringLiteral("Watchkeep.Log")).constData());
        QCOMPARE(prompts.prompts().size(), 1);
        QCOMPARE(prompts.prompts()[0].kind, wk::ui::PromptKind::Warning);
        // What was being opened, why it failed, and what the user can do.
        const QString said = prompts.prompts()[0].text;
        QVERIFY2(
            said.startsWith(QStringLiteral("The handwritten note could not be opened (note.jpg: ")),
            qPrintable(said));
        QVERIFY(said.contains(QStringLiteral("Press Cancel to close this window")));
        // Blank paper is in the folder, yet the page stays empty: a note that cannot be read is
        // not replaced by a clean sheet. That is what keeps OK from writing over it.
        QVERIFY(form->page().isNull());
        QCOMPARE(form->history().undoCount(), 0);
        QVERIFY(!form->Timer1->isActive());
        // A press on the empty page paints nothing and breaks nothing.
        stroke(*form, QPointF(5, 5), QPointF(9, 9));
        // OK on an empty page closes the window and answers the request but writes nothing: a
        // missing note stays missing and a present one keeps its bytes.
        form->BitBtn1->click();
        QVERIFY(!form->isVisible());
        QCOMPARE(drop.exists(kNote), present);
        QCOMPARE(drop.readBytes(kNote), bytes);
        QCOMPARE(drop.readBytes(QStringLiteral("tabletme.ok")), QByteArray("done\r\n"));
        const QStringList log = drop.logMessages();
        // Only the start of the line is compared, because the reason after the file name differs
        // from row to row.
        QVERIFY(std::any_of(log.begin(), log.end(), [](const QString& l) {
            return l.startsWith(QStringLiteral("TABLET - ERROR - FormShow : note.jpg: "));
        }));
        QVERIFY(log.contains(QStringLiteral("TABLET - no page to save, ") + drop.path(kNote) +
                             QStringLiteral(" left as it was")));
    }

    // Two uses of the blank paper with no such file. A window without a note to load stays empty
    // and saves nothing; a window with a drawing keeps it when the user asks for blank paper. The
    // inner block ends the first window before the second opens.
    void missingBlankPaper() {
        DropFolder drop;
        TestServices services;
        PromptScript& prompts = services.prompts();
        {
            THandwritingForm form(services);
            form.SaveImageName = drop.path(kNote);
            form.show();
            QCOMPARE(prompts.prompts().size(), 1);
            QVERIFY(prompts.prompts()[0].text.contains(QStringLiteral("blankpaper.jpg")));
            QVERIFY(form.page().isNull());
            QVERIFY(!drop.exists(kNote));
        }
        writeJpeg(drop, kNote, notePage());
        auto form = openNote(drop, services);
        stroke(*form, QPointF(50, 100), QPointF(300, 100));
        // A deep copy that shares no pixels with the page, so later changes to the page cannot
        // reach it.
        const QImage drawn = form->page().image().copy();
        // Emits the signal a user's choice would send. Setting the current index from code would
        // not emit it.
        form->ComboBox1->activated(0);
        // One script collects the prompts of both windows, so the second window's warning makes
        // the total 2.
        QCOMPARE(prompts.prompts().size(), 2);
        QCOMPARE(form->page().image(), drawn);
    }

    // Opening and the stroke give 2 snapshots, and putting in blank paper adds none. The newest
    // snapshot is therefore still the one from the stroke's end, and a single Undo brings back the
    // drawing.
    void blankPaperReplacesTheDrawingWithoutASnapshot() {
        DropFolder drop;
        TestServices services;
        writeJpeg(drop, kNote, notePage());
        QImage blank = wk::test::whitePage(300, 200);
        writeJpeg(drop, QStringLiteral("blankpaper.jpg"), blank);
        auto form = openNote(drop, services);
        stroke(*form, QPointF(50, 100), QPointF(300, 100));
        const QImage drawn = form->page().image().copy();
        QCOMPARE(form->history().undoCount(), 2);
        form->ComboBox1->activated(0);
        QCOMPARE(form->page().size(), QSize(300, 200));
        // The view follows the page to its new size, which keeps pointer positions and page pixels
        // the same.
        QCOMPARE(form->ImageEnView1->size(), QSize(300, 200));
        QCOMPARE(form->history().undoCount(), 2);
        form->btn_undo->click();
        QCOMPARE(form->page().image(), drawn);
    }

    // Ctrl+Z and Ctrl+Y do what Undo and Redo do, and their tips say so.
    void undoAndRedoKeys() {
        DropFolder drop;
        TestServices services;
        writeJpeg(drop, kNote, notePage());
        auto form = openNote(drop, services);
        // Shortcuts go to the active window only, so without this and the wait for it the key
        // sequences below could go nowhere.
        QApplication::setActiveWindow(form.get());
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        stroke(*form, QPointF(50, 100), QPointF(300, 100));
        QCOMPARE(form->history().undoCount(), 2);
        QTest::keySequence(form.get(), QKeySequence(Qt::CTRL | Qt::Key_Z));
        // The stroke left 2 snapshots: Ctrl+Z uses one and puts the page on the redo list, giving
        // 1 and 1, and Ctrl+Y empties the redo list again.
        QTRY_COMPARE(form->history().redoCount(), 1);
        QCOMPARE(form->history().undoCount(), 1);
        QTest::keySequence(form.get(), QKeySequence(Qt::CTRL | Qt::Key_Y));
        QTRY_COMPARE(form->history().redoCount(), 0);
        QVERIFY(form->btn_undo->toolTip().contains(QStringLiteral("Ctrl+Z")));
        QVERIFY(form->btn_redo->toolTip().contains(QStringLiteral("Ctrl+Y")));
        form->close();
    }

    // Each Undo puts the present page on the redo list and then takes the newest undo snapshot, if
    // there is one; Redo mirrors it. Undo starts as loaded, drawn. Three Undos leave redo as
    // drawn, drawn, loaded, newest last, and the page as loaded. Three Redos then show loaded,
    // drawn and drawn. Because the stroke's end was itself a snapshot, the first Undo changes
    // nothing to be seen.
    void undoAndRedoFollowTheSnapshots() {
        DropFolder drop;
        TestServices services;
        writeJpeg(drop, kNote, notePage());
        auto form = openNote(drop, services);
        const QImage loaded = form->page().image().copy();
        stroke(*form, QPointF(50, 100), QPointF(300, 100));
        const QImage drawn = form->page().image().copy();

        // The first Undo restores the snapshot taken at the stroke's end.
        form->btn_undo->click();
        QCOMPARE(form->page().image(), drawn);
        QCOMPARE(form->history().redoCount(), 1);
        // The second brings back the page as it was before the stroke.
        form->btn_undo->click();
        QCOMPARE(form->page().image(), loaded);
        QCOMPARE(form->history().undoCount(), 0);
        // With an empty undo list, Undo only adds the page to the redo list.
        form->btn_undo->click();
        QCOMPARE(form->page().image(), loaded);
        QCOMPARE(form->history().redoCount(), 3);
        // Redo walks back: the loaded page (the last Undo's), then the stroke twice.
        form->btn_redo->click();
        QCOMPARE(form->page().image(), loaded);
        form->btn_redo->click();
        QCOMPARE(form->page().image(), drawn);
        form->btn_redo->click();
        QCOMPARE(form->page().image(), drawn);
        QCOMPARE(form->history().redoCount(), 0);
        // Redo on an empty list only adds the page to the undo list.
        const int undos = form->history().undoCount();
        form->btn_redo->click();
        QCOMPARE(form->page().image(), drawn);
        QCOMPARE(form->history().undoCount(), undos + 1);
    }

    void afterElevenStrokesTheShowSnapshotIsGone() {
        DropFolder drop;
        TestServices services;
        writeJpeg(drop, kNote, notePage());
        auto form = openNote(drop, services);
        const QImage loaded = form->page().image().copy();
        // The strokes lie 20 apart, at y = 10 to 210. With the snapshot from opening they make 12,
        // and the list keeps 10, so the opening one and the one after the first stroke drop out.
        for (int n = 0; n < 11; ++n) {
            stroke(*form, QPointF(20, 10 + 20 * n), QPointF(200, 10 + 20 * n));
        }
        QCOMPARE(form->history().undoCount(), 10);
        // Ten clicks use up the list and the last two find it empty, which leaves the page as it
        // is. The page ends at the oldest snapshot kept, the one after the second stroke, which
        // also shows the first at y = 10.
        for (int n = 0; n < 12; ++n) {
            form->btn_undo->click();
        }
        QVERIFY(form->page().image() != loaded);
        // The oldest snapshot left holds the first stroke.
        QVERIFY(near(form->page().image().pixel(100, 10), kNavy, 60));
    }

    void rightButtonStrokeGoesOnUntilAnotherButtonEndsIt() {
        DropFolder drop;
        TestServices services;
        writeJpeg(drop, kNote, notePage());
        auto form = openNote(drop, services);
        QWidget* view = form->ImageEnView1;
        sendMouse(view, QEvent::MouseButtonPress, QPointF(20, 50), Qt::RightButton,
                  Qt::RightButton);
        // Letting go of the right button does not end a stroke it began, so no snapshot is added:
        // the count stays at the 1 from opening.
        sendMouse(view, QEvent::MouseButtonRelease, QPointF(20, 50), Qt::RightButton, Qt::NoButton);
        QVERIFY(!form->PaintFinished());
        QCOMPARE(form->history().undoCount(), 1);
        // No button held: the stroke still follows the pointer.
        sendMouse(view, QEvent::MouseMove, QPointF(200, 50), Qt::NoButton, Qt::NoButton);
        QVERIFY(near(form->page().image().pixel(100, 50), kNavy, 60));
        // A left press is ignored after waiting; its release ends the stroke.
        QElapsedTimer waited;
        waited.start();
        sendMouse(view, QEvent::MouseButtonPress, QPointF(200, 150), Qt::LeftButton,
                  Qt::LeftButton);
        QVERIFY(waited.elapsed() >= 140);
        sendMouse(view, QEvent::MouseButtonRelease, QPointF(200, 150), Qt::LeftButton,
                  Qt::NoButton);
        QVERIFY(form->PaintFinished());
        // The snapshot belongs to the end of the stroke, so it comes with the left release and not
        // with the earlier right one.
        QCOMPARE(form->history().undoCount(), 2);
        sendMouse(view, QEvent::MouseMove, QPointF(20, 200), Qt::NoButton, Qt::NoButton);
        // The last move runs from (200, 150) to (20, 200) and passes close to (100, 175); paper
        // there shows that the stroke is over. The point (200, 100) lies between the stroke's last
        // position and the left press, so paper there shows that the press drew no line to itself.
        QVERIFY(paperAt(form->page().image(), 100, 175));
        QVERIFY(paperAt(form->page().image(), 200, 100));
    }

    // Each window knows whether a stroke of its own is being painted: a stroke left going on
    // in one window does not turn away the presses of another.
    void aStrokeGoingOnInOneWindowDoesNotHoldUpAnother() {
        DropFolder drop;
        TestServices services;
        writeJpeg(drop, kNote, notePage());
        auto first = openNote(drop, services);
        // The right button's release does not end its stroke, which makes this the simple way to
        // leave the first window in the middle of one.
        sendMouse(first->ImageEnView1, QEvent::MouseButtonPress, QPointF(20, 50), Qt::RightButton,
                  Qt::RightButton);
        sendMouse(first->ImageEnView1, QEvent::MouseButtonRelease, QPointF(20, 50), Qt::RightButton,
                  Qt::NoButton);
        QVERIFY(!first->PaintFinished());
        auto second = openNote(drop, services);
        QVERIFY(second->PaintFinished());
        stroke(*second, QPointF(50, 120), QPointF(300, 120));
        QVERIFY(near(second->page().image().pixel(150, 120), kNavy, 60));
        QVERIFY(second->PaintFinished());
        // The engine moved to the second window's page, which ended the first one's stroke.
        QVERIFY(first->PaintFinished());
        // The second window's stroke passed this same point on its own page. Paper here shows that
        // nothing of it went to the first.
        QVERIFY(paperAt(first->page().image(), 150, 120));
    }

    void penSizeAndColourAreThoseChosen() {
        DropFolder drop;
        TestServices services;
        writeJpeg(drop, kNote, notePage());
        auto form = openNote(drop, services);
        form->SpeedButton12->click();
        form->setPenColour(QColor(255, 0, 0));
        stroke(*form, QPointF(50, 100), QPointF(300, 100));
        // Counts the rows of column 150 that are clearly red, which is the thickness of a level
        // stroke. A pen of 6 should give 6, with one either way for its soft edges.
        int rows = 0;
        for (int y = 80; y < 120; ++y) {
            rows += near(form->page().image().pixel(150, y), Qt::red, 60) ? 1 : 0;
        }
        QVERIFY2(rows >= 5 && rows <= 7, qPrintable(QString::number(rows)));
        QCOMPARE(wk::capture::NotePaintEngine::instance()->penSize(), 6);
        QCOMPARE(wk::capture::NotePaintEngine::instance()->spacing(), 1);
        QCOMPARE(wk::capture::NotePaintEngine::instance()->hardness(), 90);
        // The first window is closed and destroyed before the next is made, so the next one can
        // have the colour only from the stored settings.
        form->close();
        form.reset();
        // The colour is remembered for the next window.
        writeJpeg(drop, kNote, notePage());
        // A window made but never shown leaves the stored colour alone.
        asForm(makeHandwritingForm(services, kNotePath, kNotePath)).reset();
        auto next = openNote(drop, services);
        QCOMPARE(next->penColour(), QColor(255, 0, 0));
    }

    // Sends pen events alone, with no mouse events beside them. The sampled point (190, 60) lies
    // between the two moves at 140 and 240, so the gap between pen positions has to be filled in,
    // and the whole gesture has to add exactly one snapshot.
    void tabletPenDraws() {
        DropFolder drop;
        TestServices services;
        writeJpeg(drop, kNote, notePage());
        auto form = openNote(drop, services);
        QWidget* view = form->ImageEnView1;
        wk::test::sendTablet(view, QEvent::TabletPress, QPointF(40, 60), Qt::LeftButton,
                             Qt::LeftButton);
        wk::test::sendTablet(view, QEvent::TabletMove, QPointF(140, 60), Qt::NoButton,
                             Qt::LeftButton);
        wk::test::sendTablet(view, QEvent::TabletMove, QPointF(240, 60), Qt::NoButton,
                             Qt::LeftButton);
        wk::test::sendTablet(view, QEvent::TabletRelease, QPointF(240, 60), Qt::LeftButton,
                             Qt::NoButton);
        QVERIFY(near(form->page().image().pixel(190, 60), kNavy, 60));
        QCOMPARE(form->history().undoCount(), 2);
        QVERIFY(form->PaintFinished());
    }

    void viewOnlyPaintsNothing() {
        DropFolder drop;
        TestServices services;
        writeJpeg(drop, kNote, notePage());
        drop.writeRequest(QStringLiteral("tabletme.msg"), {kNote});
        // Made by hand because openNote() shows the window at once, and ViewOnly is set here
        // before showing.
        auto form = asForm(makeHandwritingForm(services, kNotePath, kNotePath));
        form->ViewOnly = true;
        form->show();
        const QImage loaded = form->page().image().copy();
        stroke(*form, QPointF(50, 100), QPointF(300, 100));
        QCOMPARE(form->page().image(), loaded);
        QVERIFY(!form->Button1->isEnabled());
        QVERIFY(!form->ComboBox1->isEnabled());
        // Undo still works in a window for viewing only: the click puts the page on the redo list.
        form->btn_undo->click();
        QCOMPARE(form->history().redoCount(), 1);
    }

    void copyAndPaste() {
        DropFolder drop;
        TestServices services;
        PromptScript& prompts = services.prompts();
        writeJpeg(drop, kNote, notePage(), 300, 300);
        writeJpeg(drop, QStringLiteral("blankpaper.jpg"), wk::test::whitePage(100, 100));
        auto form = openNote(drop, services);
        stroke(*form, QPointF(50, 100), QPointF(300, 100));
        const QImage drawn = form->page().image().copy();
        // Copy also becomes the chosen tool, so the button checked since opening is no longer
        // checked.
        form->SpeedButton9->click();
        QVERIFY(form->SpeedButton9->isChecked());
        QVERIFY(!form->SpeedButton1->isChecked());
        const QMimeData* mime = QApplication::clipboard()->mimeData();
        // The page goes out twice: as a plain picture for other programs, and in a format of the
        // program's own that carries the exact pixels and the resolution.
        QVERIFY(mime->hasImage());
        QVERIFY(mime->hasFormat(QStringLiteral("application/x-watchkeep-note-page")));

        // Our own format comes back exactly.
        form->ComboBox1->activated(0);
        form->Button1->click();
        QCOMPARE(form->page().image(), drawn);
        QCOMPARE(form->page().dpiX(), 300);
        // Index 0 is the newest entry: the paste has taken a snapshot after those of opening and
        // of the stroke.
        QCOMPARE(form->history().undoName(0), QStringLiteral("PasteFromClipboard"));

        // Another program's picture.
        QImage other = wk::test::whitePage(120, 90);
        other.fill(Qt::green);
        QApplication::clipboard()->setImage(other);
        form->Button1->click();
        QCOMPARE(form->page().size(), QSize(120, 90));
        // No JPEG lies between the clipboard and the page, so the colour can be compared exactly.
        QCOMPARE(form->page().image().pixel(60, 45), qRgb(0, 255, 0));

        // No picture: nothing happens.
        const int undos = form->history().undoCount();
        // Text on the clipboard is an ordinary case and no error: the page stays, no snapshot is
        // taken and no prompt appears.
        QApplication::clipboard()->setText(QStringLiteral("just text"));
        form->Button1->click();
        QCOMPARE(form->page().size(), QSize(120, 90));
        QCOMPARE(form->history().undoCount(), undos);
        QVERIFY(prompts.prompts().isEmpty());
    }

    void printsThePageWithItsHeading() {
        if (QStandardPaths::findExecutable(QStringLiteral("pdftoppm")).isEmpty()) {
            QSKIP("pdftoppm (poppler-utils) is needed to look at the printout");
        }
        DropFolder drop;
        TestServices services;
        PromptScript& prompts = services.prompts();
        // A page with a black block in its middle and white paper above it.
        QImage page = wk::test::whitePage(600, 848);
        QPainter(&page).fillRect(200, 324, 200, 200, Qt::black);
        writeJpeg(drop, kNote, page);
        const QString pdf = drop.path(QStringLiteral("print.pdf"));
        // Replaces the source of printers with one that writes an A4 PDF. It is set before the
        // window is made, since the window is given these services when it is made.
        services.services().printers = [pdf] {
            auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
            printer->setOutputFormat(QPrinter::PdfFormat);
            printer->setOutputFileName(pdf);
            printer->setPageSize(QPageSize(QPageSize::A4));
            return printer;
        };
        auto form = openNote(drop, services);
        form->PatientName = QStringLiteral("Ann Smith");
        form->PatientDob = QStringLiteral("01/02/1960");
        form->NoteDate = QDate(2026, 12, 17);
        form->SpeedButton2->click();
        QCOMPARE(prompts.prompts().size(), 1);
        QCOMPARE(prompts.prompts()[0].text, QStringLiteral("Printed."));
        QCOMPARE(prompts.prompts()[0].kind, wk::ui::PromptKind::Information);

        QProcess render;
        // Draws the first page as a PNG at 50 dots per inch. The output name has no ending because
        // pdftoppm adds ".png" itself.
        render.start(QStringLiteral("pdftoppm"),
                     {QStringLiteral("-r"), QStringLiteral("50"), QStringLiteral("-png"),
                      QStringLiteral("-singlefile"), pdf, drop.path(QStringLiteral("print"))});
        QVERIFY(render.waitForFinished(60000));
        QCOMPARE(render.exitCode(), 0);
        const QImage printed(drop.path(QStringLiteral("print.png")));
        QVERIFY(!printed.isNull());
        // A4 at 50 dpi; the page fills it (same proportions), the block in the middle.
        QVERIFY(std::abs(printed.width() - 413) <= 2);
        const QPoint middle(printed.width() / 2, printed.height() / 2);
        QVERIFY(qGray(printed.pixel(middle)) < 40);
        // A quarter of the way down is about row 212 of the page, above the block, and an eighth
        // across is column 75, left of it. Both are paper only if the page was neither enlarged
        // nor shifted.
        QVERIFY(qGray(printed.pixel(printed.width() / 2, printed.height() / 4)) > 220);
        QVERIFY(qGray(printed.pixel(printed.width() / 8, printed.height() / 2)) > 220);
        // The heading: dark marks near the top-left corner, where the page itself is white.
        int ink = 0;
        // The 15 top rows are 0.3 inch of paper. The page is white there, so the dark pixels in
        // the left half can come from the heading alone.
        for (int y = 0; y < 15; ++y) {
            for (int x = 0; x < printed.width() / 2; ++x) {
                ink += qGray(printed.pixel(x, y)) < 128 ? 1 : 0;
            }
        }
        QVERIFY2(ink > 20, qPrintable(QString::number(ink)));
        // The job's name is the heading.
        QProcess info;
        info.start(QStringLiteral("pdfinfo"), {pdf});
        QVERIFY(info.waitForFinished(60000));
        QVERIFY(QString::fromUtf8(info.readAllStandardOutput())
                    .contains(QStringLiteral(
                        "Handwritten Notes for Ann Smith dob:01/02/1960 dated 17/12/2026")));
    }

    void noPrinterIsReported() {
        DropFolder drop;
        TestServices services;
        PromptScript& prompts = services.prompts();
        writeJpeg(drop, kNote, notePage());
        // A source that gives a null printer is how the window learns that there is none. It has
        // to warn the user and log the same text.
        services.services().printers = [] { return std::unique_ptr<QPrinter>(); };
        auto form = openNote(drop, services);
        form->SpeedButton2->click();
        QCOMPARE(prompts.prompts().size(), 1);
        QCOMPARE(prompts.prompts()[0].kind, wk::ui::PromptKind::Warning);
        QCOMPARE(prompts.prompts()[0].text, QStringLiteral("There is no printer to print on."));
        QVERIFY(drop.logMessages().contains(QStringLiteral(
            "TABLET - ERROR - SpeedButton2Click : There is no printer to print on.")));
    }

    void wheelScrollsByTwentyFivePixels() {
        DropFolder drop;
        TestServices services;
        writeJpeg(drop, kNote, notePage(300, 3000));
        auto form = openNote(drop, services);
        // The page is 3000 high, and a window this small makes the scroll area need a scroll bar.
        // The range is set by the layout, hence the wait that follows.
        form->resize(500, 400);
        QScrollBar* bar = form->ScrollBox1->verticalScrollBar();
        QTRY_VERIFY(bar->maximum() > 100);
        bar->setValue(0);
        // The wheel has to scroll by the same step over the page, over the area around it and over
        // the window itself. An event handled twice on its way up through the parents would give
        // 50 instead of 25.
        for (QWidget* target : {static_cast<QWidget*>(form->ImageEnView1),
                                form->ScrollBox1->viewport(), static_cast<QWidget*>(form.get())}) {
            const int start = bar->value();
            QWheelEvent down(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, -120),
                             Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(target, &down);
            QCOMPARE(bar->value(), start + 25);
            QWheelEvent up(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, 120), Qt::NoButton,
                           Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(target, &up);
            // Up is checked through the following down: from 0 the bar goes to 25, back to 0 and
            // to 25 again. Each target starts where the one before ended, so the bar stands at 75
            // after the third.
            QApplication::sendEvent(target, &down);
            QCOMPARE(bar->value(), start + 25);
        }
        // Ctrl + wheel asks for a zoom; the answer is 100 percent and nothing moves.
        const int start = bar->value();
        QWheelEvent zoom(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, 120), Qt::NoButton,
                         Qt::ControlModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(form->ImageEnView1, &zoom);
        QCOMPARE(bar->value(), start);
        QCOMPARE(form->ImageEnView1->size(), QSize(300, 3000));
        double percent = 0;
        // Asks the zoom handler directly, because the unchanged view size alone does not show
        // which percentage it answers.
        form->ImageEnView1ZoomIn(true, &percent);
        QCOMPARE(percent, 100.0);
    }

    void failedSaveKeepsTheWindowOpen() {
        DropFolder drop;
        TestServices services;
        PromptScript& prompts = services.prompts();
        writeJpeg(drop, kNote, notePage());
        THandwritingForm form(services);
        form.LoadImageName = drop.path(kNote);
        // The folder "gone" does not exist, so writing there has to fail while loading still
        // works.
        form.SaveImageName = drop.path(QStringLiteral("gone/note.jpg"));
        form.show();
        stroke(form, QPointF(50, 100), QPointF(300, 100));
        form.BitBtn1->click();
        QCOMPARE(prompts.prompts().size(), 1);
        QCOMPARE(prompts.prompts()[0].kind, wk::ui::PromptKind::Warning);
        QVERIFY(form.isVisible());
        QVERIFY(form.BitBtn1->isEnabled());
        // No answer may be written while the page is unsaved, or the sender would take the note
        // for finished.
        QVERIFY(!drop.exists(QStringLiteral("tabletme.ok")));
        // Saving somewhere that works afterwards still goes.
        form.SaveImageName = drop.path(kNote);
        form.BitBtn1->click();
        QVERIFY(!form.isVisible());
        // The stroke drawn before the failed attempt is in the file, so the failure did not cost
        // the user the drawing.
        QVERIFY(inkAt(readPage(drop, kNote), 150, 100));
    }

    void refusedNamesAreAnsweredWithoutAWindow_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("parent") << QStringLiteral("..\\outside.jpg");
        // Every other refused name: tst_handwritingjob.
        QTest::newRow("empty") << QString();
    }

    void refusedNamesAreAnsweredWithoutAWindow() {
        QFETCH(QString, name);
        DropFolder drop;
        TestServices services;
        PromptScript& prompts = services.prompts();
        QVERIFY(QDir(drop.root()).mkdir(QStringLiteral("sub")));
        writeJpeg(drop, QStringLiteral("sub/note.jpg"), notePage());
        const QByteArray inside = drop.readBytes(QStringLiteral("sub/note.jpg"));
        drop.writeRequest(QStringLiteral("tabletme.msg"), {name});
        const QString path = QStringLiteral("c:\\corbeck\\") + name;
        std::unique_ptr<QDialog> window = makeHandwritingForm(services, path, path);
        QVERIFY(window);
        // A refused name gets a dialog and not null, so the caller can run it like any other
        // window, but it is not the one that writes notes.
        QVERIFY(!qobject_cast<THandwritingForm*>(window.get()));
        QElapsedTimer timer;
        timer.start();
        // No user and no timer acts here: the dialog has to end by itself, well within 5 seconds,
        // after taking the request and answering it.
        window->exec();
        QVERIFY(!window->isVisible());
        QVERIFY(timer.elapsed() < 5000);
        QVERIFY(!drop.exists(QStringLiteral("tabletme.msg")));
        QCOMPARE(drop.readBytes(QStringLiteral("tabletme.ok")), QByteArray("done\r\n"));
        QCOMPARE(drop.readBytes(QStringLiteral("sub/note.jpg")), inside);
        QVERIFY(drop.logMessages().contains(
            QStringLiteral("TABLET - ERROR - note image name refused : ") + name));
        QVERIFY(prompts.prompts().isEmpty());
    }

    // A request naming a file the site or Watchkeep keeps in the drop folder, or a link,
    // never gets a window whose Cancel would delete it or whose OK would overwrite it.
    void keptFilesAreNeverTheNoteImage_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("onDisc");  // what stands under that name
        QTest::newRow("a table") << QStringLiteral("specialist.DB") << QStringLiteral("file");
        QTest::newRow("the recording template") << QStringLiteral("EMPTY.WAV") << "file";
        QTest::newRow("the scan program") << QStringLiteral("VAZUVURID.EXE") << "file";
        QTest::newRow("a daily log") << QStringLiteral("Watchkeep_2026_12_17.log") << "file";
        QTest::newRow("the blank paper") << QStringLiteral("blankpaper.jpg") << "jpeg";
        QTest::newRow("a link out") << QStringLiteral("linked.jpg") << "link";
    }
    void keptFilesAreNeverTheNoteImage() {
        QFETCH(QString, name);
        QFETCH(QString, onDisc);
        DropFolder drop;
        TestServices services;
        QTemporaryDir outside;
        const QString outsidePage = outside.filePath(QStringLiteral("page.jpg"));
        QString kept = name;
        if (onDisc == "link") {
            // writeJpeg() writes into a drop folder only, so the page is made there and then moved
            // outside. The link left in the folder points to it.
            writeJpeg(drop, QStringLiteral("tmp.jpg"), notePage());
            QVERIFY(QFile::rename(drop.path(QStringLiteral("tmp.jpg")), outsidePage));
            QVERIFY(QFile::link(outsidePage, drop.path(name)));
        } else if (onDisc == "jpeg") {
            // A readable page, so the refusal can only come from the name and not from the
            // content.
            writeJpeg(drop, name, notePage());
        } else {
            drop.writeBytes(name, "the site's own file");
        }
        const QByteArray before = onDisc == "link" ? QByteArray() : drop.readBytes(name);
        drop.writeRequest(QStringLiteral("tabletme.msg"), {name});
        const QString path = QStringLiteral("c:\\corbeck\\") + name;
        std::unique_ptr<QDialog> window = makeHandwritingForm(services, path, path);
        QVERIFY(!qobject_cast<THandwritingForm*>(window.get()));
        window->exec();
        QVERIFY(!drop.exists(QStringLiteral("tabletme.msg")));
        QCOMPARE(drop.readBytes(QStringLiteral("tabletme.ok")), QByteArray("done\r\n"));
        // For a link two things have to survive: the link itself and the page it points to,
        // neither deleted nor replaced.
        if (onDisc == "link") {
            QVERIFY(QFileInfo(drop.path(name)).isSymLink());
            QVERIFY(QFile::exists(outsidePage));
        } else {
            QCOMPARE(drop.readBytes(name), before);
        }
        const QStringList log = drop.logMessages();
        QVERIFY(log.contains(QStringLiteral("TABLET - ERROR - note image name refused : ") + name));
        // Besides the refusal, a second line has to say what the name stands for. Only its
        // beginning is compared, as the kind of file differs between the rows.
        QVERIFY2(std::any_of(log.begin(), log.end(),
                             [&](const QString& line) {
                                 return line.startsWith(QStringLiteral("TABLET - ERROR - \"") +
                                                        name + QStringLiteral("\" is a"));
                             }),
                 qPrintable(log.join('\n')));
    }

    // Both names have to take the spelling found on disc. Where the file system tells capitals
    // apart, saving to "note.jpg" would otherwise put a second file beside the "NOTE.JPG" that was
    // loaded.
    void nameIsFoundWhateverItsCase() {
        DropFolder drop;
        TestServices services;
        writeJpeg(drop, QStringLiteral("NOTE.JPG"), notePage());
        auto form = asForm(makeHandwritingForm(services, kNotePath, kNotePath));
        QCOMPARE(form->LoadImageName, drop.path(QStringLiteral("NOTE.JPG")));
        QCOMPARE(form->SaveImageName, drop.path(QStringLiteral("NOTE.JPG")));
    }

    void servedByTheDispatcher() {
        DropFolder drop;
        TestServices services;
        writeJpeg(drop, kNote, notePage());
        drop.writeRequest(QStringLiteral("tabletme.msg"), {kNote});
        wk::RequestWindows windows;
        windows.handwriting = [services = services.services()](const QString& load,
                                                               const QString& save) {
            return makeHandwritingForm(services, load, save);
        };
        int minimised = 0;
        wk::RequestDispatcher dispatcher(services, windows, [&] { ++minimised; });
        bool drew = false;
        QTimer user;
        user.setInterval(20);
        // tick() does not return while the window runs modally, so a timer that fires inside the
        // window's own event loop plays the user.
        QObject::connect(&user, &QTimer::timeout, [&] {
            auto* form = qobject_cast<THandwritingForm*>(QApplication::activeModalWidget());
            // Waits until the handwriting window is the active modal one and has taken its opening
            // snapshot, which means that the page is loaded. The flag lets the user act only once,
            // though the timer goes on firing.
            if (!form || drew || form->history().undoCount() == 0) {
                return;
            }
            drew = true;
            stroke(*form, QPointF(50, 100), QPointF(300, 100));
            form->BitBtn1->click();
        });
        user.start();
        dispatcher.tick();
        user.stop();
        // Without this check a dispatcher that opened no window would be noticed only through the
        // later ones, with a less clear message.
        QVERIFY(drew);
        QCOMPARE(minimised, 1);
        QVERIFY(inkAt(readPage(drop, kNote), 150, 100));
        QVERIFY(!drop.exists(QStringLiteral("tabletme.msg")));
        QCOMPARE(drop.readBytes(QStringLiteral("tabletme.ok")), QByteArray("done\r\n"));
        // The order counts as well as the lines: the request is noticed, then read, and the
        // completion is logged after both.
        QVERIFY(wk::test::containsInOrder(
            drop.logMessages(), {QStringLiteral("TABLET - tabletme.msg detected"),
                                 QStringLiteral("TABLET - data read from tabletme.msg : note.jpg"),
                                 QStringLiteral("TABLE - Handwriting input complete - OK")}));
    }
};

// Makes the application object that widgets, clipboard and timers need and runs the slots in the
// order they are declared. The .moc include after it is needed because the test class is defined
// in this .cpp.
QTEST_MAIN(TestHandwriting)
#include "tst_handwriting.moc"
