// The SANE layer against SANE's "test" backend (two virtual devices, test:0 and test:1).

#include "platform/scanner/offthread.h"
#include "platform/scanner/sanescanner.h"
#include "platform/scanner/sourcedialog.h"

#include <sane/sane.h>

#include <QListWidget>
#include <QTimer>
#include <QtTest>

using namespace wk::scanner;

Q_DECLARE_METATYPE(ColourMode)
Q_DECLARE_METATYPE(std::optional<ColourMode>)
Q_DECLARE_METATYPE(std::optional<Source>)

namespace {

// Every pixel of the image has this colour.
bool uniform(const QImage& image, QRgb colour) {
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) != colour) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace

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
    void wordsOfDevices_data();
    void wordsOfDevices();
    void sourceDialogChoosesADevice();
};

void TestSaneScanner::listsTheTestDevices() {
    Session session;
    const QList<DeviceInfo> devices = session.devices();
    QCOMPARE(devices.size(), 2);
    QCOMPARE(devices[0].name, QStringLiteral("test:0"));
    QCOMPARE(devices[1].name, QStringLiteral("test:1"));
    QVERIFY(devices[0].label().contains(QStringLiteral("(test:0)")));
}

void TestSaneScanner::defaultDevice() {
    const QList<DeviceInfo> devices = {{"test:0", "", "", ""}, {"test:1", "", "", ""}};
    qunsetenv("SANE_DEFAULT_DEVICE");
    QCOMPARE(defaultDeviceName(devices), QStringLiteral("test:0"));
    qputenv("SANE_DEFAULT_DEVICE", "test:1");
    QCOMPARE(defaultDeviceName(devices), QStringLiteral("test:1"));
    qputenv("SANE_DEFAULT_DEVICE", "gone:9");
    QCOMPARE(defaultDeviceName(devices), QStringLiteral("test:0"));
    qunsetenv("SANE_DEFAULT_DEVICE");
    QCOMPARE(defaultDeviceName({}), QString());
}

