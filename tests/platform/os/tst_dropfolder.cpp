/*
 * Checks the folder through which Watchkeep and Windows programs exchange files. The tests cover
 * where the folder is, look-up and deletion that ignore case, translation between Windows and
 * local paths, whether another holder still has a file open for writing, and which names and
 * entries a request may have written. Most of them create a DropFolder from the test support, put
 * entries in it under exact spellings and compare what the functions answer with drop.path() or
 * drop.root(). Look-ups are repeated after the folder has changed, because an answer from an
 * earlier listing must not outlive the change.
 */
#include "platform/os/dropfolder.h"
#include "tests/support/testsupport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QProcess>
#include <QtTest>
#include <csignal>

using namespace wk::os;

class TestDropFolder : public QObject {
    Q_OBJECT
private slots:
    // Walks down the sources of the root by taking one setting away at a time: the folder
    // variable, then drive_c below WINEPREFIX, then .wine in the home directory. The first value
    // ends in a slash and the result does not, so callers can add "/name" themselves.
    void rootFollowsTheEnvironment() {
        const QByteArray saved = qgetenv("WATCHKEEP_DROP_FOLDER");
        const QByteArray savedPrefix = qgetenv("WINEPREFIX");
        qputenv("WATCHKEEP_DROP_FOLDER", "/srv/drop/");
        QCOMPARE(dropFolderRoot(), QStringLiteral("/srv/drop"));
        qunsetenv("WATCHKEEP_DROP_FOLDER");
        qputenv("WINEPREFIX", "/home/doc/.wine-ostrel");
        QCOMPARE(dropFolderRoot(), QStringLiteral("/home/doc/.wine-ostrel/drive_c/corbeck"));
        qunsetenv("WINEPREFIX");
        QCOMPARE(dropFolderRoot(), QDir::homePath() + "/.wine/drive_c/corbeck");
        qputenv("WATCHKEEP_DROP_FOLDER", saved);
        qputenv("WINEPREFIX", savedPrefix);
        // qgetenv gives an empty array for an unset variable too, so putting it back would leave
        // WINEPREFIX defined but empty. It is removed instead.
        if (savedPrefix.isEmpty()) {
            qunsetenv("WINEPREFIX");
        }
    }

    // Only a holder that can write counts; a reader does not make the file busy. A missing file
    // and a FIFO both answer false, and the FIFO must not make the check wait for a peer.
    void seesAFileStillOpenForWriting_data() {
        QTest::addColumn<QString>("holder");
        QTest::addColumn<bool>("writing");
        QTest::newRow("closed") << "none" << false;
        QTest::newRow("held for writing") << "write" << true;
        QTest::newRow("held for appending") << "append" << true;
        QTest::newRow("held for reading") << "read" << false;
        QTest::newRow("missing") << "missing" << false;
        QTest::newRow("fifo") << "fifo" << false;
    }
    void seesAFileStillOpenForWriting() {
        QFETCH(QString, holder);
        QFETCH(bool, writing);
        wk::test::DropFolder drop;
        const QString path = drop.path("scanme.msg");
        if (holder == "fifo") {
            QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
        } else if (holder != "missing") {
            drop.writeRequest("scanme.msg", {"Smith"});
        }
        // Opened in this same process and kept open over the check, so a writer is noticed even
        // when it is the caller itself.
        QFile held(path);
        if (holder == "write") {
            QVERIFY(held.open(QIODevice::WriteOnly));
        } else if (holder == "append") {
            QVERIFY(held.open(QIODevice::Append));
        } else if (holder == "read") {
            QVERIFY(held.open(QIODevice::ReadOnly));
        }
        QCOMPARE(fileOpenForWriting(path), writing);
        // Does nothing in the rows that opened nothing. After it no holder is left, so every row
        // has to answer false.
        held.close();
        QVERIFY(!fileOpenForWriting(path));
    }

