// Adding pages to a multi-page TIFF.

#include "tests/scanning/vazuvurid/tiffread.h"
#include "tools/vazuvurid/tiffpages.h"

#include <QDir>
#include <QPainter>
#include <QTemporaryDir>
#include <QtTest>

using namespace wk::vazuvurid;

namespace {

// Writes small drawn pages through TiffAppender and reads the file back to check how they were
// stored. An appender opens a path, takes pages with addPage and changes the file only on commit;
// the tests mostly put it in a block of its own, so that it is gone before the file is looked at.
// They cover the storage chosen for each kind of picture, adding to pages already there, giving up
// without a commit, and files that are not TIFF.
QImage page(QImage::Format format, QColor fill, int dpi = 200) {
    QImage image(120, 90, QImage::Format_RGB32);
    image.fill(fill);
    // The painter is a temporary that ends with this statement, so the image is no longer being
    // painted on when it is converted.
    QPainter(&image).fillRect(10, 10, 40, 30, Qt::black);
    // ThresholdDither turns each pixel plainly black or white in the bilevel format, so the filled
    // areas stay solid instead of becoming a pattern of dots.
    image = image.convertToFormat(format, Qt::ThresholdDither);
    const int dpm = qRound(dpi / 0.0254);
    image.setDotsPerMeterX(dpm);
    image.setDotsPerMeterY(dpm);
    return image;
}

// Gives an empty array when the file cannot be opened, so a file that has vanished differs from
// one that had content.
QByteArray bytesOf(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

class TestTiffPages : public QObject {
    Q_OBJECT
private slots:
    void writesEachKindOfPage_data();
    void writesEachKindOfPage();
    void appendsAfterTheExistingPages();
    void nothingChangesUntilCommit();
    void refusesAFileThatIsNoTiff();
};

void TestTiffPages::writesEachKindOfPage_data() {
    QTest::addColumn<QImage::Format>("format");
    QTest::addColumn<bool>("lossless");
    QTest::addColumn<int>("compression");
    QTest::addColumn<int>("photometric");
    QTest::addColumn<int>("samples");
    QTest::newRow("bilevel") << QImage::Format_Mono << false << COMPRESSION_CCITTFAX4
                             << PHOTOMETRIC_MINISWHITE << 1;
    // Asking for lossless changes nothing for bilevel pages, as Group 4 fax compression loses
    // nothing anyway. For grey and colour it switches from JPEG to LZW.
    QTest::newRow("bilevel, lossless asked")
        << QImage::Format_Mono << true << COMPRESSION_CCITTFAX4 << PHOTOMETRIC_MINISWHITE << 1;
    QTest::newRow("grey") << QImage::Format_Grayscale8 << false << COMPRESSION_JPEG
                          << PHOTOMETRIC_MINISBLACK << 1;
    QTest::newRow("grey, lossless")
        << QImage::Format_Grayscale8 << true << COMPRESSION_LZW << PHOTOMETRIC_MINISBLACK << 1;
    // Colour under JPEG is stored as YCbCr and under LZW as RGB, so the photometric value has to
    // change along with the compression.
    QTest::newRow("colour") << QImage::Format_RGB888 << false << COMPRESSION_JPEG
                            << PHOTOMETRIC_YCBCR << 3;
    QTest::newRow("colour, lossless")
        << QImage::Format_RGB888 << true << COMPRESSION_LZW << PHOTOMETRIC_RGB << 3;
}

void TestTiffPages::writesEachKindOfPage() {
    QFETCH(QImage::Format, format);
    QFETCH(bool, lossless);
    QFETCH(int, compression);
    QFETCH(int, photometric);
    QFETCH(int, samples);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("SCAN.TIF"));
    const QImage white = page(format, Qt::white);
    {
        TiffAppender file(path, lossless);
        file.addPage(white);
        file.commit();
    }
    const QList<TiffPage> pages = readTiffPages(path);
    QCOMPARE(pages.size(), 1);
    QCOMPARE(pages[0].compression, compression);
    QCOMPARE(pages[0].photometric, photometric);
    QCOMPARE(pages[0].samplesPerPixel, samples);
    QCOMPARE(pages[0].width, 120);
    QCOMPARE(pages[0].height, 90);
    // 200 dpi is set as 7874 dots per metre, which is 199.9996 dpi when turned back. QCOMPARE
    // allows floats a small relative difference, so that value passes as well as an exact 200.
    QCOMPARE(pages[0].xResolution, 200.0f);
    // The picture survives: white with a black block (JPEG within a tolerance).
    const QImage back = pages[0].pixels;
    // This area, x 70 to 109 and y 50 to 79, lies well away from the black block at x 10 to 49 and
    // y 10 to 39. The next one stays 5 pixels inside the block, clear of the JPEG smear along its
    // edges.
    QVERIFY(nearlyUniform(back.copy(70, 50, 40, 30), qRgb(255, 255, 255), 12));
    QVERIFY(nearlyUniform(back.copy(15, 15, 30, 20), qRgb(0, 0, 0), 12));
    // Hidden files are listed too, so a working file left behind would be found.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("SCAN.TIF")});
}

void TestTiffPages::appendsAfterTheExistingPages() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("SCAN.TIF"));
    {
        TiffAppender file(path);
        // A file that does not exist yet is no error and counts as having 0 pages.
        QCOMPARE(file.existingPages(), 0);
        file.addPage(page(QImage::Format_Mono, Qt::white));
        file.addPage(page(QImage::Format_RGB888, Qt::red));
        file.commit();
    }
    // Read between the two runs, so that the old pages can be compared before and after the second
    // one.
    const QList<TiffPage> before = readTiffPages(path);
    {
        TiffAppender file(path);
        QCOMPARE(file.existingPages(), 2);
        file.addPage(page(QImage::Format_Grayscale8, Qt::gray));
        file.commit();
    }
    const QList<TiffPage> after = readTiffPages(path);
    QCOMPARE(after.size(), 3);
    QCOMPARE(after[0].pixels, before[0].pixels);
    // This page is JPEG, and its pixels must be exactly equal: decoding it and compressing it
    // again while copying could change them.
    QCOMPARE(after[1].pixels, before[1].pixels);
    QCOMPARE(after[2].photometric, PHOTOMETRIC_MINISBLACK);
    QCOMPARE(tiffPageCount(path), 3);
}

