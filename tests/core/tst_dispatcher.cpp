#include "core/dispatcher.h"
#include "core/log.h"
#include "core/waits.h"
#include "platform/os/dropfolder.h"
#include "platform/text/ansitext.h"
#include "tests/support/testsupport.h"

#include <sys/stat.h>
#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <QtTest>

namespace {

// A window standing in for a request's window: it takes its request file when shown,
// as the real windows do, records what happened, and closes itself.
class StandInWindow : public QDialog {
public:
    // The journal is borrowed, not owned, so it must outlive the window. The name becomes the
    // prefix of the journal line ("scan" gives "scan shown"), and the request is the bare file
    // name that will be deleted.
    StandInWindow(QStringList* journal, QString name, QString request)
        : journal_(journal), name_(std::move(name)), request_(std::move(request)) {}

protected:
    // The zero timer delays accept() until an event loop runs again, so the dialog has finished
    // showing before it closes. Deleting the request here matters to the tests: a window that left
    // its file behind would be served again on the next tick.
    void showEvent(QShowEvent* e) override {
        QDialog::showEvent(e);
        journal_->append(name_ + " shown");
        wk::os::dropRequestDelete(request_);
        QTimer::singleShot(0, this, &QDialog::accept);
    }

private:
    // Points at the fixture's journal_, which is shared by the windows of a test, so the order of
    // its entries is the order in which the windows opened.
    QStringList* journal_;
    QString name_;
    QString request_;
};

}  // namespace

// Qt Test runs the private slots as tests, with init() before and cleanup() after each run. A slot
// whose name ends in _data supplies rows for the slot of the same name without that ending, and
// the test then runs once per row.
class TestDispatcher : public QObject {
    Q_OBJECT
private slots:
    // Gives the run an empty journal, a zero count and new services, so that exact comparisons of
    // lists and counts don't depend on which tests ran earlier.
    void init() {
        wk::ActivityLog::instance().setEnabled(true);
        journal_.clear();
        minimised_ = 0;
        services_ = std::make_unique<wk::test::TestServices>(wk::test::TestServices::Time::Instant);
    }
    // A failed QCOMPARE or QVERIFY returns from the test at once, so the switch that makes deletes
    // fail is turned off here rather than only in the test that sets it. Otherwise the following
    // tests would inherit it.
    void cleanup() {
        wk::os::setRequestDeletesFail(false);
        services_.reset();
        wk::ActivityLog::instance().setEnabled(false);
    }

    void servesEveryRequestPresentInItsOrder() {
        wk::test::DropFolder drop;
        // The dictation request is written first but the scan is expected first: the order comes
        // from the dispatcher, not from the order in which the files arrive.
        drop.writeRequest("dictateme.msg", {"x"});
        drop.writeRequest("scanme.msg", {"Smith"});
        wk::RequestDispatcher dispatcher = makeDispatcher();
        dispatcher.tick();
        QCOMPARE(journal_, (QStringList{"scan shown", "dictation shown"}));
        QCOMPARE(drop.logMessages(),
                 (QStringList{"SCANNING - scanme.msg detected",
                              "SCANNING - scanme.msg NewScanForm created",
                              "SCANNING - Scan Complete - OK", "DICTATION - dictateme.msg detected",
                              "DICTATION - completed -ok", "Watchkeep minised"}));
        // Both served requests call the minimise callback, although only the dictation also logs a
        // line about it.
        QCOMPARE(minimised_, 2);
    }

    void captureRemovesStaleResultsBeforeItsWindow() {
        wk::test::DropFolder drop;
        drop.writeRequest("captureme.msg", {"Smith"});
        // Leaves results of an earlier capture in the folder, with names in both upper and lower
        // case, so that the removal has to cover both spellings.
        for (const char* stale : {"captureme.jpg", "CAPTUREME.OK", "captureme.tok"}) {
            drop.writeBytes(stale, "old");
        }
        // The factory is replaced through windows() after the dispatcher is built, which works
        // because the dispatcher looks the factory up when it serves the request.
        wk::RequestDispatcher dispatcher = makeDispatcher();
        dispatcher.windows().videoCapture = [this, &drop] {
            // By the time the window exists the old results are gone.
            journal_ << QString("stale left: %1")
                            .arg(drop.exists("captureme.jpg") + drop.exists("CAPTUREME.OK") +
                                 drop.exists("captureme.tok"));
            return std::make_unique<StandInWindow>(&journal_, "capture", "captureme.msg");
        };
        // The factory adds up three exists() results, so the journal number is how many stale
        // files remain: 0 if all are gone, 3 if none was removed. Its line comes before "capture
        // shown" because the factory runs before the window is shown.
        dispatcher.tick();
        QCOMPARE(journal_, (QStringList{"stale left: 0", "capture shown"}));
        QCOMPARE(drop.logMessages(),
                 (QStringList{"CAPTURE - captureme.msg detected",
                              "SCANNING - captureme.msg VideoCapture form created",
                              "SCANNING - Capture Complete - OK"}));
    }

