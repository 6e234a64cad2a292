// The handwritten notes request without its window, on a temporary drop folder and an
// instant clock: the page names checked and refused requests answered, the request taken,
// the page read at show (the note image or the blank paper), written back by OK, deleted
// by a confirmed Cancel, the result file, the printout's heading and a missing printer,
// and the remembered pen colour.

#include "capture/handwritingjob.h"
#include "capture/notepage.h"
#include "capture/noteprint.h"
#include "core/log.h"
#include "platform/imaging/jpegfile.h"
#include "platform/os/settingsstore.h"
#include "platform/text/printable.h"
#include "tests/capture/notes/notestestsupport.h"
#include "tests/support/jpegmarkers.h"
#include "tests/support/testsupport.h"

#include <QDir>
#include <QPrinter>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using wk::capture::HandwritingJob;
using wk::capture::NotePage;
using wk::capture::NotePaths;
using wk::test::DropFolder;
using wk::test::TestServices;
using wk::test::writeJpeg;

namespace {

const QString kNote = QStringLiteral("note.jpg");
const QString kNotePath = QStringLiteral("c:\\corbeck\\note.jpg");
// Spelled out here rather than taken from the job, so a changed key, which would lose the colours
// already remembered, fails the test. init() clears the part before the slash, so the key has to
// stay in that group.
const QString kStoreKey = QStringLiteral("HandwrittenNotes/ColorComboBox1.ColorValue");

// The resolutions default to 0 for tests that look only at the pixels or at whether a file
// appears.
NotePage pageOf(const QImage& image, int dpiX = 0, int dpiY = 0) {
    NotePage page;
    page.setImage(image, dpiX, dpiY);
    return page;
}

// For log lines whose tail is a reason the test does not fix in advance.
bool anyLineStartsWith(const QStringList& lines, const QString& start) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const QString& line) { return line.startsWith(start); });
}

}  // namespace

