// The scan program itself, run as the scan document window runs it, scanning from SANE's
// test backend (each case gives the program a SANE configuration of its own).

#include "core/waits.h"
#include "tests/support/testsupport.h"
#include "tests/support/tiffread.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>

namespace {

const int kG4 = COMPRESSION_CCITTFAX4;

// A SANE configuration for one run of the program: the test backend (or none) with
// extra settings for its test.conf.
class SaneSetup {
public:
    explicit SaneSetup(const QStringList& settings = {}, bool withTestBackend = true) {
        write(QStringLiteral("dll.conf"), withTestBackend ? "test\n" : "");
        QByteArray conf =
            "number_of_devices 2\nresolution_min 1.0\nresolution_max 1200.0\n"
            "resolution_quant 1.0\nbr_x 80.0\nbr_y 100.0\n";
        for (const QString& line : settings) {
            conf += line.toUtf8() + '\n';
        }
        write(QStringLiteral("test.conf"), conf);
    }
    QString path() const { return dir_.path(); }

private:
    void write(const QString& name, const QByteArray& bytes) {
        QFile f(dir_.filePath(name));
        if (f.open(QIODevice::WriteOnly)) {
            f.write(bytes);
        }
    }
    QTemporaryDir dir_;
};

struct Outcome {
    int exitCode = -1;
    QString messages;
};

// flags: the nine Y/N fields in order ADF, scanner dialog, invert, deskew, duplex,
// colour, border, feed, compatibility.
QStringList arguments(const QString& file, const QString& pages, int dpi, const QString& flags) {
    QStringList args{file};
    if (!pages.isEmpty()) {
        args += pages.split(u' ');
    }
    args.append(QString::number(dpi));
    for (QChar f : flags) {
        args.append(QString(f));
    }
    return args;
}

// desktop: a QPA platform for the program (it then shows its window), or none.
Outcome runProgram(const QStringList& args, const SaneSetup& sane, const QString& desktop = {}) {
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("SANE_CONFIG_DIR"), sane.path());
    env.remove(QStringLiteral("SANE_DEFAULT_DEVICE"));
    // No desktop: several flatbed pages cannot be asked for.
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    if (!desktop.isEmpty()) {
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), desktop);
    }
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(VAZUVURID_PATH), args);
    if (!program.waitForFinished(120000)) {
        program.kill();
        program.waitForFinished();
        return {};
    }
    Outcome outcome;
    outcome.exitCode = program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
    outcome.messages = QString::fromLocal8Bit(program.readAllStandardError());
    return outcome;
}

}  // namespace

class TestVazuvurid : public QObject {
    Q_OBJECT
private slots:
    void scans_data();
    void scans();
    void appendsToAnExistingScan();
    void failureLeavesTheScanFileAlone_data();
    void failureLeavesTheScanFileAlone();
    void invertsWhenAsked_data();
    void invertsWhenAsked();
    void runsFromTheWindowsCommandLine();
    void refusesAScanFileWhoseChainLoops();
    void endedFromOutsideLeavesNoWorkFile_data();
    void endedFromOutsideLeavesNoWorkFile();
    void withAndWithoutItsWindow_data();
    void withAndWithoutItsWindow();
};