    // A writer that opens the request again and again while it is checked: the check must
    // neither end this process (the lease's break signal) nor keep the writer from writing.
    void aWriterReopeningTheFileWhileItIsCheckedHarmsNeither_data() {
        QTest::addColumn<bool>("signalReset");
        QTest::newRow("as started") << false;
        // A library may put the signal back to its default at any time.
        QTest::newRow("signal reset to its default") << true;
    }
    void aWriterReopeningTheFileWhileItIsCheckedHarmsNeither() {
        QFETCH(bool, signalReset);
        wk::test::DropFolder drop;
        // Starts out empty, so that the size at the end counts the writer's lines and nothing
        // else.
        drop.writeBytes("transcribeme.msg", "");
        const QString path = drop.path("transcribeme.msg");
        const QString done = drop.path("writer.done");
        constexpr int kOpens = 40000;
        if (signalReset) {
            QVERIFY(fileOpenForWriting(path) == false);  // whatever it set up is in place now
            // The default action of SIGIO ends the process, so from here on a check has to cope
            // with its earlier set-up having been undone.
            std::signal(SIGIO, SIG_DFL);
        }
        QProcess writer;
        // The words after the script become $0, $1 and $2: a name for the shell, the request file
        // and the marker. Each >> opens the file anew, which gives the 40000 opens the checks have
        // to compete with. The marker is created after the last of them and ends the loop below.
        writer.start("/bin/sh", {"-c",
                                 "i=0; while [ $i -lt " + QString::number(kOpens) +
                                     " ]; do echo x >> \"$1\"; i=$((i+1)); done; : > \"$2\"",
                                 "writer", path, done});
        QVERIFY(writer.waitForStarted());
        qint64 checks = 0;
        while (!QFileInfo::exists(done)) {
            fileOpenForWriting(path);
            ++checks;
        }
        QVERIFY(writer.waitForFinished());
        QCOMPARE(writer.exitStatus(), QProcess::NormalExit);
        QCOMPARE(writer.exitCode(), 0);
        // Every open of the writer went through and wrote its line.
        QCOMPARE(QFileInfo(path).size(), qint64(2) * kOpens);
        QVERIFY(checks > 0);
        QVERIFY(!fileOpenForWriting(path));
    }

    // An existing entry is returned with the spelling it has on disk, whatever was asked for; a
    // name with no entry comes back as given, ready to be created.
    void findsEntriesWhateverTheirCase() {
        wk::test::DropFolder drop;
        drop.writeBytes("SWITCH.EXE", "x");
        QCOMPARE(dropPath("switch.exe"), drop.path("SWITCH.EXE"));
        QVERIFY(dropFileExists("Switch.Exe"));
        // A new file gets the spelling asked for.
        QCOMPARE(dropPath("scanme.tok"), drop.path("scanme.tok"));
        QVERIFY(!dropFileExists("scanme.tok"));
    }

    // The same question has three answers as the folder changes: the upper-case name, the renamed
    // one, and after removal the spelling asked for. A spelling remembered from an earlier look-up
    // would give a path that no longer exists.
    void findsNamesThatChangeBetweenLookUps() {
        wk::test::DropFolder drop;
        drop.writeBytes("SCANNED.ZIP", "x");
        QCOMPARE(dropPath("scanned.zip"), drop.path("SCANNED.ZIP"));
        QVERIFY(QFile::rename(drop.path("SCANNED.ZIP"), drop.path("Scanned.Zip")));
        QCOMPARE(dropPath("scanned.zip"), drop.path("Scanned.Zip"));
        QVERIFY(QFile::remove(drop.path("Scanned.Zip")));
        QCOMPARE(dropPath("scanned.zip"), drop.path("scanned.zip"));
        QVERIFY(!dropFileExists("SCANNED.ZIP"));
    }