    void tabletRequestNamesTheNoteImage() {
        wk::test::DropFolder drop;
        // The image name has letters outside ASCII, so a wrong text conversion on the way to the
        // log or the path would show. The second line must have no effect.
        drop.writeRequest("tabletme.msg", {u"Zoë Ñúñez 12.jpg"_qs, "ignored"});
        drop.writeBytes("tabletme.ok", "old");
        QString load, save;
        wk::RequestDispatcher dispatcher = makeDispatcher();
        // The two paths are copied out of the factory call so they can be checked after the tick.
        // The references captured here stay valid because the dispatcher is only ticked inside
        // this test.
        dispatcher.windows().handwriting = [&](const QString& l, const QString& s) {
            load = l;
            save = s;
            return std::make_unique<StandInWindow>(&journal_, "notes", "tabletme.msg");
        };
        dispatcher.tick();
        QVERIFY(!drop.exists("tabletme.ok"));
        QCOMPARE(dispatcher.tabletRequestLine(), u"Zoë Ñúñez 12.jpg"_qs);
        // The path is the fixed folder followed by the first line of the request. Loading and
        // saving use the same path, so the note is written back over the image it came from.
        QCOMPARE(load, u"c:\\corbeck\\Zoë Ñúñez 12.jpg"_qs);
        QCOMPARE(save, load);
        QCOMPARE(drop.logMessages(),
                 (QStringList{"TABLET - tabletme.msg detected",
                              u"TABLET - data read from tabletme.msg : Zoë Ñúñez 12.jpg"_qs,
                              "TABLE - Handwriting input complete - OK"}));
    }

    void photoLogsNoCompletionLine() {
        wk::test::DropFolder drop;
        drop.writeRequest("scanphotome.msg", {"x"});
        wk::RequestDispatcher dispatcher = makeDispatcher();
        dispatcher.tick();
        QCOMPARE(journal_, QStringList{"photo shown"});
        QCOMPARE(drop.logMessages(), QStringList{"SCANPHOTO - scanphotome.msg detected"});
        // The minimise callback still runs once, even though no completion line is logged.
        QCOMPARE(minimised_, 1);
    }

    void aWindowThatCannotBeCreatedLeavesItsRequestAndEndsTheTick() {
        wk::test::DropFolder drop;
        drop.writeRequest("scanme.msg", {"Smith"});
        drop.writeRequest("scanphotome.msg", {"x"});
        wk::RequestDispatcher dispatcher = makeDispatcher();
        dispatcher.windows().scanDocument = nullptr;  // not plugged in
        dispatcher.tick();
        // The second tick shows that the request is tried again: its file stayed, so the
        // "detected" line is logged a second time.
        dispatcher.tick();
        QVERIFY(drop.exists("scanme.msg"));
        // The later check never ran: the failure ended each tick silently.
        QVERIFY(journal_.isEmpty());
        QCOMPARE(drop.logMessages(),
                 (QStringList{"SCANNING - scanme.msg detected", "SCANNING - scanme.msg detected"}));
        QCOMPARE(minimised_, 0);
    }

