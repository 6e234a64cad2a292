// The JPEG writer of the scan photo window.

#include "scanning/photojpeg.h"
#include "tests/support/jpegmarkers.h"
#include "tests/support/testsupport.h"

#include <QDir>
#include <QFile>
#include <QPainter>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Paints 4-pixel stripes every 8 pixels on white, so the picture has both colour and hard edges
// for the quality, smoothing and grey checks to act on. The blue part wraps at 256: at i = 88 it
// is 264 % 256 = 8. The last stripe is at i = 152, so 255 - i stays at 103 or above.
QImage pattern(QImage::Format format) {
    QImage image(160, 120, format);
    image.fill(Qt::white);
    QPainter p(&image);
    for (int i = 0; i < 160; i += 8) {
        p.fillRect(i, 0, 4, 120, QColor(i, 255 - i, (i * 3) % 256));
    }
    // Ends painting first, so the image is no longer an active paint device when it is changed and
    // returned.
    p.end();
    image.setDotsPerMeterX(11811);  // 300 dpi
    image.setDotsPerMeterY(11811);
    return image;
}

}  // namespace

class TestPhotoJpeg : public QObject {
    Q_OBJECT
private slots:
    void writesTheGivenQuality_data();
    void writesTheGivenQuality();
    void smoothingChangesThePicture();
    void greyStaysGrey();
    void failureLeavesTheOldFileAlone();
};

void TestPhotoJpeg::writesTheGivenQuality_data() {
    QTest::addColumn<int>("quality");
    QTest::addColumn<int>("dcStep");
    // libjpeg scales the standard luminance table (DC step 16) by 5000 / q percent
    // below 50 and by 200 - 2q percent above.
    QTest::newRow("25") << 25 << 32;
    // At 50 the scale is 5000 / 50 = 100 percent, so the step stays 16. At 25 it is 200 percent,
    // giving 32, and at 75 it is 200 - 150 = 50 percent, giving 8.
    QTest::newRow("50") << 50 << 16;
    QTest::newRow("75") << 75 << 8;
}

void TestPhotoJpeg::writesTheGivenQuality() {
    QFETCH(int, quality);
    QFETCH(int, dcStep);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("scanned.jpg"));
    wk::savePhotoJpeg(pattern(QImage::Format_RGB32), path, quality, 5);
    const QByteArray bytes = wk::test::fileBytes(path);
    // FF D8 is the start-of-image marker that opens a JPEG stream.
    QVERIFY(bytes.startsWith("\xFF\xD8"));
    QCOMPARE(wk::test::lumaTable(bytes).value(0), dcStep);
    // 0xC0 marks a baseline frame; a progressive file would carry 0xC2 and fail here.
    QCOMPARE(wk::test::jpegFrameMarker(bytes), 0xC0);
    QImage back;
    QVERIFY(back.loadFromData(bytes, "JPEG"));
    QCOMPARE(back.size(), QSize(160, 120));
    QVERIFY(!back.isGrayscale());
    // The resolution is held in whole dots per metre, so 11811 * 0.0254 gives 299.9994 and has to
    // be rounded.
    QCOMPARE(qRound(back.dotsPerMeterX() * 0.0254), 300);
    // Nothing but the photo may remain in the folder, so a leftover working file would fail the
    // case.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("scanned.jpg")});
}

// Picture and quality are the same in both saves and only the last argument differs, so a
// difference in the bytes comes from the smoothing value.
void TestPhotoJpeg::smoothingChangesThePicture() {
    QTemporaryDir dir;
    const QImage image = pattern(QImage::Format_RGB888);
    wk::savePhotoJpeg(image, dir.filePath(QStringLiteral("plain.jpg")), 25, 0);
    wk::savePhotoJpeg(image, dir.filePath(QStringLiteral("smooth.jpg")), 25, 5);
    QVERIFY(wk::test::fileBytes(dir.filePath(QStringLiteral("plain.jpg"))) !=
            wk::test::fileBytes(dir.filePath(QStringLiteral("smooth.jpg"))));
}

void TestPhotoJpeg::greyStaysGrey() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("grey.jpg"));
    wk::savePhotoJpeg(pattern(QImage::Format_RGB32).convertToFormat(QImage::Format_Grayscale8),
                      path, 25, 5);
    const QImage back(path);
    QCOMPARE(back.format(), QImage::Format_Grayscale8);
}

// Tries two failures, a null image over an existing file and a target folder that does not exist.
// Both must throw PhotoSaveError, and the first must leave the old bytes as they were.
void TestPhotoJpeg::failureLeavesTheOldFileAlone() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("scanned.jpg"));
    QFile old(path);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("old picture");
    old.close();
    QVERIFY_THROWS_EXCEPTION(wk::PhotoSaveError, wk::savePhotoJpeg(QImage(), path, 25, 5));
    QCOMPARE(wk::test::fileBytes(path), QByteArray("old picture"));
    QVERIFY_THROWS_EXCEPTION(
        wk::PhotoSaveError,
        wk::savePhotoJpeg(pattern(QImage::Format_RGB32),
                          dir.filePath(QStringLiteral("missing/scanned.jpg")), 25, 5));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("scanned.jpg")});
}

QTEST_MAIN(TestPhotoJpeg)
#include "tst_photojpeg.moc"