    // Ostrel writes two files within one step of the folder's coarse clock, and a look-up
    // falls between them: the folder's time does not move for the second one, which must
    // still be found.
    void findsANameAddedWithinTheFoldersTimeStep() {
        wk::test::DropFolder drop;
        drop.writeBytes("users.txt", "x");
        struct stat before {};
        // Taken before the look-up lists the folder, so that the same times can be put back after
        // the second file is written.
        QVERIFY(::stat(QFile::encodeName(drop.root()).constData(), &before) == 0);
        QVERIFY(!dropFileExists("scanme.msg"));  // the folder is listed now
        drop.writeBytes("SCANME.MSG", "x");
        // utimensat expects the access time first and the modification time second. Restoring both
        // makes the folder look unchanged since the listing, so a look-up that trusted the
        // modification time alone would miss the new file.
        const timespec times[2] = {before.st_atim, before.st_mtim};
        QVERIFY(::utimensat(AT_FDCWD, QFile::encodeName(drop.root()).constData(), times, 0) == 0);
        QVERIFY(dropFileExists("scanme.msg"));
        QCOMPARE(dropPath("scanme.msg"), drop.path("SCANME.MSG"));
    }

    // A folder under a request's name is neither reported as a file nor removed. The delete
    // answers false here because the entry is still there, whereas a name with no entry at all
    // counts as deleted.
    void foldersAreNotFiles() {
        wk::test::DropFolder drop;
        QVERIFY(QDir().mkdir(drop.path("scanme.msg")));
        QVERIFY(!dropFileExists("scanme.msg"));
        QVERIFY(!dropFileDelete("scanme.msg"));
    }

    void deletesWhateverTheCase() {
        wk::test::DropFolder drop;
        drop.writeBytes("SCANNED.ZIP", "x");
        QVERIFY(dropFileDelete("scanned.zip"));
        QVERIFY(!drop.exists("SCANNED.ZIP"));
        QVERIFY(dropFileDelete("scanned.zip"));  // already gone
    }

    // A Windows program sees one file whatever the spelling; a stale spelling left behind
    // would later be taken for the file.
    void deletesEverySpelling_data() {
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QString>("deleted");
        QTest::newRow("stale lower beside upper")
            << QStringList{"SCAN.TIF", "scan.tif"} << "SCAN.TIF";
        QTest::newRow("named in the other case")
            << QStringList{"SCAN.TIF", "scan.tif"} << "scan.tif";
        QTest::newRow("three spellings, none exact")
            << QStringList{"SCAN.TIF", "scan.tif", "Scan.Tif"} << "sCaN.tIf";
        // É and é have to be matched as well, so folding the case of ASCII letters alone would not
        // be enough.
        QTest::newRow("eight-bit name")
            << QStringList{u"NOTÉ.WAV"_qs, u"noté.wav"_qs} << u"Noté.wav"_qs;
    }
    void deletesEverySpelling() {
        QFETCH(QStringList, present);
        QFETCH(QString, deleted);
        wk::test::DropFolder drop;
        for (const QString& name : present) {
            drop.writeBytes(name, name.toUtf8());
        }
        // Shares its first letters and its ending with the names deleted, and has to survive: the
        // whole name is compared, not a part of it.
        drop.writeBytes("SCANNED.TIF", "other");
        QVERIFY(dropFileExists(deleted));
        QVERIFY(dropFileDelete(deleted));
        for (const QString& name : present) {
            QVERIFY2(!drop.exists(name), qPrintable(name));
        }
        QVERIFY(!dropFileExists(deleted));
        QVERIFY(drop.exists("SCANNED.TIF"));
    }