    // What is not a regular file of the folder is refused once, with its reason, and set
    // aside under another name; the requests after it are served in the same tick.
    void aRequestThatIsNoRegularFileIsRefusedOnceAndSetAside_data() {
        // "what" selects the kind of entry the test creates under the request's name. "reason" is
        // the expected wording in the log, and for two of the link rows only its beginning.
        QTest::addColumn<QString>("request");
        QTest::addColumn<QString>("what");
        QTest::addColumn<QString>("reason");
        QTest::newRow("pipe") << "transcribeme.msg"
                              << "fifo"
                              << "it is a named pipe";
        QTest::newRow("pipe for the tablet") << "tabletme.msg"
                                             << "fifo"
                                             << "it is a named pipe";
        QTest::newRow("link to /dev/zero") << "tabletme.msg"
                                           << "zero"
                                           << "it is a link to /dev/zero, a device";
        // The reason stops before the path, because the outside folder is a temporary one whose
        // name is known only while the test runs. The test appends it.
        QTest::newRow("link out of the folder")
            << "scanme.msg"
            << "outside"
            << "it is a link leading out of the drop folder, to ";
        // The open bracket is closed by the test, once it has added the full path of the missing
        // target.
        QTest::newRow("link to nothing") << "captureme.msg"
                                         << "dangling"
                                         << "it is a link to nothing (";
        QTest::newRow("folder") << "scanphotome.msg"
                                << "folder"
                                << "it is a folder";
    }
    void aRequestThatIsNoRegularFileIsRefusedOnceAndSetAside() {
        QFETCH(QString, request);
        QFETCH(QString, what);
        QFETCH(QString, reason);
        wk::test::DropFolder drop;
        QTemporaryDir outside;
        const QString outsideFile = outside.filePath("elsewhere.msg");
        {
            // The inner block closes the file before anything else happens, so its bytes are on
            // disk when they are compared at the end.
            QFile file(outsideFile);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("Smith\r\n");
        }
        // The POSIX calls need the name as bytes in the file system's encoding, which encodeName()
        // gives.
        const QByteArray path = QFile::encodeName(drop.path(request));
        if (what == "fifo") {
            QVERIFY(::mkfifo(path.constData(), 0600) == 0);
        } else if (what == "zero") {
            QVERIFY(::symlink("/dev/zero", path.constData()) == 0);
        } else if (what == "outside") {
            QVERIFY(::symlink(QFile::encodeName(outsideFile).constData(), path.constData()) == 0);
            // The canonical path is expected because the temporary folder may itself be reached
            // through links, in which case its plain path would differ from the resolved one.
            reason += QFileInfo(outsideFile).canonicalFilePath();
        } else if (what == "dangling") {
            // The target is relative, so it resolves against the folder that holds the link. That
            // is why the expected reason names gone.msg inside the drop folder.
            QVERIFY(::symlink("gone.msg", path.constData()) == 0);
            reason += drop.path("gone.msg") + ")";
        } else {
            QVERIFY(QDir().mkdir(drop.path(request)));
            // A file inside the folder lets the end of the test prove that the folder was moved
            // with its contents.
            drop.writeBytes(request + "/inside.txt", "kept");
        }
        // lstat() describes a link itself instead of its target. The inode and mode recorded here
        // identify the entry after it has been renamed.
        struct stat before {};
        QVERIFY(::lstat(path.constData(), &before) == 0);
        // A good request beside the refused entry shows that the refusal doesn't stop the rest of
        // the tick.
        drop.writeRequest("dictateme.msg", {"x"});
        wk::RequestDispatcher dispatcher = makeDispatcher();
        dispatcher.tick();
        // The second tick must add nothing: the log comparison below is exact, so a repeated
        // refusal would fail it.
        dispatcher.tick();
        QCOMPARE(journal_, QStringList{"dictation shown"});
        const QString aside = request + ".refused";
        QCOMPARE(drop.logMessages(),
                 (QStringList{"Watchkeep - ERROR - " + request + " refused - " + reason +
                                  " - set aside as " + aside,
                              "DICTATION - dictateme.msg detected", "DICTATION - completed -ok",
                              "Watchkeep minised"}));
        // The very entry was moved, not followed, opened or emptied.
        struct stat after {};
        // A failing lstat() means the request's name is free again, with not even a dangling link
        // left under it.
        QVERIFY(::lstat(path.constData(), &after) != 0);
        QVERIFY(::lstat(QFile::encodeName(drop.path(aside)).constData(), &after) == 0);
        QCOMPARE(after.st_ino, before.st_ino);
        // st_mode holds the file type as well as the permissions, so this also shows that a pipe
        // is still a pipe and a link still a link.
        QCOMPARE(after.st_mode, before.st_mode);
        if (what == "outside") {
            QCOMPARE(wk::test::fileBytes(outsideFile), QByteArray("Smith\r\n"));
        } else if (what == "folder") {
            QCOMPARE(drop.readBytes(aside + "/inside.txt"), QByteArray("kept"));
        }
    }

    // Another refused entry of the same name keeps the first one set aside.
    void aSecondRefusedRequestIsSetAsideBesideTheFirst() {
        wk::test::DropFolder drop;
        const QByteArray path = QFile::encodeName(drop.path("transcribeme.msg"));
        QVERIFY(::mkfifo(path.constData(), 0600) == 0);
        wk::RequestDispatcher dispatcher = makeDispatcher();
        dispatcher.tick();
        // The first tick has moved the pipe away, so the same name can now be taken by a different
        // kind of entry, here a folder. Its reason differs, which tells the two refusals apart in
        // the log.
        QVERIFY(QDir().mkdir(drop.path("transcribeme.msg")));
        dispatcher.tick();
        QCOMPARE(drop.logMessages(),
                 (QStringList{"Watchkeep - ERROR - transcribeme.msg refused - it is a named pipe - "
                              "set aside as transcribeme.msg.refused",
                              "Watchkeep - ERROR - transcribeme.msg refused - it is a folder - set "
                              "aside as transcribeme.msg.refused.2"}));
        // Checks that the first entry still has the plain name and is still a pipe: the folder
        // took the suffix .2 and did not replace it.
        struct stat pipe {};
        QVERIFY(::lstat(QFile::encodeName(drop.path("transcribeme.msg.refused")).constData(),
                        &pipe) == 0);
        QVERIFY(S_ISFIFO(pipe.st_mode));
        QVERIFY(QFileInfo(drop.path("transcribeme.msg.refused.2")).isDir());
    }