void TestVazuvurid::scans_data() {
    QTest::addColumn<QString>("pages");
    QTest::addColumn<QString>("flags");
    QTest::addColumn<int>("expectedPages");
    QTest::addColumn<int>("compression");
    QTest::addColumn<int>("photometric");
    QTest::addColumn<QString>("message");  // part of what the program reports

    QTest::newRow("feeder, three pages, black and white")
        << "3"
        << "YNNNNNNNN" << 3 << kG4 << int(PHOTOMETRIC_MINISWHITE) << "3 page(s) added";
    // The test backend's feeder holds ten pages.
    QTest::newRow("feeder, zero takes every page")
        << "0"
        << "YNNNNNNNN" << 10 << kG4 << int(PHOTOMETRIC_MINISWHITE) << "10 page(s)";
    QTest::newRow("feeder, more than it holds")
        << "12"
        << "YNNNNNNNN" << 10 << kG4 << int(PHOTOMETRIC_MINISWHITE) << "10 page(s)";
    QTest::newRow("duplex where the scanner has none: fronts of two sheets")
        << "2"
        << "NNNNYNNNN" << 2 << kG4 << int(PHOTOMETRIC_MINISWHITE) << "both sides";
    QTest::newRow("flatbed, colour")
        << "1"
        << "NNNNNYNNN" << 1 << int(COMPRESSION_JPEG) << int(PHOTOMETRIC_YCBCR) << "1 page(s) added";
    QTest::newRow("flatbed, colour, compatibility mode")
        << "1"
        << "NNNNNYNNY" << 1 << int(COMPRESSION_LZW) << int(PHOTOMETRIC_RGB) << "";
    QTest::newRow("scanner dialog, deskew, border and feed flags on")
        << "1"
        << "NYNYNNYYN" << 1 << kG4 << int(PHOTOMETRIC_MINISWHITE) << "";
    QTest::newRow("flatbed, two pages without a desktop to ask")
        << "2"
        << "NNNNNNNNN" << 1 << kG4 << int(PHOTOMETRIC_MINISWHITE) << "one page";
    QTest::newRow("empty pages field: one flatbed page")
        << ""
        << "NNNNNNNNN" << 1 << kG4 << int(PHOTOMETRIC_MINISWHITE) << "";
}

void TestVazuvurid::scans() {
    QFETCH(QString, pages);
    QFETCH(QString, flags);
    QFETCH(int, expectedPages);
    QFETCH(int, compression);
    QFETCH(int, photometric);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("SCAN.TIF"));
    SaneSetup sane;
    const Outcome run = runProgram(arguments(file, pages, 100, flags), sane);
    QVERIFY2(run.exitCode == 0, qPrintable(run.messages));
    QVERIFY2(run.messages.contains(message), qPrintable(run.messages));
    const QList<TiffPage> written = readTiffPages(file);
    QCOMPARE(written.size(), expectedPages);
    for (const TiffPage& page : written) {
        QCOMPARE(page.compression, compression);
        QCOMPARE(page.photometric, photometric);
        QCOMPARE(page.xResolution, 100.0f);
        QVERIFY(qAbs(page.width - 315) <= 1);  // 80 mm at 100 dpi
    }
    // Only the scan file: the work file is gone.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("SCAN.TIF")});
}

void TestVazuvurid::appendsToAnExistingScan() {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("SCAN.TIF"));
    SaneSetup sane({"test-picture \"Color pattern\""});
    QCOMPARE(runProgram(arguments(file, "2", 50, "YNNNNYNNN"), sane).exitCode, 0);
    const QList<TiffPage> first = readTiffPages(file);
    QCOMPARE(first.size(), 2);
    const Outcome second = runProgram(arguments(file, "3", 50, "YNNNNNNNN"), sane);
    QCOMPARE(second.exitCode, 0);
    QVERIFY(second.messages.contains(QStringLiteral("5 in the file")));
    const QList<TiffPage> all = readTiffPages(file);
    QCOMPARE(all.size(), 5);
    QCOMPARE(all[0].pixels, first[0].pixels);
    QCOMPARE(all[1].pixels, first[1].pixels);
    QCOMPARE(all[0].compression, int(COMPRESSION_JPEG));
    QCOMPARE(all[4].compression, kG4);
}