    // With several spellings present, a name that matches none exactly always finds the
    // same one (the first in sorted order); an exact spelling finds itself.
    void lookUpAmongSpellingsIsDeterministic() {
        wk::test::DropFolder drop;
        // Created in the reverse of their sorted order, so that taking the first one made would
        // give a different answer.
        for (const char* name : {"scan.tif", "Scan.tif", "SCAN.TIF"}) {
            drop.writeBytes(QString::fromLatin1(name), QByteArray(name));
        }
        for (int i = 0; i < 5; ++i) {
            // Capitals sort before small letters, so the order is SCAN.TIF, Scan.tif, scan.tif.
            // The name asked for matches none of them exactly and gets the first.
            QCOMPARE(dropPath("scan.TIF"), drop.path("SCAN.TIF"));
            QCOMPARE(dropPath("Scan.tif"), drop.path("Scan.tif"));
            QCOMPARE(dropPath("scan.tif"), drop.path("scan.tif"));
        }
        QVERIFY(QFile::remove(drop.path("SCAN.TIF")));
        // With SCAN.TIF gone the next in sorted order is chosen, although scan.tif differs from
        // the name asked for in its ending alone.
        QCOMPARE(dropPath("scan.TIF"), drop.path("Scan.tif"));
    }

    void mapsWindowsPaths_data() {
        QTest::addColumn<QString>("windows");
        QTest::addColumn<QString>("relative");  // to the root; "-" when not mapped
        QTest::newRow("file") << "c:\\corbeck\\body.wav"
                              << "/body.wav";
        QTest::newRow("upper case") << "C:\\CORBECK\\body.wav"
                                    << "/body.wav";
        QTest::newRow("folder itself") << "c:\\corbeck"
                                       << "";
        // The trailing backslash is dropped, so both spellings of the folder map to the root
        // itself.
        QTest::newRow("folder with slash") << "c:\\corbeck\\"
                                           << "";
        QTest::newRow("sub folder") << "c:\\corbeck\\a\\b.jpg"
                                    << "/a/b.jpg";
        QTest::newRow("elsewhere") << "c:\\windows\\x"
                                   << "-";
        QTest::newRow("option") << "-exit"
                                << "-";
    }
    // Command-line words can be passed through without sorting them first: a word that is no path
    // into the folder, such as -exit, comes back as it was with the flag false.
    void mapsWindowsPaths() {
        QFETCH(QString, windows);
        QFETCH(QString, relative);
        wk::test::DropFolder drop;
        bool mapped = false;
        const QString local = localFromWindowsPath(windows, &mapped);
        if (relative == "-") {
            QVERIFY(!mapped);
            QCOMPARE(local, windows);
        } else {
            QVERIFY(mapped);
            QCOMPARE(local, drop.root() + relative);
        }
    }