    // A refused entry that cannot be moved (every name it could take is in use) is logged
    // once and left alone until a new request takes its name.
    void aRefusedRequestThatCannotBeSetAsideIsLeftAlone() {
        wk::test::DropFolder drop;
        // Uses up the names a refused entry could take: the plain .refused plus .refused.2 to
        // .refused.100, which is 100 files.
        drop.writeBytes("transcribeme.msg.refused", "earlier");
        for (int n = 2; n <= 100; ++n) {
            drop.writeBytes("transcribeme.msg.refused." + QString::number(n), "earlier");
        }
        const QByteArray path = QFile::encodeName(drop.path("transcribeme.msg"));
        QVERIFY(::mkfifo(path.constData(), 0600) == 0);
        // This request must still be served although the pipe ahead of it can be neither served
        // nor moved.
        drop.writeRequest("scanme.msg", {"Smith"});
        wk::RequestDispatcher dispatcher = makeDispatcher();
        // Three ticks see the same pipe, yet the line may appear only once. This shows that the
        // dispatcher remembers an entry it has given up on.
        for (int i = 0; i < 3; ++i) {
            dispatcher.tick();
        }
        QCOMPARE(journal_, QStringList{"scan shown"});
        const QString leftAlone =
            "Watchkeep - ERROR - transcribeme.msg refused - it is a named pipe - could not be "
            "set aside (File exists) - left alone";
        QCOMPARE(drop.logMessages().count(leftAlone), 1);
        struct stat st {};
        QVERIFY(::lstat(path.constData(), &st) == 0 && S_ISFIFO(st.st_mode));
        // The last name tried still holds its old bytes, so the failed move overwrote nothing
        // there.
        QCOMPARE(drop.readBytes("transcribeme.msg.refused.100"), QByteArray("earlier"));
        // The practice system replaces it with a real request: that one is served.
        QVERIFY(::unlink(path.constData()) == 0);
        // The pipe has been unlinked first, so this creates a new regular file under the name the
        // dispatcher was leaving alone.
        drop.writeRequest("transcribeme.msg", {"Jones"});
        dispatcher.tick();
        QVERIFY(!drop.exists("transcribeme.msg"));
        // The line of the request reaches the transcription program as a quoted last argument,
        // which shows that the new request was read and not just deleted.
        QVERIFY(services_->programs().commandLines().last().endsWith("\"Jones\""));
        QCOMPARE(drop.logMessages().count(leftAlone), 1);
    }

    // A link to a regular file in the folder is a request like any other.
    void aLinkToARequestInTheFolderIsServed() {
        wk::test::DropFolder drop;
        drop.writeRequest("written.txt", {"Smith"});
        // The link target is relative and so names a file in the same folder, unlike the refused
        // links that lead out of it or to nothing.
        QVERIFY(::symlink("written.txt", QFile::encodeName(drop.path("scanme.msg")).constData()) ==
                0);
        wk::RequestDispatcher dispatcher = makeDispatcher();
        dispatcher.tick();
        QCOMPARE(journal_, QStringList{"scan shown"});
        // Serving the request must not delete the file that the link points to.
        QVERIFY(drop.exists("written.txt"));
    }