void TestTiffPages::nothingChangesUntilCommit() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("SCAN.TIF"));
    {
        TiffAppender file(path);
        file.addPage(page(QImage::Format_Mono, Qt::white));
        file.commit();
    }
    const QByteArray original = bytesOf(path);
    {
        TiffAppender file(path);
        file.addPage(page(QImage::Format_Mono, Qt::white));
        // Given up without commit (a failed scan).
    }
    // Compared byte by byte, as even a rewrite with the same pages would count as a change.
    QCOMPARE(bytesOf(path), original);
    {
        TiffAppender file(path);
        // A commit without a page throws and must leave the file as it was.
        QVERIFY_THROWS_EXCEPTION(TiffError, file.commit());  // no page to add
    }
    QCOMPARE(bytesOf(path), original);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("SCAN.TIF")});
}

void TestTiffPages::refusesAFileThatIsNoTiff() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("SCAN.TIF"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("this is not a picture");
    f.close();
    // The constructor itself refuses the file, before any page is handed over. The braces matter:
    // TiffAppender(path) as a statement would declare a variable named path.
    QVERIFY_THROWS_EXCEPTION(TiffError, TiffAppender{path});
    QCOMPARE(bytesOf(path), QByteArray("this is not a picture"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("SCAN.TIF")});
    // An empty file counts as no file.
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.close();
    TiffAppender file(path);
    file.addPage(page(QImage::Format_Mono, Qt::white));
    file.commit();
    // The appender still exists at this point, so commit alone must have put the finished file in
    // place.
    QCOMPARE(tiffPageCount(path), 1);
}

QTEST_MAIN(TestTiffPages)
#include "tst_tiffpages.moc"