void TestVazuvurid::withAndWithoutItsWindow_data() {
    QTest::addColumn<QStringList>("args");  // before the scan file
    QTest::addColumn<QString>("pages");
    QTest::addColumn<QString>("flags");
    QTest::addColumn<int>("written");
    QTest::addColumn<QString>("message");
    // On a desktop the scan runs behind the program's window.
    QTest::newRow("window, feeder") << QStringList{} << "2"
                                    << "YNNNNNNNN" << 2 << "2 page(s) added";
    // --no-window: as without a desktop, so no question for the second flatbed page.
    QTest::newRow("--no-window, flatbed")
        << QStringList{"--no-window"} << "2"
        << "NNNNNNNNN" << 1 << "no desktop to ask for the next page";
}

void TestVazuvurid::withAndWithoutItsWindow() {
    QFETCH(QStringList, args);
    QFETCH(QString, pages);
    QFETCH(QString, flags);
    QFETCH(int, written);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("SCAN.TIF"));
    SaneSetup sane;
    const Outcome outcome =
        runProgram(args + arguments(file, pages, 50, flags), sane, QStringLiteral("offscreen"));
    QCOMPARE(outcome.exitCode, 0);
    QVERIFY2(outcome.messages.contains(message), qPrintable(outcome.messages));
    QCOMPARE(readTiffPages(file).size(), written);
}

void TestVazuvurid::failureLeavesTheScanFileAlone_data() {
    QTest::addColumn<QStringList>("settings");
    QTest::addColumn<bool>("withTestBackend");
    QTest::addColumn<QStringList>("args");  // after the scan file; empty: the usual ones
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    QTest::newRow("no scanner") << QStringList{} << false << QStringList{} << 3
                                << "no scanner was found";
    QTest::newRow("paper jam") << QStringList{"read-status-code SANE_STATUS_JAMMED"} << true
                               << QStringList{} << 4 << "jammed";
    QTest::newRow("empty feeder") << QStringList{"read-status-code SANE_STATUS_NO_DOCS"} << true
                                  << QStringList{} << 5 << "feeder is empty";
    QTest::newRow("bad command line")
        << QStringList{} << true << QStringList{"1", "200", "N", "N", "maybe"} << 2 << "usage:";
}

void TestVazuvurid::failureLeavesTheScanFileAlone() {
    QFETCH(QStringList, settings);
    QFETCH(bool, withTestBackend);
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("SCAN.TIF"));
    SaneSetup good;
    QCOMPARE(runProgram(arguments(file, "1", 50, "YNNNNNNNN"), good).exitCode, 0);
    const QByteArray before = wk::test::fileBytes(file);

    SaneSetup sane(settings, withTestBackend);
    const Outcome run = runProgram(
        args.isEmpty() ? arguments(file, "2", 50, "YNNNNNNNN") : QStringList{file} + args, sane);
    QCOMPARE(run.exitCode, exitCode);
    QVERIFY2(run.messages.contains(message), qPrintable(run.messages));
    QCOMPARE(wk::test::fileBytes(file), before);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("SCAN.TIF")});
}

void TestVazuvurid::invertsWhenAsked_data() {
    QTest::addColumn<QString>("flags");
    QTest::addColumn<QRgb>("colour");
    // The test backend's picture is solid black.
    QTest::newRow("black and white") << "NNNNNNNNN" << qRgb(0, 0, 0);
    QTest::newRow("black and white, inverted") << "NNYNNNNNN" << qRgb(255, 255, 255);
    QTest::newRow("colour") << "NNNNNYNNY" << qRgb(0, 0, 0);
    QTest::newRow("colour, inverted") << "NNYNNYNNY" << qRgb(255, 255, 255);
}

void TestVazuvurid::invertsWhenAsked() {
    QFETCH(QString, flags);
    QFETCH(QRgb, colour);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("SCAN.TIF"));
    SaneSetup sane;
    QCOMPARE(runProgram(arguments(file, "1", 50, flags), sane).exitCode, 0);
    const QList<TiffPage> pages = readTiffPages(file);
    QCOMPARE(pages.size(), 1);
    QVERIFY(nearlyUniform(pages[0].pixels, colour, 0));
}