    // A request read but not deleted (the folder turned read-only) is served once, logged
    // once, and served again only when a new request of that name is written.
    void aRequestThatCannotBeDeletedIsServedOnce_data() {
        QTest::addColumn<QString>("request");
        QTest::addColumn<QString>("detected");
        QTest::addColumn<bool>("resultBlocked");
        QTest::newRow("transcription") << "transcribeme.msg"
                                       << "TRANSCRIPTION - transcribeme.msg detected" << false;
        // The result cannot be written either: the chain ends with a failure.
        QTest::newRow("transcription without its result")
            << "transcribeme.msg"
            << "TRANSCRIPTION - transcribeme.msg detected" << true;
        QTest::newRow("scan") << "scanme.msg"
                              << "SCANNING - scanme.msg detected" << false;
        QTest::newRow("notes") << "tabletme.msg"
                               << "TABLET - tabletme.msg detected" << false;
    }
    void aRequestThatCannotBeDeletedIsServedOnce() {
        QFETCH(QString, request);
        QFETCH(QString, detected);
        QFETCH(bool, resultBlocked);
        wk::test::DropFolder drop;
        if (resultBlocked) {
            // A folder under the result's name stops a file of that name from being written, so
            // this row also covers a transcription that ends in failure.
            QVERIFY(QDir().mkdir(drop.path("transcribeme.ok")));
        }
        drop.writeRequest(request, {"first.jpg"});
        wk::RequestDispatcher dispatcher = makeDispatcher();
        wk::os::setRequestDeletesFail(true);
        // Counts servings in one way for all rows: a window request adds a journal line, a
        // transcription adds a command line. The scan row gives 1 + 0 after its first serving, the
        // transcription row 0 + 1.
        const auto served = [&] {
            return journal_.size() +
                   services_->programs().commandLines().filter("transcribe").size();
        };
        // Four ticks at 750 ms apart find the same file each time. Only the first may serve it,
        // and both log lines must stay at one.
        for (int i = 0; i < 4; ++i) {
            services_->instantClock()->advance(750);
            dispatcher.tick();
        }
        QVERIFY(drop.exists(request));
        QCOMPARE(served(), 1);
        const QString notAgain = "Watchkeep - ERROR - " + request +
                                 " could not be deleted after it was read - not served again";
        QCOMPARE(drop.logMessages().count(detected), 1);
        QCOMPARE(drop.logMessages().count(notAgain), 1);
        // The practice system writes a new request over it: that one is served, once.
        drop.writeRequest(request, {"second request.jpg"});
        // The first of these ticks serves the rewritten request and the other two must leave it
        // alone, which takes the totals from 1 to 2.
        for (int i = 0; i < 3; ++i) {
            services_->instantClock()->advance(750);
            dispatcher.tick();
        }
        QCOMPARE(served(), 2);
        QCOMPARE(drop.logMessages().count(detected), 2);
        QCOMPARE(drop.logMessages().count(notAgain), 2);
        // Once it can be deleted, the next request is taken as usual and nothing is held.
        wk::os::setRequestDeletesFail(false);
        drop.writeRequest(request, {"third.jpg"});
        dispatcher.tick();
        dispatcher.tick();
        QVERIFY(!drop.exists(request));
        QCOMPARE(served(), 3);
        // The third request was deleted normally, so the error count stays at 2 while the servings
        // rise to 3.
        QCOMPARE(drop.logMessages().count(notAgain), 2);
    }

    // The drop folder is deleted while the transcription program runs: the folder there
    // afterwards says so in its log, and gets the result when it can.
    void theDropFolderDeletedUnderATranscriptionIsSaidInTheNewOne_data() {
        // The rows differ in when the folder comes back and in whether a new request is waiting in
        // it. "resultNow" is true only where the program itself makes the folder again, so that
        // the result has somewhere to go within the same tick.
        QTest::addColumn<QString>("program");
        QTest::addColumn<bool>("newRequest");  // one waits when the folder is back
        QTest::addColumn<QString>("ending");   // of the warning line
        QTest::addColumn<bool>("resultNow");   // written by the tick that ran the program
        QTest::newRow("made again after the program ended")
            << "rm -rf \"$DROP\"" << false << " - transcribeme.ok written now" << false;
        QTest::newRow("made again while the program ran")
            << "rm -rf \"$DROP\" && mkdir \"$DROP\"" << false << "" << true;
        QTest::newRow("a new request waits in the folder made again")
            << "rm -rf \"$DROP\"" << true
            << " - a new request waits, so no result is written for it" << false;
    }
    void theDropFolderDeletedUnderATranscriptionIsSaidInTheNewOne() {
        QFETCH(QString, program);
        QFETCH(bool, newRequest);
        QFETCH(QString, ending);
        QFETCH(bool, resultNow);
        wk::test::DropFolder drop;
        drop.writeProgram("transcribeletter.exe", program);
        drop.writeRequest("transcribeme.msg", {"Smith"});
        wk::RequestDispatcher dispatcher = makeDispatcher();
        dispatcher.tick();
        QCOMPARE(drop.exists("transcribeme.ok"), resultNow);
        // In these rows the program left no folder behind. One tick runs while it is missing, then
        // the test makes it again, and the next tick has to report the loss.
        if (!resultNow) {
            QVERIFY(!QFileInfo::exists(drop.root()));
            dispatcher.tick();  // still gone: nothing to do, nothing fails
            QVERIFY(QDir().mkdir(drop.root()));
            if (newRequest) {
                drop.writeRequest("transcribeme.msg", {"Jones"});
            }
            dispatcher.tick();
        }
        const QStringList log = drop.logMessages();
        // The time varies, so it is matched by digits only. The ending is escaped because it
        // contains dots, and the final anchor makes the row with an empty ending reject a line
        // that carries one of the other endings.
        const QRegularExpression warning(
            "^TRANSCRIPTION - WARNING - the drop folder was deleted while the transcription of "
            "the request taken at \\d\\d:\\d\\d:\\d\\d ran; its earlier lines went with the "
            "folder's log" +
            QRegularExpression::escape(ending) + "$");
        QCOMPARE(log.filter(warning).size(), 1);
        // Holds for all three rows, but where a new request was waiting this is the result of that
        // request, not of the lost one.
        QCOMPARE(drop.readBytes("transcribeme.ok"), QByteArray("OK\r\n"));
        if (resultNow) {
            QVERIFY(wk::test::containsInOrder(
                log, {log.filter(warning).first(), "TRANSCRIPTION - transcribeme.ok created"}));
        } else if (newRequest) {
            // The new request is served after the line, in the same tick, with its own result.
            QVERIFY(!drop.exists("transcribeme.msg"));
            QVERIFY(wk::test::containsInOrder(
                log, {log.filter(warning).first(), "TRANSCRIPTION - transcribeme.msg detected",
                      "TRANSCRIPTION - transcribeme.ok created"}));
        } else {
            QCOMPARE(log, log.filter(warning));  // the rest went with the old folder
        }
        // Said once: later ticks are quiet.
        dispatcher.tick();
        // The count is still one after a further tick, so the warning is dropped once it has been
        // written.
        QCOMPARE(drop.logMessages().filter(warning).size(), 1);
    }

