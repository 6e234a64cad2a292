// The SANE layer against SANE's "test" backend (two virtual devices, test:0 and test:1).

#include "platform/scanner/offthread.h"
#include "platform/scanner/sanescanner.h"
#include "platform/scanner/scancontrol.h"
#include "platform/scanner/sourcedialog.h"

#include <sane/sane.h>

#include <QListWidget>
#include <QTimer>
#include <QtTest>
#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>

using namespace wk::scanner;

// These types are columns in the test tables, which store their values through Qt's metatype
// system. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(ColourMode)
Q_DECLARE_METATYPE(std::optional<ColourMode>)
Q_DECLARE_METATYPE(std::optional<Source>)

namespace {

// Every pixel of the image has this colour.
bool uniform(const QImage& image, QRgb colour) {
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // pixel() looks up the colour table of a bilevel image, so one comparison serves the
            // colour, grey and Mono formats. An image without pixels would pass, which is why
            // callers check the size as well.
            if (image.pixel(x, y) != colour) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace

// The slots run in the order declared here. A Scanner on the stack closes with its case; the
// shared ones have to be let go of before a later case opens the same device.
class TestSaneScanner : public QObject {
    Q_OBJECT
private slots:
    void listsTheTestDevices();
    void defaultDevice();
    void unknownDeviceFails();
    void offersModesAndSources();
    void acquiresInEachMode_data();
    void acquiresInEachMode();
    void threePassGivesTheSamePicture();
    void handScannerOfUnknownHeight();
    void resolutionMovesToWhatTheDeviceAllows();
    void feederRunsEmpty_data();
    void feederRunsEmpty();
    void pageCallbackCanStop();
    void deviceFailureIsReported();
    void cancelStopsARunningScan();
    void cancelJustBeforeTheStartCounts();
    void progressIsReported_data();
    void progressIsReported();
    void controlCancelsAndReports();
    void controlCancelBeforeTheDeviceCounts();
    void watchdogGivesUpWorkThatDoesNotStop();
    void watchdogWaitsForWorkThatStops();
    void aFailingStopCheckLeavesTheWorkRunning();
    void wordsOfDevices_data();
    void wordsOfDevices();
    void sourceDialogChoosesADevice();
};

void TestSaneScanner::listsTheTestDevices() {
    Session session;
    const QList<DeviceInfo> devices = session.devices();
    // The count is exact, so any further device that SANE lists on the machine fails this case.
    QCOMPARE(devices.size(), 2);
    QCOMPARE(devices[0].name, QStringLiteral("test:0"));
    QCOMPARE(devices[1].name, QStringLiteral("test:1"));
    QVERIFY(devices[0].label().contains(QStringLiteral("(test:0)")));
}

void TestSaneScanner::defaultDevice() {
    const QList<DeviceInfo> devices = {{"test:0", "", "", ""}, {"test:1", "", "", ""}};
    // The variable may be set in the shell that starts the tests, so it is cleared before the
    // first check.
    qunsetenv("SANE_DEFAULT_DEVICE");
    QCOMPARE(defaultDeviceName(devices), QStringLiteral("test:0"));
    qputenv("SANE_DEFAULT_DEVICE", "test:1");
    QCOMPARE(defaultDeviceName(devices), QStringLiteral("test:1"));
    // A default that is not among the devices is passed over for the first in the list, so a stale
    // setting does not lead to a device that cannot be opened.
    qputenv("SANE_DEFAULT_DEVICE", "gone:9");
    QCOMPARE(defaultDeviceName(devices), QStringLiteral("test:0"));
    qunsetenv("SANE_DEFAULT_DEVICE");
    // With no devices there is no first one to fall back on, and the name is empty.
    QCOMPARE(defaultDeviceName({}), QString());
}

void TestSaneScanner::unknownDeviceFails() {
    try {
        Scanner scanner(QStringLiteral("nosuch:7"));
        // Reached only if the constructor did not throw. QFAIL ends the case and is not caught by
        // the handler below.
        QFAIL("opening a missing device succeeded");
    } catch (const ScannerError& e) {
        QVERIFY(e.status() != SANE_STATUS_GOOD);
        QVERIFY(e.message().contains(QStringLiteral("nosuch:7")));
    }
}

void TestSaneScanner::offersModesAndSources() {
    Scanner scanner(QStringLiteral("test:0"));
    const QList<ColourMode> modes = scanner.colourModes();
    QVERIFY(modes.contains(ColourMode::Colour));
    QVERIFY(modes.contains(ColourMode::Grey));
    QVERIFY(modes.contains(ColourMode::Lineart));  // grey one bit deep
    const QList<Source> sources = scanner.sources();
    QVERIFY(sources.contains(Source::Flatbed));
    QVERIFY(sources.contains(Source::Feeder));
    QVERIFY(!sources.contains(Source::Duplex));
    // A source the device lacks is refused with false, not with an exception.
    QVERIFY(!scanner.setSource(Source::Duplex));
    QVERIFY(scanner.setSource(Source::Feeder));
    // Reads the option back in the backend's own words, which shows that Source::Feeder was
    // translated and really set.
    QCOMPARE(scanner.value(QStringLiteral("source")).toString(),
             QStringLiteral("Automatic Document Feeder"));
    // An unknown option and an unknown value for a known option both return false and leave the
    // scanner usable.
    QVERIFY(!scanner.setValue(QStringLiteral("no-such-option"), 1));
    QVERIFY(!scanner.setValue(QStringLiteral("source"), QStringLiteral("Moon")));
}

void TestSaneScanner::acquiresInEachMode_data() {
    QTest::addColumn<ColourMode>("mode");
    QTest::addColumn<int>("depth");  // 0: as the mode sets it
    QTest::addColumn<QString>("picture");
    // Pixels missing from the end of each line. The picture gets narrower by this many, so the
    // length of a line in bytes no longer follows from its width.
    QTest::addColumn<int>("pplLoss");
    QTest::addColumn<QImage::Format>("format");
    QTest::addColumn<QRgb>("colour");

    const QRgb black = qRgb(0, 0, 0), white = qRgb(255, 255, 255);
    QTest::newRow("colour black") << ColourMode::Colour << 0 << "Solid black" << 0
                                  << QImage::Format_RGB888 << black;
    // Samples of 16 bits come out in an 8-bit format, so the scan has to reduce them: FFFF becomes
    // FF.
    QTest::newRow("colour white 16 bit")
        << ColourMode::Colour << 16 << "Solid white" << 0 << QImage::Format_RGB888 << white;
    QTest::newRow("grey white") << ColourMode::Grey << 0 << "Solid white" << 0
                                << QImage::Format_Grayscale8 << white;
    QTest::newRow("grey black 16 bit")
        << ColourMode::Grey << 16 << "Solid black" << 0 << QImage::Format_Grayscale8 << black;
    QTest::newRow("grey white, padded lines")
        << ColourMode::Grey << 0 << "Solid white" << 7 << QImage::Format_Grayscale8 << white;
    // In a bilevel SANE picture a set bit is black.
    QTest::newRow("lineart black")
        << ColourMode::Lineart << 0 << "Solid black" << 0 << QImage::Format_Mono << black;
    QTest::newRow("lineart white")
        << ColourMode::Lineart << 0 << "Solid white" << 0 << QImage::Format_Mono << white;
    // Nine pixels fewer leave about 306, which is 38 full bytes and a part of another, so padding
    // inside a byte is covered too.
    QTest::newRow("lineart white, padded lines")
        << ColourMode::Lineart << 0 << "Solid white" << 9 << QImage::Format_Mono << white;
}

void TestSaneScanner::acquiresInEachMode() {
    QFETCH(ColourMode, mode);
    QFETCH(int, depth);
    QFETCH(QString, picture);
    QFETCH(int, pplLoss);
    QFETCH(QImage::Format, format);
    QFETCH(QRgb, colour);

    Scanner scanner(QStringLiteral("test:0"));
    // The mode goes first because it sets the depth itself; a depth set before it could be
    // overwritten.
    QVERIFY(scanner.setColourMode(mode));
    if (depth) {
        QVERIFY(scanner.setValue(QStringLiteral("depth"), depth));
    }
    QVERIFY(scanner.setValue(QStringLiteral("test-picture"), picture));
    QVERIFY(scanner.setValue(QStringLiteral("ppl-loss"), pplLoss));
    // setResolution returns the value the device took, so this also checks that 100 was not moved.
    QCOMPARE(scanner.setResolution(100), 100);
    const QImage image = scanner.acquire();
    QCOMPARE(image.format(), format);
    // 80 x 100 mm at 100 dpi.
    QVERIFY(qAbs(image.width() + pplLoss - 315) <= 1);
    // 80 / 25.4 * 100 is 314.96 and 100 / 25.4 * 100 is 393.7, hence 315 and 394. One pixel either
    // way allows for rounding in the device.
    QVERIFY(qAbs(image.height() - 394) <= 1);
    QVERIFY(uniform(image, colour));
    // QImage keeps whole dots per metre: 100 dpi is stored as about 3937, and 3937 * 0.0254 is
    // just under 100, so the result is rounded before comparing.
    QCOMPARE(qRound(image.dotsPerMeterX() * 0.0254), 100);
}

void TestSaneScanner::threePassGivesTheSamePicture() {
    Scanner scanner(QStringLiteral("test:0"));
    QVERIFY(scanner.setColourMode(ColourMode::Colour));
    // A solid black or white page looks the same with its channels swapped; the pattern does not.
    QVERIFY(scanner.setValue(QStringLiteral("test-picture"), QStringLiteral("Color pattern")));
    // Taken first as the reference, on the same scanner, so that the two scans differ only in the
    // options set between them.
    const QImage onePass = scanner.acquire();
    QVERIFY(scanner.setValue(QStringLiteral("three-pass"), true));
    // The frames arrive green, blue, red. Each has to be placed by the channel it declares, since
    // filling red, green and blue in order of arrival would give other colours.
    QVERIFY(scanner.setValue(QStringLiteral("three-pass-order"), QStringLiteral("GBR")));
    const QImage threePass = scanner.acquire();
    QVERIFY(!uniform(onePass, onePass.pixel(0, 0)));  // a pattern, not one colour
    QCOMPARE(threePass, onePass);
}

void TestSaneScanner::handScannerOfUnknownHeight() {
    Scanner scanner(QStringLiteral("test:0"));
    // Such a device cannot say beforehand how many lines will come, so the picture's height has to
    // come from the data read.
    QVERIFY(scanner.setValue(QStringLiteral("hand-scanner"), true));
    QVERIFY(scanner.setValue(QStringLiteral("test-picture"), QStringLiteral("Solid white")));
    const QImage image = scanner.acquire();
    // Checked before the colour, because uniform() accepts an image without lines.
    QVERIFY(image.height() > 0);
    QVERIFY(uniform(image, qRgb(255, 255, 255)));
}

void TestSaneScanner::resolutionMovesToWhatTheDeviceAllows() {
    Scanner scanner(QStringLiteral("test:0"));
    QCOMPARE(scanner.setResolution(150), 150);
    // Values outside the range move to its nearest end: 5000 to 1200, and -3 to 1.
    QCOMPARE(scanner.setResolution(5000), 1200);
    QCOMPARE(scanner.setResolution(-3), 1);
    // Read back from the device, to show that the adjusted value was stored and not the one asked
    // for.
    QCOMPARE(scanner.resolution(), 1);
}

void TestSaneScanner::feederRunsEmpty_data() {
    QTest::addColumn<bool>("feeder");
    QTest::addColumn<int>("maxPages");
    QTest::addColumn<int>("expected");
    // The test backend's feeder holds ten pages.
    QTest::newRow("feeder, all pages") << true << 0 << 10;
    QTest::newRow("feeder, three") << true << 3 << 3;
    // Running out after ten of 25 pages is a normal end with a short count, not an error.
    QTest::newRow("feeder, more than it holds") << true << 25 << 10;
    // A flatbed never runs empty, so zero cannot mean "until no more pages" as it does for the
    // feeder; it stands for a single page.
    QTest::newRow("flatbed, no limit means one") << false << 0 << 1;
    QTest::newRow("flatbed, two") << false << 2 << 2;
}

void TestSaneScanner::feederRunsEmpty() {
    QFETCH(bool, feeder);
    QFETCH(int, maxPages);
    QFETCH(int, expected);
    Scanner scanner(QStringLiteral("test:1"));
    QVERIFY(scanner.setSource(feeder ? Source::Feeder : Source::Flatbed));
    // A low resolution keeps ten pages quick to scan.
    QVERIFY(scanner.setResolution(20) > 0);
    QList<QImage> pages;
    // Returning true asks for the next page. The result counts the pages handed to the callback,
    // which the two comparisons below hold to the same number.
    const int taken = scanner.acquirePages(maxPages, [&](const QImage& page) {
        pages.append(page);
        return true;
    });
    QCOMPARE(taken, expected);
    QCOMPARE(pages.size(), expected);
    for (const QImage& page : pages) {
        QVERIFY(!page.isNull());
    }
}

void TestSaneScanner::pageCallbackCanStop() {
    Scanner scanner(QStringLiteral("test:0"));
    QVERIFY(scanner.setSource(Source::Feeder));
    QVERIFY(scanner.setResolution(20) > 0);
    int seen = 0;
    // Pages one to three return true and the fourth returns false. The page on which the callback
    // stops still counts, giving 4, and the next call finds 10 - 4 = 6. Stopping must therefore
    // not throw away what the feeder still holds.
    QCOMPARE(scanner.acquirePages(0, [&](const QImage&) { return ++seen < 4; }), 4);
    // The feeder still holds the rest.
    QCOMPARE(scanner.acquirePages(0, [](const QImage&) { return true; }), 6);
}

void TestSaneScanner::deviceFailureIsReported() {
    Scanner scanner(QStringLiteral("test:0"));
    // Makes the backend's reads end with this status, so the failure comes in the middle of a scan
    // and not while opening.
    QVERIFY(scanner.setValue(QStringLiteral("read-return-value"),
                             QStringLiteral("SANE_STATUS_JAMMED")));
    try {
        scanner.acquire();
        QFAIL("a jammed scan succeeded");
    } catch (const ScannerError& e) {
        // The SANE status comes through unchanged, and neither question below may take a jam for a
        // cancel or for an empty feeder.
        QCOMPARE(e.status(), int(SANE_STATUS_JAMMED));
        QVERIFY(!e.cancelled());
        QVERIFY(!e.noDocuments());
    }
    // Over several pages a failure has to be thrown as well. Ending with a short count would make
    // a jam look like an empty feeder.
    QVERIFY_THROWS_EXCEPTION(ScannerError,
                             scanner.acquirePages(3, [](const QImage&) { return true; }));
}

void TestSaneScanner::cancelStopsARunningScan() {
    Scanner scanner(QStringLiteral("test:0"));
    // Slow enough to be stopped half way: a large picture with a pause after each block.
    QCOMPARE(scanner.setResolution(1200), 1200);
    QVERIFY(scanner.setValue(QStringLiteral("read-delay"), true));
    // The value is in microseconds, so each block is followed by a pause of a tenth of a second.
    QVERIFY(scanner.setValue(QStringLiteral("read-delay-duration"), 100000));
    bool ticked = false;
    // Fires on this thread while the scan runs on another, so it depends on runOffThread keeping
    // the event loop going, and it calls cancel() from outside the scanning thread.
    QTimer::singleShot(200, [&] {
        ticked = true;  // the event loop ran while the scan was off the thread
        scanner.cancel();
    });
    try {
        // The ScannerError is thrown on the other thread and has to be carried over to this one
        // for the handler below to see it.
        runOffThread([&] { scanner.acquire(); });
        QFAIL("a cancelled scan gave a picture");
    } catch (const ScannerError& e) {
        QVERIFY(e.cancelled());
    }
    QVERIFY(ticked);
}

void TestSaneScanner::cancelJustBeforeTheStartCounts() {
    Scanner scanner(QStringLiteral("test:0"));
    // No scan is running yet, so the request has to be remembered until acquire() looks for it.
    // Without that, a cancel given just before the start would be lost.
    scanner.cancel();
    try {
        scanner.acquire();
        QFAIL("a scan cancelled before its start went ahead");
    } catch (const ScannerError& e) {
        QVERIFY(e.cancelled());
    }
    // Used up: the next scan runs.
    QVERIFY(!scanner.acquire().isNull());
}

void TestSaneScanner::progressIsReported_data() {
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("threePass");
    QTest::addColumn<bool>("handScanner");
    QTest::newRow("grey") << "Gray" << false << false;
    QTest::newRow("colour") << "Color" << false << false;
    QTest::newRow("colour in three passes") << "Color" << true << false;
    QTest::newRow("hand scanner, height unknown") << "Gray" << false << true;
}

// Bytes read grow to the bytes announced (all three frames of a three-pass device); a
// device that does not know the height announces nothing.
void TestSaneScanner::progressIsReported() {
    QFETCH(QString, mode);
    QFETCH(bool, threePass);
    QFETCH(bool, handScanner);
    Scanner scanner(QStringLiteral("test:0"));
    // Set by the raw option and not by setColourMode, since the table holds the backend's own
    // words.
    QVERIFY(scanner.setValue(QStringLiteral("mode"), mode));
    if (threePass) {
        QVERIFY(scanner.setValue(QStringLiteral("three-pass"), true));
    }
    QVERIFY(scanner.setValue(QStringLiteral("hand-scanner"), handScanner));
    QVERIFY(scanner.setValue(QStringLiteral("read-limit"), true));
    // Caps a single read at 4096 bytes, so that even a small picture is read in many steps and
    // gives enough reports to compare.
    QVERIFY(scanner.setValue(QStringLiteral("read-limit-size"), 4096));
    QList<std::pair<qint64, qint64>> reports;
    scanner.setProgressReport([&](qint64 read, qint64 expected) {
        reports.append({read, expected});
    });
    const QImage image = scanner.acquire();
    QVERIFY(reports.size() > 3);
    // The count must not fall back when a new frame of a three-pass scan begins, and the announced
    // total has to be right from the first report.
    for (qsizetype i = 1; i < reports.size(); ++i) {
        QVERIFY(reports[i].first >= reports[i - 1].first);
        QCOMPARE(reports[i].second, reports[0].second);
    }
    // Three passes of one byte per pixel add up to the same three bytes as a single colour pass.
    const qint64 bytesPerPixel = mode == QLatin1String("Color") ? 3 : 1;
    if (handScanner) {
        // Zero stands for "unknown", so whoever shows the progress must not divide by it.
        QCOMPARE(reports.last().second, 0);
    } else {
        QCOMPARE(reports.last().second, qint64(image.width()) * image.height() * bytesPerPixel);
        // The last report reaches the total exactly, so a progress display can end full.
        QCOMPARE(reports.last().first, reports.last().second);
    }
}

// Through the control, as a window drives a scan on a thread of its own: the progress
// shows, and a cancel from the window's thread stops the scan.
void TestSaneScanner::controlCancelsAndReports() {
    auto control = std::make_shared<ScanControl>();
    // Shared, not on the stack: the scan's thread and the control's cancel both need the device
    // and may outlast this function's use of it.
    auto scanner = std::make_shared<Scanner>(QStringLiteral("test:0"));
    QCOMPARE(scanner->setResolution(1200), 1200);
    QVERIFY(scanner->setValue(QStringLiteral("read-delay"), true));
    QVERIFY(scanner->setValue(QStringLiteral("read-delay-duration"), 100000));
    control->startPage(1);
    control->attach(scanner);
    ScanControl::Progress seen;
    // Late enough for the scan to have reported something, and early enough for a slow 1200 dpi
    // picture to be far from done. The progress is read before the cancel, so it shows a running
    // scan.
    QTimer::singleShot(400, [&] {
        seen = control->progress();
        control->cancel();
    });
    try {
        // Both lambdas hold shared pointers by value, so abandoned work would still own its
        // scanner. The cancel should end the scan well within the 20 seconds; were it given up
        // instead, WorkAbandoned would not match the handler below.
        runOffThread([scanner] { scanner->acquire(); }, [control] { return control->cancelled(); },
                     std::chrono::seconds(20));
        QFAIL("a cancelled scan gave a picture");
    } catch (const ScannerError& e) {
        QVERIFY(e.cancelled());
    }
    // Detached only after the scan has ended, so that a cancel could reach the device until then.
    control->detach();
    QCOMPARE(seen.page, 1);
    QVERIFY(seen.expected > 0);
    QVERIFY(seen.read < seen.expected);
    // Detaching does not clear the request, so a caller can still tell afterwards that the scan
    // was cancelled.
    QVERIFY(control->cancelled());
    // The cancel's own thread lets go of the device once it is through: the device can be
    // opened again (the next case opens it at once; the test backend allows one user).
    const std::weak_ptr<Scanner> device = scanner;
    scanner.reset();
    QTRY_VERIFY(device.expired());
}

void TestSaneScanner::controlCancelBeforeTheDeviceCounts() {
    auto control = std::make_shared<ScanControl>();
    // No device is attached yet, so the control has to keep the request and pass it on in
    // attach().
    control->cancel();
    auto scanner = std::make_shared<Scanner>(QStringLiteral("test:0"));
    control->attach(scanner);  // the cancel reaches the device before it starts
    try {
        scanner->acquire();
        QFAIL("a scan cancelled before it started went ahead");
    } catch (const ScannerError& e) {
        QVERIFY(e.cancelled());
    }
    control->detach();
}

// A driver call that never returns: once a stop is asked for, the wait ends after the
// grace time, the window's events go on meanwhile, and the stuck work is left running.
void TestSaneScanner::watchdogGivesUpWorkThatDoesNotStop() {
    // Shared and captured by value, because the stuck work goes on after runOffThread has thrown;
    // references to locals could then outlive this function.
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto ended = std::make_shared<std::atomic<bool>>(false);
    bool stop = false;
    int ticks = 0;
    QTimer timer;
    connect(&timer, &QTimer::timeout, [&] {
        // Asks for the stop on the third tick, about 60 ms in. With 100 ms of grace the wait
        // should end after some 160 ms, although the work never looks at the request.
        if (++ticks == 3) {
            stop = true;
        }
    });
    timer.start(20);
    try {
        runOffThread(
            [release, ended] {
                while (!*release) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
                *ended = true;
            },
            [&] { return stop; }, std::chrono::milliseconds(100));
        QFAIL("work that did not stop was waited for");
    } catch (const WorkAbandoned&) {
    }
    QVERIFY(stop);
    QVERIFY(ticks >= 3);
    QVERIFY(!*ended);  // still stuck, left on its own thread
    *release = true;
    // Waits until the thread has left its loop, so it does not run on into the next case.
    QTRY_VERIFY(ended->load());
}

void TestSaneScanner::watchdogWaitsForWorkThatStops() {
    auto stopped = std::make_shared<std::atomic<bool>>(false);
    bool stop = false;
    QTimer::singleShot(50, [&] { stop = true; });
    // The work takes its time to stop; the grace is long enough.
    try {
        runOffThread(
            [stopped] {
                // The stop is asked for at 50 ms and the work ends at 300, so it needs about 250
                // ms of the 30 seconds' grace.
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                *stopped = true;
                // Thrown after the stop request, as a cancelled scan would. The caller must get
                // this error and not WorkAbandoned.
                throw ScannerError(QStringLiteral("stopped"), SANE_STATUS_CANCELLED);
            },
            [&] { return stop; }, std::chrono::seconds(30));
        QFAIL("the work's failure was lost");
    } catch (const ScannerError& e) {
        QVERIFY(e.cancelled());
    }
    // Set just before the throw, so it shows that the wait lasted until the work was really over.
    QVERIFY(*stopped);
}

// The stop check itself fails: its error reaches the caller and the program goes on; the
// work, which owns what it touches, is left to end on its own thread.
void TestSaneScanner::aFailingStopCheckLeavesTheWorkRunning() {
    // Only this function sets release, and only after runOffThread has come back. If the failing
    // check made it wait for the work, the case would hang.
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto ended = std::make_shared<std::atomic<bool>>(false);
    try {
        runOffThread(
            [release, ended] {
                while (!*release) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
                *ended = true;
            },
            []() -> bool { throw std::runtime_error("the stop check failed"); },
            std::chrono::seconds(30));
        QFAIL("the stop check's failure was lost");
    } catch (const std::runtime_error& e) {
        // The error keeps its type and its text on the way to the caller.
        QCOMPARE(QString::fromLatin1(e.what()), QStringLiteral("the stop check failed"));
    }
    // The work is still in its loop, so the error came through without waiting for it or for the
    // 30 seconds of grace.
    QVERIFY(!*ended);
    *release = true;
    QTRY_VERIFY(ended->load());
}

void TestSaneScanner::wordsOfDevices_data() {
    QTest::addColumn<QString>("word");
    QTest::addColumn<std::optional<ColourMode>>("mode");
    QTest::addColumn<std::optional<Source>>("source");
    QTest::newRow("Color") << "Color" << std::optional(ColourMode::Colour)
                           << std::optional<Source>();
    QTest::newRow("24bit Color") << "24bit Color" << std::optional(ColourMode::Colour)
                                 << std::optional<Source>();
    QTest::newRow("Gray") << "Gray" << std::optional(ColourMode::Grey) << std::optional<Source>();
    QTest::newRow("Lineart") << "Lineart" << std::optional(ColourMode::Lineart)
                             << std::optional<Source>();
    QTest::newRow("Black & White")
        << "Black & White" << std::optional(ColourMode::Lineart) << std::optional<Source>();
    // A word that names neither a known mode nor a source gives an empty optional, not a nearest
    // guess.
    QTest::newRow("Halftone") << "Halftone" << std::optional<ColourMode>()
                              << std::optional<Source>();
    QTest::newRow("Flatbed") << "Flatbed" << std::optional<ColourMode>()
                             << std::optional(Source::Flatbed);
    QTest::newRow("ADF Front") << "ADF Front" << std::optional<ColourMode>()
                               << std::optional(Source::Feeder);
    // The back side alone counts as no source, while the front above is taken as the plain feeder.
    QTest::newRow("ADF Back") << "ADF Back" << std::optional<ColourMode>()
                              << std::optional<Source>();
    // This word holds both "ADF" and "Duplex", and Duplex has to win over the plain feeder.
    QTest::newRow("ADF Duplex") << "ADF Duplex" << std::optional<ColourMode>()
                                << std::optional(Source::Duplex);
    QTest::newRow("Automatic Document Feeder")
        << "Automatic Document Feeder" << std::optional<ColourMode>()
        << std::optional(Source::Feeder);
    QTest::newRow("Transparency Adapter")
        << "Transparency Adapter" << std::optional<ColourMode>() << std::optional<Source>();
}

void TestSaneScanner::wordsOfDevices() {
    QFETCH(QString, word);
    QFETCH(std::optional<ColourMode>, mode);
    QFETCH(std::optional<Source>, source);
    // Every word goes to both functions, so a row also shows that a mode is not taken for a
    // source, nor a source for a mode.
    QCOMPARE(colourModeOf(word), mode);
    QCOMPARE(sourceOf(word), source);
}

void TestSaneScanner::sourceDialogChoosesADevice() {
    Session session;
    const QList<DeviceInfo> devices = session.devices();
    // The second argument names the device to select at first. It is not the first row, so a
    // dialog that simply starts at the top would fail.
    SourceDialog dialog(devices, QStringLiteral("test:1"));
    QCOMPARE(dialog.list()->count(), 2);
    QCOMPARE(dialog.selectedDevice(), QStringLiteral("test:1"));
    // Moves the selection as a user would; selectedDevice() has to follow the list and not the
    // name given at the start.
    dialog.list()->setCurrentRow(0);
    QCOMPARE(dialog.selectedDevice(), QStringLiteral("test:0"));

    // Without devices the list has no current row, and selectedDevice() has to answer with an
    // empty name.
    SourceDialog empty({}, QString());
    QCOMPARE(empty.selectedDevice(), QString());
}

// The dialog case creates widgets, so this needs the full application object and a platform plugin
// that can start, such as offscreen where there is no display.
QTEST_MAIN(TestSaneScanner)
#include "tst_sanescanner.moc"