// The window's own way: the Windows command line through the program runner, the
// program found in the drop folder as VAZUVURID.EXE, and the scan file found whatever
// the case of its name.
void TestVazuvurid::runsFromTheWindowsCommandLine() {
    wk::test::DropFolder drop;
    QVERIFY(
        QFile::copy(QStringLiteral(VAZUVURID_PATH), drop.path(QStringLiteral("VAZUVURID.EXE"))));
    SaneSetup sane;
    const QByteArray previousSane = qgetenv("SANE_CONFIG_DIR");
    qputenv("SANE_CONFIG_DIR", QFile::encodeName(sane.path()));  // for the program started
    {
        // One page already there, under a lower-case name.
        QCOMPARE(
            runProgram(arguments(drop.path(QStringLiteral("scan.tif")), "1", 50, "NNNNNNNNN"), sane)
                .exitCode,
            0);
    }
    wk::os::ProgramOutcome outcome;
    const std::uint32_t started = wk::runAndWait(
        wk::test::TestServices(),
        QStringLiteral("c:\\corbeck\\VAZUVURID.EXE c:\\corbeck\\SCAN.TIF 2 200 Y N N N N N N N N"),
        wk::kShowNormal, QStringLiteral("c:\\corbeck"), &outcome);
    qputenv("SANE_CONFIG_DIR", previousSane);
    QCOMPARE(started, 0u);
    QVERIFY(outcome.succeeded());
    QCOMPARE(readTiffPages(drop.path(QStringLiteral("scan.tif"))).size(), 3);
    QVERIFY(!QDir(drop.root()).entryList(QDir::Files).contains(QStringLiteral("SCAN.TIF")));
}

// A scan file whose last page leads back to the first: refused at once with an exit code
// of its own (libtiff would follow the chain for ever to add a page), the file unchanged.
void TestVazuvurid::refusesAScanFileWhoseChainLoops() {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("SCAN.TIF"));
    SaneSetup sane;
    QCOMPARE(runProgram(arguments(file, "2", 50, "YNNNNNNNN"), sane).exitCode, 0);
    QVERIFY(loopTiffChain(file, 1, 0));
    const QByteArray before = wk::test::fileBytes(file);
    const Outcome run = runProgram(arguments(file, "1", 50, "YNNNNNNNN"), sane);
    QCOMPARE(run.exitCode, 7);
    QVERIFY2(run.messages.contains(QStringLiteral("SCAN.TIF: the page chain loops back from page 2 "
                                                  "to page 1")),
             qPrintable(run.messages));
    QCOMPARE(wk::test::fileBytes(file), before);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("SCAN.TIF")});
}

// Ended in the middle of a scan, however: the scan file is as it was and nothing else is
// left in its folder.
void TestVazuvurid::endedFromOutsideLeavesNoWorkFile_data() {
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGKILL") << int(SIGKILL);
}

void TestVazuvurid::endedFromOutsideLeavesNoWorkFile() {
    QFETCH(int, signal);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("SCAN.TIF"));
    SaneSetup quick;
    QCOMPARE(runProgram(arguments(file, "1", 50, "YNNNNNNNN"), quick).exitCode, 0);
    const QByteArray before = wk::test::fileBytes(file);
    // Three pages from the flatbed on a desktop: after the first, the program waits for the
    // user to lay the next one on the glass, its work file holding the first.
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("SANE_CONFIG_DIR"), quick.path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(VAZUVURID_PATH), arguments(file, "3", 50, "NNNNNNNNN"));
    QVERIFY(program.waitForStarted());
    wk::systemClock()->pause(1500);
    QCOMPARE(program.state(), QProcess::Running);
    ::kill(pid_t(program.processId()), signal);
    QVERIFY(program.waitForFinished(30000));
    QCOMPARE(program.exitStatus(), QProcess::CrashExit);
    QCOMPARE(wk::test::fileBytes(file), before);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("SCAN.TIF")});
}

QTEST_MAIN(TestVazuvurid)
#include "tst_vazuvurid.moc"