    // A request the dispatcher reads itself and that can never be read (a line beyond the
    // limit) is taken and refused once, not tried again at every tick.
    void aRequestWithAnOverlongLineIsRefusedOnce_data() {
        QTest::addColumn<QString>("request");
        QTest::addColumn<QString>("detected");
        QTest::newRow("tablet") << "tabletme.msg"
                                << "TABLET - tabletme.msg detected";
        QTest::newRow("transcription") << "transcribeme.msg"
                                       << "TRANSCRIPTION - transcribeme.msg detected";
        // The empty text means that no "detected" line is expected for a booking request, so its
        // refusal is the only line in the log.
        QTest::newRow("booking") << "quellby1.msg" << QString();
    }
    void aRequestWithAnOverlongLineIsRefusedOnce() {
        QFETCH(QString, request);
        QFETCH(QString, detected);
        wk::test::DropFolder drop;
        // One byte more than the limit, not counting the line end: 1048577 bytes against 1048576.
        // This is the shortest line that must be refused.
        drop.writeBytes(request, QByteArray(wk::text::kMaxLineBytes + 1, 'A') + "\r\n");
        wk::RequestDispatcher dispatcher = makeDispatcher();
        dispatcher.tick();
        dispatcher.tick();
        QVERIFY(!drop.exists(request));
        QStringList expected;
        if (!detected.isEmpty()) {
            expected << detected;
        }
        // Both places marked %1 are filled by the one arg() call, so the file name appears twice
        // in the expected line.
        expected << QStringLiteral(
                        "Watchkeep - ERROR - %1 refused - line 1 of %1 is longer "
                        "than 1048576 bytes")
                        .arg(request);
        QCOMPARE(drop.logMessages(), expected);
        QVERIFY(journal_.isEmpty());
    }

    // A request file beyond the size limit is taken and refused once, at once, like one
    // with an overlong line: it is never read, and never tried again.
    void aRequestTooLargeIsRefusedOnce() {
        wk::test::DropFolder drop;
        // Ten bytes repeated 300000 times make 3000000 bytes, which is over the size limit. The
        // lines themselves are short, so the refusal can't come from the line limit.
        drop.writeBytes("tabletme.msg", QByteArray("note.jpg\r\n").repeated(300000));
        wk::RequestDispatcher dispatcher = makeDispatcher();
        dispatcher.tick();
        dispatcher.tick();
        QVERIFY(!drop.exists("tabletme.msg"));
        QCOMPARE(drop.logMessages(),
                 QStringList({"TABLET - tabletme.msg detected",
                              "Watchkeep - ERROR - tabletme.msg refused - tabletme.msg is 3000000 "
                              "bytes, more than the 2 MB a request or list may hold; it is not "
                              "read"}));
        QVERIFY(journal_.isEmpty());
    }

    void nothingOpensOnceTheApplicationIsEnding() {
        wk::test::DropFolder drop;
        drop.writeRequest("scanme.msg", {"Smith"});
        wk::RequestDispatcher dispatcher = makeDispatcher();
        // Quitting is requested before the first tick, so the request must stay in the folder
        // untouched instead of being taken and lost.
        services_->lifetime().requestQuit(0);
        dispatcher.tick();
        QVERIFY(journal_.isEmpty());
        QVERIFY(drop.exists("scanme.msg"));
    }