void TestSaneScanner::unknownDeviceFails() {
    try {
        Scanner scanner(QStringLiteral("nosuch:7"));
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
    QVERIFY(!scanner.setSource(Source::Duplex));
    QVERIFY(scanner.setSource(Source::Feeder));
    QCOMPARE(scanner.value(QStringLiteral("source")).toString(),
             QStringLiteral("Automatic Document Feeder"));
    QVERIFY(!scanner.setValue(QStringLiteral("no-such-option"), 1));
    QVERIFY(!scanner.setValue(QStringLiteral("source"), QStringLiteral("Moon")));
}

void TestSaneScanner::acquiresInEachMode_data() {
    QTest::addColumn<ColourMode>("mode");
    QTest::addColumn<int>("depth");  // 0: as the mode sets it
    QTest::addColumn<QString>("picture");
    QTest::addColumn<int>("pplLoss");
    QTest::addColumn<QImage::Format>("format");
    QTest::addColumn<QRgb>("colour");

    const QRgb black = qRgb(0, 0, 0), white = qRgb(255, 255, 255);
    QTest::newRow("colour black") << ColourMode::Colour << 0 << "Solid black" << 0
                                  << QImage::Format_RGB888 << black;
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
    QVERIFY(scanner.setColourMode(mode));
    if (depth) {
        QVERIFY(scanner.setValue(QStringLiteral("depth"), depth));
    }
    QVERIFY(scanner.setValue(QStringLiteral("test-picture"), picture));
    QVERIFY(scanner.setValue(QStringLiteral("ppl-loss"), pplLoss));
    QCOMPARE(scanner.setResolution(100), 100);
    const QImage image = scanner.acquire();
    QCOMPARE(image.format(), format);
    // 80 x 100 mm at 100 dpi.
    QVERIFY(qAbs(image.width() + pplLoss - 315) <= 1);
    QVERIFY(qAbs(image.height() - 394) <= 1);
    QVERIFY(uniform(image, colour));
    QCOMPARE(qRound(image.dotsPerMeterX() * 0.0254), 100);
}

void TestSaneScanner::threePassGivesTheSamePicture() {
    Scanner scanner(QStringLiteral("test:0"));
    QVERIFY(scanner.setColourMode(ColourMode::Colour));
    QVERIFY(scanner.setValue(QStringLiteral("test-picture"), QStringLiteral("Color pattern")));
    const QImage onePass = scanner.acquire();
    QVERIFY(scanner.setValue(QStringLiteral("three-pass"), true));
    QVERIFY(scanner.setValue(QStringLiteral("three-pass-order"), QStringLiteral("GBR")));
    const QImage threePass = scanner.acquire();
    QVERIFY(!uniform(onePass, onePass.pixel(0, 0)));  // a pattern, not one colour
    QCOMPARE(threePass, onePass);
}

void TestSaneScanner::handScannerOfUnknownHeight() {
    Scanner scanner(QStringLiteral("test:0"));
    QVERIFY(scanner.setValue(QStringLiteral("hand-scanner"), true));
    QVERIFY(scanner.setValue(QStringLiteral("test-picture"), QStringLiteral("Solid white")));
    const QImage image = scanner.acquire();
    QVERIFY(image.height() > 0);
    QVERIFY(uniform(image, qRgb(255, 255, 255)));
}

void TestSaneScanner::resolutionMovesToWhatTheDeviceAllows() {
    Scanner scanner(QStringLiteral("test:0"));
    QCOMPARE(scanner.setResolution(150), 150);
    QCOMPARE(scanner.setResolution(5000), 1200);
    QCOMPARE(scanner.setResolution(-3), 1);
    QCOMPARE(scanner.resolution(), 1);
}

void TestSaneScanner::feederRunsEmpty_data() {
    QTest::addColumn<bool>("feeder");
    QTest::addColumn<int>("maxPages");
    QTest::addColumn<int>("expected");
    // The test backend's feeder holds ten pages.
    QTest::newRow("feeder, all pages") << true << 0 << 10;
    QTest::newRow("feeder, three") << true << 3 << 3;
    QTest::newRow("feeder, more than it holds") << true << 25 << 10;
    QTest::newRow("flatbed, no limit means one") << false << 0 << 1;
    QTest::newRow("flatbed, two") << false << 2 << 2;
}

void TestSaneScanner::feederRunsEmpty() {
    QFETCH(bool, feeder);
    QFETCH(int, maxPages);
    QFETCH(int, expected);
    Scanner scanner(QStringLiteral("test:1"));
    QVERIFY(scanner.setSource(feeder ? Source::Feeder : Source::Flatbed));
    QVERIFY(scanner.setResolution(20) > 0);
    QList<QImage> pages;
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
    QCOMPARE(scanner.acquirePages(0, [&](const QImage&) { return ++seen < 4; }), 4);
    // The feeder still holds the rest.
    QCOMPARE(scanner.acquirePages(0, [](const QImage&) { return true; }), 6);
}

void TestSaneScanner::deviceFailureIsReported() {
    Scanner scanner(QStringLiteral("test:0"));
    QVERIFY(scanner.setValue(QStringLiteral("read-return-value"),
                             QStringLiteral("SANE_STATUS_JAMMED")));
    try {
        scanner.acquire();
        QFAIL("a jammed scan succeeded");
    } catch (const ScannerError& e) {
        QCOMPARE(e.status(), int(SANE_STATUS_JAMMED));
        QVERIFY(!e.cancelled());
        QVERIFY(!e.noDocuments());
    }
    QVERIFY_THROWS_EXCEPTION(ScannerError,
                             scanner.acquirePages(3, [](const QImage&) { return true; }));
}

void TestSaneScanner::cancelStopsARunningScan() {
    Scanner scanner(QStringLiteral("test:0"));
    // Slow enough to be stopped half way: a large picture with a pause after each block.
    QCOMPARE(scanner.setResolution(1200), 1200);
    QVERIFY(scanner.setValue(QStringLiteral("read-delay"), true));
    QVERIFY(scanner.setValue(QStringLiteral("read-delay-duration"), 100000));
    bool ticked = false;
    QTimer::singleShot(200, [&] {
        ticked = true;  // the event loop ran while the scan was off the thread
        scanner.cancel();
    });
    try {
        runOffThread([&] { scanner.acquire(); });
        QFAIL("a cancelled scan gave a picture");
    } catch (const ScannerError& e) {
        QVERIFY(e.cancelled());
    }
    QVERIFY(ticked);
}

void TestSaneScanner::cancelJustBeforeTheStartCounts() {
    Scanner scanner(QStringLiteral("test:0"));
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
    QTest::newRow("Halftone") << "Halftone" << std::optional<ColourMode>()
                              << std::optional<Source>();
    QTest::newRow("Flatbed") << "Flatbed" << std::optional<ColourMode>()
                             << std::optional(Source::Flatbed);
    QTest::newRow("ADF Front") << "ADF Front" << std::optional<ColourMode>()
                               << std::optional(Source::Feeder);
    QTest::newRow("ADF Back") << "ADF Back" << std::optional<ColourMode>()
                              << std::optional<Source>();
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
    QCOMPARE(colourModeOf(word), mode);
    QCOMPARE(sourceOf(word), source);
}

void TestSaneScanner::sourceDialogChoosesADevice() {
    Session session;
    const QList<DeviceInfo> devices = session.devices();
    SourceDialog dialog(devices, QStringLiteral("test:1"));
    QCOMPARE(dialog.list()->count(), 2);
    QCOMPARE(dialog.selectedDevice(), QStringLiteral("test:1"));
    dialog.list()->setCurrentRow(0);
    QCOMPARE(dialog.selectedDevice(), QStringLiteral("test:0"));

    SourceDialog empty({}, QString());
    QCOMPARE(empty.selectedDevice(), QString());
}

QTEST_MAIN(TestSaneScanner)
#include "tst_sanescanner.moc"