// Tests that use files create the DropFolder before the services and the job. Locals are destroyed
// in reverse order, so the folder outlives whatever may still refer to it.
class TestHandwritingJob : public QObject {
    Q_OBJECT
    // Settings of this test program's own: the test programs run side by side.
    QTemporaryDir settingsDir_;

private slots:
    // Qt Test runs this once, before the first init(). The order matters: QSettings::setPath does
    // not affect QSettings objects that already exist, so it has to come before the first
    // openSettings().
    void initTestCase() {
        QStandardPaths::setTestModeEnabled(true);
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir_.path());
    }
    // Runs before each test and again before each data row. Removing the group takes its keys with
    // it, so a colour stored by one row cannot be found by the next; penColourIsRemembered starts
    // by expecting none.
    void init() {
        wk::ActivityLog::instance().setEnabled(true);
        wk::os::openSettings()->remove(QStringLiteral("HandwrittenNotes"));
    }
    // Runs after a failed test as well, so the process-wide log does not stay on.
    void cleanup() { wk::ActivityLog::instance().setEnabled(false); }

    // The first two columns are what the request gives, the last two the expected names inside the
    // drop folder. An empty expected name means that no path comes back.
    void acceptedNamesGiveLocalPaths_data() {
        QTest::addColumn<QString>("loadPath");
        QTest::addColumn<QString>("savePath");
        QTest::addColumn<QString>("onDisc");  // the file's name in the drop folder; empty: none
        QTest::addColumn<QString>("load");
        QTest::addColumn<QString>("save");
        QTest::newRow("both") << kNotePath << kNotePath << "" << kNote << kNote;
        // The request says note.jpg but the disc has NOTE.JPG, and the spelling on disc wins for
        // both paths. Where file names are case sensitive, this makes a later save replace the
        // existing note instead of adding a second file beside it.
        QTest::newRow("found whatever its case") << kNotePath << kNotePath << "NOTE.JPG"
                                                 << "NOTE.JPG"
                                                 << "NOTE.JPG";
        // The prefix is compared without regard to case, and the save path may be missing while
        // the load path is given.
        QTest::newRow("prefix in capitals") << "C:\\CORBECK\\note.jpg"
                                            << ""
                                            << "" << kNote << "";
        QTest::newRow("save only") << "" << kNotePath << ""
                                   << "" << kNote;
        // Two empty paths are still an accepted request. That differs from the prefix with no name
        // after it, which the refused names below include.
        QTest::newRow("neither") << ""
                                 << ""
                                 << ""
                                 << ""
                                 << "";
        // Dots and blanks inside a name are fine; what is refused is a name that is nothing but
        // "." or "..".
        QTest::newRow("blanks and dots in the name") << "c:\\corbeck\\a note.v2.jpg"
                                                     << ""
                                                     << ""
                                                     << "a note.v2.jpg"
                                                     << "";
    }

    void acceptedNamesGiveLocalPaths() {
        QFETCH(QString, loadPath);
        QFETCH(QString, savePath);
        QFETCH(QString, onDisc);
        QFETCH(QString, load);
        QFETCH(QString, save);
        DropFolder drop;
        TestServices services(TestServices::Time::Instant);
        if (!onDisc.isEmpty()) {
            drop.writeBytes(onDisc, "page");
        }
        // Put there so that the checks at the end can show that acceptance neither removes the
        // request nor answers it.
        drop.writeRequest(QStringLiteral("tabletme.msg"), {kNote});
        HandwritingJob job(services);
        const std::optional<NotePaths> paths = job.acceptPaths(loadPath, savePath);
        QVERIFY(paths);
        // An empty column is compared with an empty string and not passed to drop.path(), since it
        // stands for no path at all.
        QCOMPARE(paths->load, load.isEmpty() ? QString() : drop.path(load));
        QCOMPARE(paths->save, save.isEmpty() ? QString() : drop.path(save));
        // An accepted request is the window's to take and answer.
        QVERIFY(drop.exists(QStringLiteral("tabletme.msg")));
        QVERIFY(!drop.exists(QStringLiteral("tabletme.ok")));
        QVERIFY(drop.logMessages().isEmpty());
    }

    void refusedNamesAreAnsweredAtOnce_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("parent") << QStringLiteral("..\\outside.jpg");
        // The test creates this very file, so the row shows that a subfolder is refused even when
        // the note is there.
        QTest::newRow("folder") << QStringLiteral("sub\\note.jpg");
        QTest::newRow("slash") << QStringLiteral("../outside.jpg");
        QTest::newRow("drive") << QStringLiteral("d:note.jpg");
        QTest::newRow("absolute") << QStringLiteral("c:\\windows\\note.jpg");
        QTest::newRow("unix absolute") << QStringLiteral("/tmp/note.jpg");
        QTest::newRow("dot dot") << QStringLiteral("..");
        QTest::newRow("dot") << QStringLiteral(".");
        QTest::newRow("control character") << QStringLiteral("note\t.jpg");
        // The path is then the bare prefix c:\corbeck\, which names no file.
        QTest::newRow("empty") << QString();
    }

    void refusedNamesAreAnsweredAtOnce() {
        QFETCH(QString, name);
        DropFolder drop;
        TestServices services(TestServices::Time::Instant);
        // With a real file in sub, the "folder" row cannot pass merely because nothing was found,
        // and comparing its bytes afterwards shows that the refusal left it alone.
        QVERIFY(QDir(drop.root()).mkdir(QStringLiteral("sub")));
        writeJpeg(drop, QStringLiteral("sub/note.jpg"), wk::test::whitePage(40, 30));
        const QByteArray inside = drop.readBytes(QStringLiteral("sub/note.jpg"));
        drop.writeRequest(QStringLiteral("tabletme.msg"), {name});
        const QString path = QStringLiteral("c:\\corbeck\\") + name;
        HandwritingJob job(services);
        // A refusal finishes the request by itself: tabletme.msg goes, tabletme.ok is written and
        // the reason is logged. The caller has nothing left to take or answer.
        QVERIFY(!job.acceptPaths(path, path));
        QVERIFY(!drop.exists(QStringLiteral("tabletme.msg")));
        QCOMPARE(drop.readBytes(QStringLiteral("tabletme.ok")), QByteArray("done\r\n"));
        QCOMPARE(drop.readBytes(QStringLiteral("sub/note.jpg")), inside);
        // The name as the log writes outside text: one printable line.
        QVERIFY(drop.logMessages().contains(wk::text::printableForLog(
            QStringLiteral("TABLET - ERROR - note image name refused : ") + name)));
        // A refusal shows up only in the log and the files; the user is not asked or told
        // anything.
        QVERIFY(services.prompts().prompts().isEmpty());
    }

    void pathOutsideTheDropFolderIsRefused() {
        DropFolder drop;
        TestServices services(TestServices::Time::Instant);
        HandwritingJob job(services);
        QVERIFY(!job.acceptPaths(QStringLiteral("d:\\notes\\note.jpg"), QString()));
        // Without the expected prefix there is nothing to strip, so the log shows the whole path.
        // In the next case the prefix matches and only the remainder, ..\x.jpg, is logged.
        QVERIFY(drop.logMessages().contains(
            QStringLiteral("TABLET - ERROR - note image name refused : d:\\notes\\note.jpg")));
        // The load path is good here, but one bad path refuses the whole request.
        QVERIFY(!job.acceptPaths(kNotePath, QStringLiteral("c:\\corbeck\\..\\x.jpg")));
        QVERIFY(drop.logMessages().contains(
            QStringLiteral("TABLET - ERROR - note image name refused : ..\\x.jpg")));
    }

    void takeRequestDeletesItWithTwoPauses() {
        DropFolder drop;
        TestServices services(TestServices::Time::Instant);
        drop.writeRequest(QStringLiteral("tabletme.msg"), {kNote});
        HandwritingJob job(services);
        job.takeRequest();
        QVERIFY(!drop.exists(QStringLiteral("tabletme.msg")));
        // The instant clock adds up the pauses asked for without waiting. The total is cumulative,
        // so the second call takes it from 300 to 600.
        QCOMPARE(services.instantClock()->paused(), 300);
        // Nothing to take: the same pauses, nothing logged.
        job.takeRequest();
        QCOMPARE(services.instantClock()->paused(), 600);
        QVERIFY(drop.logMessages().isEmpty());
    }

    void openPageReadsTheNoteImage() {
        DropFolder drop;
        TestServices services(TestServices::Time::Instant);
        // The note and the blank paper differ in size and in both resolutions, so reading the
        // wrong one shows at once.
        writeJpeg(drop, kNote, wk::test::whitePage(400, 300), 300, 150);
        writeJpeg(drop, QStringLiteral("blankpaper.jpg"), wk::test::whitePage(200, 100), 200, 100);
        HandwritingJob job(services);
        const wk::imaging::LoadedPage page = job.openPage(drop.path(kNote));
        QCOMPARE(page.image.size(), QSize(400, 300));
        QCOMPARE(page.dpiX, 300);
        QCOMPARE(page.dpiY, 150);  // a note's own resolutions are kept
        // A window that started from a note keeps the blank paper's resolutions too.
        const wk::imaging::LoadedPage blank = job.blankPaper();
        // The 200 by 100 paper stays as it is, although its resolutions are unequal. After
        // openPage() with no note, the same paper comes back as 200 by 200, so the result of
        // blankPaper() depends on how the page was opened.
        QCOMPARE(blank.image.size(), QSize(200, 100));
        // Nothing is written at show for a note that was read.
        const QByteArray before = drop.readBytes(kNote);
        // The call has a filled page and a save name, so only the job's memory that a note was
        // read keeps it from writing. Without that, merely showing a note would compress it again.
        job.keepBlankPage(pageOf(page.image, page.dpiX, page.dpiY), drop.path(kNote));
        QCOMPARE(drop.readBytes(kNote), before);
    }

    // A note whose JPEG has stray bytes before a marker is read whole, and the flaw that
    // was read past is logged as a warning naming the file.
    void strayBytesAreReadPastAndLogged() {
        DropFolder drop;
        TestServices services(TestServices::Time::Instant);
        // Encoded once, so that the damaged file and the reference hold the same compressed data.
        // The decoded images can then be compared exactly, which a comparison with the original
        // page would not allow, as JPEG loses detail.
        const QByteArray clean = wk::imaging::encodeJpeg(wk::test::whitePage(120, 80), 90);
        drop.writeBytes(kNote, wk::test::withStrayBytesBefore(clean, 0xDA));
        HandwritingJob job(services);
        const wk::imaging::LoadedPage page = job.openPage(drop.path(kNote));
        QCOMPARE(page.image, wk::imaging::decodeJpeg(clean, kNote).image);
        const QStringList log = drop.logMessages();
        // One flaw gives one line, and nothing else is logged for a page that was read.
        QCOMPARE(log.size(), 1);
        QVERIFY2(log[0].startsWith(QStringLiteral("TABLET - WARNING - note.jpg: read past a flaw")),
                 qPrintable(log[0]));
    }

    void withoutANoteTheBlankPaperIsEqualisedAndWrittenAtOnce() {
        DropFolder drop;
        TestServices services(TestServices::Time::Instant);
        // A fax-like blank page: twice as fine across as down.
        writeJpeg(drop, QStringLiteral("BlankPaper.JPG"), wk::test::whitePage(200, 100), 200, 100);
        HandwritingJob job(services);
        const wk::imaging::LoadedPage page = job.openPage(QString());
        // At 200 dpi across and 100 down, the 200 by 100 pixels cover one inch each way. Bringing
        // the height up to 200 dpi gives 100 * 200 / 100 = 200 rows, so the shape on paper is
        // kept.
        QCOMPARE(page.image.size(), QSize(200, 200));
        QCOMPARE(page.dpiX, page.dpiY);
        job.keepBlankPage(pageOf(page.image, page.dpiX, page.dpiY), drop.path(kNote));
        QCOMPARE(wk::imaging::loadJpeg(drop.path(kNote)).image.size(), QSize(200, 200));
        QCOMPARE(job.blankPaper().image.size(), QSize(200, 200));
        // No save name: nothing written.
        QVERIFY(QFile::remove(drop.path(kNote)));
        job.keepBlankPage(pageOf(page.image), QString());
        QVERIFY(!drop.exists(kNote));
    }

    // "missing" and "0 bytes" carry the same empty array, so the second column is what tells them
    // apart.
    void unreadablePagesThrow_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("present");
        QTest::newRow("missing") << QByteArray() << false;
        QTest::newRow("0 bytes") << QByteArray() << true;
        QTest::newRow("not a JPEG") << QByteArray("GIF89a not really") << true;
    }

    void unreadablePagesThrow() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, present);
        DropFolder drop;
        TestServices services(TestServices::Time::Instant);
        if (present) {
            drop.writeBytes(kNote, bytes);
            // The blank paper gets the same bytes, so all three ways of reading a page meet the
            // same problem.
            drop.writeBytes(QStringLiteral("blankpaper.jpg"), bytes);
        }
        HandwritingJob job(services);
        QVERIFY_THROWS_EXCEPTION(std::exception, job.openPage(drop.path(kNote)));
        QVERIFY_THROWS_EXCEPTION(std::exception, job.openPage(QString()));
        QVERIFY_THROWS_EXCEPTION(std::exception, job.blankPaper());
        // A failed read neither creates the note nor removes it.
        QCOMPARE(drop.exists(kNote), present);
    }

    void missingBlankPaperNamesTheFile() {
        DropFolder drop;
        TestServices services(TestServices::Time::Instant);
        HandwritingJob job(services);
        try {
            job.openPage(QString());
            // QFAIL records the failure and returns, so a page that opens without blank paper
            // cannot pass unnoticed.
            QFAIL("no blank paper, yet a page");
        } catch (const std::exception& e) {
            QVERIFY2(QString::fromUtf8(e.what()).contains(QStringLiteral("blankpaper.jpg")),
                     e.what());
        }
    }

    void savePageWritesJpegQuality90WithItsResolutions() {
        DropFolder drop;
        TestServices services(TestServices::Time::Instant);
        QImage image = wk::test::whitePage(300, 200);
        // The block covers x 50 to 149 and y 50 to 69, so (100, 60) lies inside it and (100, 150)
        // on white paper. The temporary painter is destroyed at the end of the statement, which
        // ends painting before the image is used.
        QPainter(&image).fillRect(50, 50, 100, 20, QColor(0, 0, 128));
        HandwritingJob job(services);
        job.savePage(pageOf(image, 300, 300), drop.path(kNote));
        // The luminance quantisation table follows from the quality setting, so comparing it
        // checks the 90 without depending on file size or pixels.
        QCOMPARE(wk::test::lumaTable(drop.readBytes(kNote)), wk::test::expectedLumaTable(90));
        const wk::imaging::LoadedPage saved = wk::imaging::loadJpeg(drop.path(kNote));
        QCOMPARE(saved.image.size(), QSize(300, 200));
        QCOMPARE(saved.dpiX, 300);
        // Navy has a qGray of 128 * 5 / 32 = 20 and white has 255. The limits of 80 and 240 leave
        // room for compression loss.
        QVERIFY(qGray(saved.image.pixel(100, 60)) < 80);
        QVERIFY(qGray(saved.image.pixel(100, 150)) > 240);
        // No temporary file may stay behind in the drop folder after a save.
        QCOMPARE(QDir(drop.root()).entryList({QStringLiteral("*.tmp")}, QDir::Files).size(), 0);
    }

    void pageNeverReadLeavesTheFileAsItWas() {
        DropFolder drop;
        TestServices services(TestServices::Time::Instant);
        drop.writeBytes(kNote, "not a JPEG");
        HandwritingJob job(services);
        // A default NotePage has no image. Saving it must not replace a note that could not be
        // read, so the old bytes stay and the log says so.
        job.savePage(NotePage(), drop.path(kNote));
        QCOMPARE(drop.readBytes(kNote), QByteArray("not a JPEG"));
        QVERIFY(drop.logMessages().contains(QStringLiteral("TABLET - no page to save, ") +
                                            drop.path(kNote) + QStringLiteral(" left as it was")));
        // No save name: nothing written, nothing said.
        job.savePage(pageOf(wk::test::whitePage(10, 10)), QString());
        // The one line is from the save before; a missing save name adds none.
        QCOMPARE(drop.logMessages().size(), 1);
    }

    void failedSaveThrows() {
        DropFolder drop;
        TestServices services(TestServices::Time::Instant);
        HandwritingJob job(services);
        // The folder "gone" does not exist and savePage does not create it. The failure reaches
        // the caller as an exception, unlike those of discardPage and writeResult, which are only
        // logged.
        QVERIFY_THROWS_EXCEPTION(std::exception, job.savePage(pageOf(wk::test::whitePage(50, 50)),
                                                              drop.path("gone/note.jpg")));
        QVERIFY(!QFileInfo::exists(drop.path("gone/note.jpg")));
    }

    void discardPageDeletesTheNote() {
        DropFolder drop;
        TestServices services(TestServices::Time::Instant);
        drop.writeBytes(kNote, "page");
        drop.writeBytes(QStringLiteral("other.jpg"), "other");
        HandwritingJob job(services);
        job.discardPage(drop.path(kNote));
        QVERIFY(!drop.exists(kNote));
        QVERIFY(drop.exists(QStringLiteral("other.jpg")));
        // Nothing there, or no name: nothing happens and nothing is logged.
        job.discardPage(drop.path(kNote));
        job.discardPage(QString());
        QVERIFY(drop.logMessages().isEmpty());
    }

    void discardPageThatCannotBeDeletedIsLogged() {
        DropFolder drop;
        TestServices services(TestServices::Time::Instant);
        // A non-empty folder under the note's name cannot be removed as a file.
        QVERIFY(QDir(drop.root()).mkpath(QStringLiteral("note.jpg/inside")));
        HandwritingJob job(services);
        // The call returns normally and the log line is the only sign that the note is still
        // there.
        job.discardPage(drop.path(kNote));
        QVERIFY(drop.logMessages().contains(QStringLiteral("TABLET - could not delete ") +
                                            drop.path(kNote)));
    }

    void resultFileSaysDone() {
        DropFolder drop;
        TestServices services(TestServices::Time::Instant);
        HandwritingJob job(services);
        job.writeResult();
        QCOMPARE(drop.readBytes(QStringLiteral("tabletme.ok")), QByteArray("done\r\n"));
        // Written again in place.
        job.writeResult();
        // Appending would give "done" twice, so the exact comparison shows that the second call
        // replaces the content.
        QCOMPARE(drop.readBytes(QStringLiteral("tabletme.ok")), QByteArray("done\r\n"));
    }

    void resultFileThatCannotBeWrittenIsLogged() {
        DropFolder drop;
        TestServices services(TestServices::Time::Instant);
        // A folder under the result file's name makes the write fail without relying on file
        // permissions.
        QVERIFY(QDir(drop.root()).mkdir(QStringLiteral("tabletme.ok")));
        HandwritingJob job(services);
        job.writeResult();
        // Only the start is compared; what follows the colon is the reason for the failure.
        QVERIFY(anyLineStartsWith(drop.logMessages(),
                                  QStringLiteral("TABLET - could not write tabletme.ok : ")));
    }

    void printHeading_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("dob");
        QTest::addColumn<QDate>("date");
        QTest::addColumn<QString>("heading");
        // The birth date is text and goes in as given, while the QDate is written as
        // day/month/year: 2026, 12, 17 becomes 17/12/2026.
        QTest::newRow("set") << "Ann Smith"
                             << "01/02/1960" << QDate(2026, 12, 17)
                             << "Handwritten Notes for Ann Smith dob:01/02/1960 dated 17/12/2026";
        // Empty fields keep their labels and spacing, hence the two blanks before "dob:", and this
        // early date is printed like any other.
        QTest::newRow("zero date")
            << ""
            << "" << QDate(1899, 12, 30) << "Handwritten Notes for  dob: dated 30/12/1899";
    }

    void printHeading() {
        QFETCH(QString, name);
        QFETCH(QString, dob);
        QFETCH(QDate, date);
        // QTEST fetches the expected "heading" column itself, so it needs no QFETCH.
        QTEST(HandwritingJob::printHeading(name, dob, date), "heading");
    }

    // A missing factory and a factory that returns a null printer have to end in the same
    // PrintError with the same text.
    void printWithoutPrinterThrows_data() {
        QTest::addColumn<bool>("factory");
        QTest::newRow("no printer factory") << false;
        QTest::newRow("factory gives none") << true;
    }

    void printWithoutPrinterThrows() {
        QFETCH(bool, factory);
        DropFolder drop;
        TestServices services(TestServices::Time::Instant);
        if (factory) {
            services.services().printers = [] { return std::unique_ptr<QPrinter>(); };
        }
        HandwritingJob job(services);
        try {
            job.print(wk::test::whitePage(10, 10), QStringLiteral("heading"));
            QFAIL("printed without a printer");
        } catch (const wk::capture::PrintError& e) {
            QCOMPARE(QString::fromUtf8(e.what()),
                     QStringLiteral("There is no printer to print on."));
        }
    }

    void printGoesToTheServicesPrinter() {
        DropFolder drop;
        TestServices services(TestServices::Time::Instant);
        const QString pdf = drop.path(QStringLiteral("print.pdf"));
        // The path is captured by value, so the stored factory holds its own copy. Printing to a
        // PDF lets the test run on a machine with no printer.
        services.services().printers = [pdf] {
            auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
            printer->setOutputFormat(QPrinter::PdfFormat);
            printer->setOutputFileName(pdf);
            return printer;
        };
        HandwritingJob job(services);
        job.print(wk::test::whitePage(60, 80), QStringLiteral("Handwritten Notes for Ann"));
        // Only the start of the file is checked, which shows that the job printed through the
        // factory's printer; the heading and the picture are not looked at.
        QVERIFY(wk::test::fileBytes(pdf).startsWith("%PDF"));
    }

    // The stored number has blue in the high byte and red in the low one, the reverse of QColor's
    // RGB order. Navy, with blue 128, is 128 * 65536 = 0x800000, and pure red is just 0x0000FF.
    void penColourIsRemembered_data() {
        QTest::addColumn<QColor>("colour");
        QTest::addColumn<int>("stored");
        QTest::newRow("red") << QColor(255, 0, 0) << 0x0000FF;
        QTest::newRow("navy") << QColor(0, 0, 128) << 0x800000;
        QTest::newRow("teal") << QColor(0, 128, 128) << 0x808000;
        QTest::newRow("white") << QColor(255, 255, 255) << 0xFFFFFF;
    }

    void penColourIsRemembered() {
        QFETCH(QColor, colour);
        QFETCH(int, stored);
        TestServices services(TestServices::Time::Instant);
        HandwritingJob job(services);
        // Holds because init() emptied the settings group.
        QVERIFY(!job.storedPenColour());
        job.storePenColour(colour);
        QCOMPARE(wk::os::openSettings()->value(kStoreKey).toInt(), stored);
        // A new job is used so that the colour has to come from the settings and not from
        // something the first job kept.
        QCOMPARE(HandwritingJob(services).storedPenColour(), std::optional<QColor>(colour));
    }

    // Valid values run from 0 to 0xFFFFFF. The rows take one below, one above (0x1000000) and a
    // text that is a colour name but not a number.
    void storedValueThatIsNoColourIsIgnored_data() {
        QTest::addColumn<QVariant>("value");
        QTest::newRow("text") << QVariant(QStringLiteral("navy"));
        QTest::newRow("negative") << QVariant(-1);
        QTest::newRow("too large") << QVariant(0x1000000);
    }

    void storedValueThatIsNoColourIsIgnored() {
        QFETCH(QVariant, value);
        TestServices services(TestServices::Time::Instant);
        wk::os::openSettings()->setValue(kStoreKey, value);
        // A bad value counts as no colour stored; it is not cut down to a valid one.
        QVERIFY(!HandwritingJob(services).storedPenColour());
    }

    void problemsAreLoggedWithWhere() {
        DropFolder drop;
        TestServices services(TestServices::Time::Instant);
        HandwritingJob job(services);
        job.logProblem(QStringLiteral("SpeedButton2Click"),
                       QStringLiteral("There is no printer to print on."));
        // Comparing the whole list also shows that one problem gives exactly one line, with the
        // place before the colon and the message after it.
        QCOMPARE(
            drop.logMessages(),
            QStringList{"TABLET - ERROR - SpeedButton2Click : There is no printer to print on."});
    }
};

QTEST_MAIN(TestHandwritingJob)
#include "tst_handwritingjob.moc"