    void theSessionEndingDuringAWindowEndsTheTick() {
        wk::test::DropFolder drop;
        drop.writeRequest("scanme.msg", {"Smith"});
        drop.writeRequest("scanphotome.msg", {"x"});
        QDialog* open = nullptr;
        // Replaces the lifetime before the dispatcher is built. Its callback stands in for the end
        // of the application's loops by rejecting whichever modal window is open, and remembers
        // that window for the check below.
        services_->services().lifetime = std::make_shared<wk::Lifetime>([&](int) {
            open = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (open) {
                open->reject();
            }
        });
        wk::RequestDispatcher dispatcher = makeDispatcher();
        wk::Lifetime& lifetime = *services_->services().lifetime;
        // This window is a plain dialog that doesn't close itself. It is closed by the timer,
        // which asks for the quit once the dialog's own event loop is running. The dialog is the
        // timer's context object, so the call is dropped if the dialog is destroyed first.
        dispatcher.windows().scanDocument = [this, &lifetime] {
            auto w = std::make_unique<QDialog>();
            // The session ends while the window is open: the application's loops end.
            QTimer::singleShot(0, w.get(), [&lifetime] { lifetime.requestQuit(0); });
            journal_ << "scan shown";
            return w;
        };
        dispatcher.tick();
        // Only tests that a modal window was found when the quit came. The window was handed to
        // the dispatcher and may be destroyed by now, so the pointer must not be followed.
        QVERIFY(open);
        QCOMPARE(journal_, QStringList{"scan shown"});
        QVERIFY(!drop.logMessages().contains("SCANNING - Scan Complete - OK"));
        // The interrupted scan counts as not completed: no completion line, no minimise call, and
        // the photo request behind it is not opened.
        QCOMPARE(minimised_, 0);
    }

    // A request still open for writing waits; the requests after it are served.
    void aRequestStillBeingWrittenWaitsForTheNextTick() {
        wk::test::DropFolder drop;
        drop.writeRequest("scanme.msg", {"Smith"});
        drop.writeRequest("scanphotome.msg", {"x"});
        // The request is already complete on disk. The open write handle alone must make the
        // dispatcher wait.
        QFile writer(drop.path("scanme.msg"));
        QVERIFY(writer.open(QIODevice::Append));
        wk::RequestDispatcher dispatcher = makeDispatcher();
        dispatcher.tick();
        QCOMPARE(journal_, QStringList{"photo shown"});
        QVERIFY(drop.exists("scanme.msg"));
        // A request that has only just started to wait adds no line of its own to the log.
        QCOMPARE(drop.logMessages(), QStringList{"SCANPHOTO - scanphotome.msg detected"});
        writer.close();
        dispatcher.tick();
        QCOMPARE(journal_, (QStringList{"photo shown", "scan shown"}));
        QVERIFY(!drop.exists("scanme.msg"));
    }

    // However long a writer keeps the request open, it is not read before the writer
    // closes it; a wait of ten seconds and more is logged once.
    void aRequestLeftOpenForWritingWaitsHoweverLong_data() {
        // The first two rows sit on either side of the limit, at 9999 and 10000 ms. In the last
        // row the sum passes it at the third wait (750 + 5000 + 5000 = 10750), and the two long
        // waits after that must not log it again.
        QTest::addColumn<QList<qint64>>("waits");  // between the ticks while it is open
        QTest::addColumn<bool>("logged");
        QTest::newRow("just under ten seconds") << QList<qint64>{9999} << false;
        QTest::newRow("ten seconds") << QList<qint64>{10000} << true;
        QTest::newRow("an hour in many ticks")
            << QList<qint64>{750, 5000, 5000, 600000, 3000000} << true;
    }
    void aRequestLeftOpenForWritingWaitsHoweverLong() {
        QFETCH(QList<qint64>, waits);
        QFETCH(bool, logged);
        wk::test::DropFolder drop;
        drop.writeBytes("transcribeme.msg", "first half");
        QFile writer(drop.path("transcribeme.msg"));
        QVERIFY(writer.open(QIODevice::Append));
        wk::RequestDispatcher dispatcher = makeDispatcher();
        // This tick is the first to see the open file, and the wait is measured from it. Without
        // it the time advanced below would not count.
        dispatcher.tick();
        for (const qint64 wait : waits) {
            services_->instantClock()->advance(wait);
            dispatcher.tick();
        }
        QVERIFY(drop.exists("transcribeme.msg"));
        // Nothing was started with the half-written text, however long the wait was.
        QVERIFY(services_->programs().commandLines().isEmpty());
        const QString waiting = "Watchkeep - transcribeme.msg still being written - waiting";
        QCOMPARE(drop.logMessages(), logged ? QStringList{waiting} : QStringList{});
        // The writer finishes the request and closes it: the whole request is served.
        QVERIFY(writer.write(" second half\r\n") > 0);
        // Closing writes out what QFile still buffers and ends the writing, so the next tick may
        // read the file.
        writer.close();
        dispatcher.tick();
        QVERIFY(!drop.exists("transcribeme.msg"));
        QVERIFY(!services_->programs().commandLines().isEmpty());
        // Both halves arrive as one argument, which shows that the file was read only after it was
        // complete.
        QVERIFY(services_->programs().commandLines().last().endsWith("\"first half second half\""));
        QCOMPARE(drop.logMessages().count(waiting), logged ? 1 : 0);
    }