    void spellsWindowsPaths_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("windows");
        QTest::addColumn<QString>("relative");  // where it maps back to, from the root
        QTest::newRow("file") << "SCAN.TIF"
                              << "c:\\corbeck\\SCAN.TIF"
                              << "/SCAN.TIF";
        QTest::newRow("name with blanks") << "my notes.wav"
                                          << "c:\\corbeck\\my notes.wav"
                                          << "/my notes.wav";
        // An empty name means the folder. Ending it in a backslash would put that backslash before
        // the closing quote once the path is quoted on a command line.
        QTest::newRow("folder itself: no trailing backslash") << ""
                                                              << "c:\\corbeck"
                                                              << "";
    }
    void spellsWindowsPaths() {
        QFETCH(QString, name);
        QFETCH(QString, windows);
        QFETCH(QString, relative);
        wk::test::DropFolder drop;
        QCOMPARE(windowsDropPath(name), windows);
        // What is spelt for a Windows program reads back as the same local entry.
        bool mapped = false;
        QCOMPARE(localFromWindowsPath(windowsDropPath(name), &mapped), drop.root() + relative);
        QVERIFY(mapped);
    }

    // Names a request gives for a file Watchkeep writes or deletes: the start of the
    // reason when refused, empty when allowed.
    void requestedNames_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("reason");
        const QString table = "is a table of the practice";
        const QString program = "is a program of the site";
        const QString request = "is a request, token or result file";
        // Blanks and further dots inside a name are allowed.
        QTest::newRow("note image") << "note 1.v2.jpg"
                                    << "";
        QTest::newRow("recording") << "notes1.wav"
                                   << "";
        QTest::newRow("8-bit") << QStringLiteral("lettre_é.wma") << "";
        QTest::newRow("a table") << "specialist.DB" << table;
        QTest::newRow("a table, other case") << "PLETS.db" << table;
        QTest::newRow("a table's index") << "plets.PX" << table;
        QTest::newRow("a table's memo") << "SPECIALIST.MB" << table;
        // Windows ignores dots and blanks at the end of a file name, so this one would still reach
        // plets.db.
        QTest::newRow("a table, trailing dot and blank") << "plets.db. " << table;
        // U+017F is the long s, whose capital is the ordinary S, so a comparison that ignores case
        // can take this name for specialist.db.
        QTest::newRow("a table, long s") << QStringLiteral("\u017Fpecialist.db") << table;
        QTest::newRow("recording template") << "Empty.Wav"
                                            << "is a template of the site";
        QTest::newRow("blank paper") << "BLANKPAPER.JPG"
                                     << "is a template of the site";
        QTest::newRow("scan program") << "VAZUVURID.EXE" << program;
        QTest::newRow("converter") << "wav2wma.exe" << program;
        QTest::newRow("any program") << "setup.Exe" << program;
        QTest::newRow("a library") << "MMWMA.DLL" << program;
        QTest::newRow("daily log") << "Watchkeep_2026_12_18.log"
                                   << "is a log";
        QTest::newRow("crash log") << "watchkeep.LOG"
                                   << "is a log";
        QTest::newRow("users") << "users.txt"
                               << "is a list of the practice system";
        QTest::newRow("scan types") << "SCANTYPE.TXT"
                                    << "is a list of the practice system";
        QTest::newRow("new scan type") << "scantype.new"
                                       << "is a list of the practice system";
        QTest::newRow("a request") << "scanme.msg" << request;
        QTest::newRow("a pedal marker") << "leftpedal.msg" << request;
        QTest::newRow("a result") << "DICTATEME.OK" << request;
        QTest::newRow("a token") << "captureme.tok" << request;
        QTest::newRow("the scan") << "scan.tif"
                                  << "is a file of the document scan";
        QTest::newRow("the zipped scan") << "SCANNED.ZIP"
                                         << "is a file of the document scan";
        QTest::newRow("the scan's work file") << "scanned.tmp"
                                              << "is a file of the document scan";
        // Nothing is left of this name once the trailing dots are dropped.
        QTest::newRow("only dots") << "..."
                                   << "is not a file name";
        QTest::newRow("parent") << ".."
                                << "is not a file name";
        QTest::newRow("empty") << ""
                               << "no file name is given";
        QTest::newRow("folder part") << "sub\\x.wav"
                                     << "is not a plain file name";
        // On Windows a colon after a file name selects a separate data stream of that file, so the
        // part before it is not the whole name.
        QTest::newRow("stream") << "x.wav:secret"
                                << "is not a plain file name";
        QTest::newRow("wildcard") << "*.wav"
                                  << "is not a plain file name";
    }
    void requestedNames() {
        QFETCH(QString, name);
        QFETCH(QString, reason);
        wk::test::DropFolder drop;
        const QString problem = requestedNameProblem(name);
        // The folder is empty in this test, so requestedFileProblem has no entry to object to and
        // has to agree with the check of the name alone, here and in the last line.
        if (reason.isEmpty()) {
            QCOMPARE(problem, QString());
            QCOMPARE(requestedFileProblem(name), QString());
            return;
        }
        QVERIFY2(problem.contains(reason), qPrintable(problem));
        // An empty name has nothing to quote, so its message is the one that does not begin with
        // the name.
        if (reason != "no file name is given") {
            QVERIFY2(problem.startsWith('"' + name + '"'), qPrintable(problem));
        }
        QCOMPARE(requestedFileProblem(name), problem);
    }

    // What stands in the folder under an allowed name: only a regular file (or nothing)
    // may be written; a link, wherever it leads, a FIFO or a folder is refused, and
    // opening any of them neither follows the link nor waits.
    void requestedEntries_data() {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("reason");
        QTest::newRow("nothing yet") << "missing"
                                     << "";
        QTest::newRow("a file") << "file"
                                << "";
        QTest::newRow("link out of the folder") << "outside link"
                                                << "is a link";
        QTest::newRow("dangling link out") << "dangling link"
                                           << "is a link";
        QTest::newRow("link to a table") << "table link"
                                         << "is a link";
        QTest::newRow("fifo") << "fifo"
                              << "is not a regular file";
        QTest::newRow("folder") << "folder"
                                << "is not a regular file";
    }
    void requestedEntries() {
        QFETCH(QString, entry);
        QFETCH(QString, reason);
        wk::test::DropFolder drop;
        QTemporaryDir outside;
        // Present in every row, so that the check near the end can show that a link to it did not
        // get it emptied.
        drop.writeBytes("specialist.DB", "table");
        const QString path = drop.path("notes1.wav");
        const QByteArray local = QFile::encodeName(path);
        if (entry == "file") {
            drop.writeBytes("notes1.wav", "old");
        } else if (entry == "outside link") {
            QFile far(outside.filePath("far.wav"));
            QVERIFY(far.open(QIODevice::WriteOnly));
            far.write("far");
            far.close();
            QVERIFY(QFile::link(far.fileName(), path));
        } else if (entry == "dangling link") {
            // The target does not exist. An open with O_CREAT that followed the link would create
            // it outside the folder.
            QVERIFY(QFile::link(outside.filePath("new.wav"), path));
        } else if (entry == "table link") {
            QVERIFY(QFile::link(drop.path("specialist.DB"), path));
        } else if (entry == "fifo") {
            QVERIFY(::mkfifo(local.constData(), 0600) == 0);
        } else if (entry == "folder") {
            QVERIFY(QDir(drop.root()).mkdir("notes1.wav"));
        }
        const QString problem = requestedFileProblem("notes1.wav");
        // O_TRUNC makes a wrongly followed link visible, because its target would lose its bytes.
        // For the two allowed rows it means that the file is created, or its old content removed.
        const int fd = openRegularFile(path, O_WRONLY | O_CREAT | O_TRUNC);
        // Saved at once, since close and the Qt calls below may change errno.
        const int error = errno;
        if (fd >= 0) {
            ::close(fd);
        }
        if (reason.isEmpty()) {
            QCOMPARE(problem, QString());
            QVERIFY(fd >= 0);
            QCOMPARE(drop.readBytes("notes1.wav"), QByteArray());
            return;
        }
        QVERIFY2(problem.startsWith("\"notes1.wav\" " + reason), qPrintable(problem));
        QVERIFY(fd < 0);
        // The code depends on the kind of entry. On Linux a link opened without following gives
        // ELOOP, a FIFO opened for writing without waiting and without a reader gives ENXIO, and a
        // folder opened for writing gives EISDIR.
        QVERIFY(error == ELOOP || error == EINVAL || error == ENXIO || error == EISDIR);
        QCOMPARE(drop.readBytes("specialist.DB"), QByteArray("table"));
        // Neither asking about the entry nor trying to open it may have created the target of the
        // dangling link.
        QVERIFY(!QFile::exists(outside.filePath("new.wav")));
        if (entry == "outside link") {
            QFile far(outside.filePath("far.wav"));
            QVERIFY(far.open(QIODevice::ReadOnly));
            QCOMPARE(far.readAll(), QByteArray("far"));
        }
    }
};

QTEST_GUILESS_MAIN(TestDropFolder)
#include "tst_dropfolder.moc"