    // A tick that looked at every request file and found none says so; one that found any
    // (served, refused, still being written) does not, so that the next tick looks again.
    void aTickSaysWhenItFoundNoRequest_data() {
        QTest::addColumn<QString>("present");
        QTest::addColumn<bool>("foundNone");
        QTest::newRow("none") << "" << true;
        QTest::newRow("one served") << "scan" << false;
        QTest::newRow("one refused") << "pipe" << false;
        QTest::newRow("one still being written") << "open" << false;
    }
    void aTickSaysWhenItFoundNoRequest() {
        QFETCH(QString, present);
        QFETCH(bool, foundNone);
        wk::test::DropFolder drop;
        // The file object exists in every row but is opened only in the "open" row. Closing it
        // later does nothing in the others.
        QFile writer(drop.path("scanme.msg"));
        if (present == "scan" || present == "open") {
            drop.writeRequest("scanme.msg", {"Smith"});
        }
        if (present == "open") {
            QVERIFY(writer.open(QIODevice::Append));
        }
        if (present == "pipe") {
            QVERIFY(::mkfifo(QFile::encodeName(drop.path("transcribeme.msg")).constData(), 0600) ==
                    0);
        }
        wk::RequestDispatcher dispatcher = makeDispatcher();
        QVERIFY(!dispatcher.foundNoRequest());  // nothing is known before the first look
        dispatcher.tick();
        QCOMPARE(dispatcher.foundNoRequest(), foundNone);
        writer.close();
        dispatcher.tick();  // serves what waited
        // A second tick is needed because one that served a waiting request has found something
        // and so can't report an empty folder.
        dispatcher.tick();
        QVERIFY(dispatcher.foundNoRequest());
        QCOMPARE(journal_, present == "scan" || present == "open" ? QStringList{"scan shown"}
                                                                  : QStringList{});
    }

    void aMissingDropFolderDispatchesNothing() {
        wk::test::DropFolder drop;
        drop.writeRequest("scanme.msg", {"Smith"});
        drop.writeRequest("transcribeme.msg", {"x"});
        const QString missing = drop.path("missing");
        wk::RequestDispatcher dispatcher = makeDispatcher();
        // The variable is changed after the dispatcher is built, so the test relies on the folder
        // being looked up at each tick and not kept from construction.
        qputenv("WATCHKEEP_DROP_FOLDER", QFile::encodeName(missing));
        dispatcher.tick();
        // Set back before the first check, because a failing check leaves the test at once and
        // would otherwise leave the variable pointing at the missing folder.
        qputenv("WATCHKEEP_DROP_FOLDER", QFile::encodeName(drop.root()));
        QVERIFY(journal_.isEmpty());
        QCOMPARE(minimised_, 0);
        // The dispatcher must not create the folder it didn't find.
        QVERIFY(!QFileInfo::exists(missing));
        QVERIFY(drop.exists("scanme.msg"));
        QVERIFY(drop.exists("transcribeme.msg"));
        QVERIFY(drop.logMessages().isEmpty());
        // The same requests are served once the folder is there again.
        dispatcher.tick();
        QCOMPARE(journal_, QStringList{"scan shown"});
        QVERIFY(!drop.exists("transcribeme.msg"));
    }

private:
    wk::RequestDispatcher makeDispatcher() {
        wk::RequestWindows windows;
        windows.scanDocument = [this] {
            return std::make_unique<StandInWindow>(&journal_, "scan", "scanme.msg");
        };
        windows.videoCapture = [this] {
            return std::make_unique<StandInWindow>(&journal_, "capture", "captureme.msg");
        };
        windows.handwriting = [this](const QString&, const QString&) {
            return std::make_unique<StandInWindow>(&journal_, "notes", "tabletme.msg");
        };
        windows.scanPhoto = [this] {
            return std::make_unique<StandInWindow>(&journal_, "photo", "scanphotome.msg");
        };
        // The dictation window is owned by the fixture and lent out as a plain pointer, while the
        // other factories hand over a new window per call. Calling makeDispatcher() again destroys
        // the previous one, so a test should use one dispatcher at a time.
        dictation_ = std::make_unique<StandInWindow>(&journal_, "dictation", "dictateme.msg");
        windows.dictation = [this] { return dictation_.get(); };
        return wk::RequestDispatcher(*services_, std::move(windows), [this] { ++minimised_; });
    }

    QStringList journal_;
    // Counts the calls of the minimise callback given to the dispatcher.
    int minimised_ = 0;
    std::unique_ptr<StandInWindow> dictation_;
    // Made anew by init() and released by cleanup(). The dispatcher is built from it, so it has to
    // live until the test function has returned.
    std::unique_ptr<wk::test::TestServices> services_;
};

// Supplies main() with the application object that the dialogs need. The moc output is included
// after it because the class with Q_OBJECT is declared in a source file, not in a header.
QTEST_MAIN(TestDispatcher)
#include "tst_dispatcher.moc"
