// Adding scanned pages at the end of a multi-page TIFF.

#include "platform/imaging/multipagetiff.h"
#include "tests/support/testsupport.h"
#include "tests/support/tiffread.h"

#include <QDir>
#include <QPainter>
#include <QTemporaryDir>
#include <QtTest>

using namespace wk::imaging;

// QFETCH and addColumn carry values in a QVariant, so TiffCoding has to be a known metatype before
// it can be a table column. The macro has to stand at global scope, outside the namespace of the
// type.
Q_DECLARE_METATYPE(wk::imaging::TiffCoding)

namespace {

// Paints in RGB32 and converts afterwards, because QPainter cannot paint on an Indexed8 image.
// ThresholdDither takes the nearest colour for each pixel instead of spreading the error, so flat
// areas stay flat. The black block covers x 10 to 49 and y 10 to 39; the regions the tests sample
// depend on these numbers.
QImage page(QImage::Format format, QColor fill, int dpi = 200) {
    QImage image(120, 90, QImage::Format_RGB32);
    image.fill(fill);
    // The painter is a temporary that ends with this statement, so nothing is painting on the
    // image any more when it is converted.
    QPainter(&image).fillRect(10, 10, 40, 30, Qt::black);
    image = image.convertToFormat(format, Qt::ThresholdDither);
    // QImage keeps whole dots per metre: 200 / 0.0254 = 7874.02 is stored as 7874.
    const int dpm = qRound(dpi / 0.0254);
    image.setDotsPerMeterX(dpm);
    image.setDotsPerMeterY(dpm);
    return image;
}

}  // namespace

// Each test works in a QTemporaryDir of its own, so none depends on files another has left. Inner
// blocks end the life of one appender before the file is read back or opened by the next.
class TestTiffAppend : public QObject {
    Q_OBJECT
private slots:
    void writesEachKindOfPage_data();
    void writesEachKindOfPage();
    void appendsAfterTheExistingPages();
    void nothingChangesUntilCommit();
    void refusesAFileThatIsNoTiff();
    void blackFirstTableIsStoredWhiteFirst();
    void refusesAFileWhoseChainLoops();
    void appendsAfterPagesEditedInPlace();
    void workFileHasNoName();
};

// The rows show that the picture decides first and the coding asked for second. A black and white
// picture becomes a one-bit fax page even when LZW is asked; grey and colour follow the request,
// and JPEG colour is expected as YCbCr where the lossless codings keep RGB.
void TestTiffAppend::writesEachKindOfPage_data() {
    QTest::addColumn<QImage::Format>("format");
    QTest::addColumn<TiffCoding>("coding");
    QTest::addColumn<int>("compression");
    QTest::addColumn<int>("photometric");
    QTest::addColumn<int>("samples");
    const auto jpeg = TiffCoding::Jpeg;
    const auto lzw = TiffCoding::Lzw;
    const auto deflate = TiffCoding::Deflate;
    QTest::newRow("bilevel") << QImage::Format_Mono << jpeg << COMPRESSION_CCITTFAX4
                             << PHOTOMETRIC_MINISWHITE << 1;
    QTest::newRow("bilevel, lossless asked")
        << QImage::Format_Mono << lzw << COMPRESSION_CCITTFAX4 << PHOTOMETRIC_MINISWHITE << 1;
    // Eight bits a pixel, but nothing except black and white in the picture: it is the colours
    // present, not the pixel depth, that lead to one-bit storage.
    QTest::newRow("black and white palette")
        << QImage::Format_Indexed8 << jpeg << COMPRESSION_CCITTFAX4 << PHOTOMETRIC_MINISWHITE << 1;
    QTest::newRow("grey") << QImage::Format_Grayscale8 << jpeg << COMPRESSION_JPEG
                          << PHOTOMETRIC_MINISBLACK << 1;
    QTest::newRow("grey, lossless")
        << QImage::Format_Grayscale8 << lzw << COMPRESSION_LZW << PHOTOMETRIC_MINISBLACK << 1;
    QTest::newRow("colour") << QImage::Format_RGB888 << jpeg << COMPRESSION_JPEG
                            << PHOTOMETRIC_YCBCR << 3;
    QTest::newRow("colour, lossless")
        << QImage::Format_RGB888 << lzw << COMPRESSION_LZW << PHOTOMETRIC_RGB << 3;
    QTest::newRow("colour with alpha, JPEG drops it")
        << QImage::Format_ARGB32 << jpeg << COMPRESSION_JPEG << PHOTOMETRIC_YCBCR << 3;
    // Four samples are red, green, blue and alpha. The JPEG row above starts from the same pixel
    // format and expects three.
    QTest::newRow("colour with alpha, deflate keeps it")
        << QImage::Format_ARGB32 << deflate << COMPRESSION_ADOBE_DEFLATE << PHOTOMETRIC_RGB << 4;
}

void TestTiffAppend::writesEachKindOfPage() {
    QFETCH(QImage::Format, format);
    QFETCH(TiffCoding, coding);
    QFETCH(int, compression);
    QFETCH(int, photometric);
    QFETCH(int, samples);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("SCAN.TIF"));
    const QImage white = page(format, Qt::white);
    {
        TiffPageAppender file(path, coding);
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
    // QCOMPARE on floats allows a relative difference of about 1 in 100000, so 7874 dots per
    // metre, which is 199.9996 dpi, passes as 200 even if it was not rounded.
    QCOMPARE(pages[0].xResolution, 200.0f);
    // The picture survives: white with a black block (JPEG within a tolerance).
    const QImage back = pages[0].pixels;
    // x 70 to 109 and y 50 to 79 lie well clear of the block, which ends at 49 and 39. The black
    // sample below keeps five pixels away from each edge of the block. Moving the block in page()
    // means moving both regions.
    QVERIFY(nearlyUniform(back.copy(70, 50, 40, 30), qRgb(255, 255, 255), 12));
    QVERIFY(nearlyUniform(back.copy(15, 15, 30, 20), qRgb(0, 0, 0), 12));
    // QDir::Hidden makes a leftover work file show up here even if its name starts with a dot.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("SCAN.TIF")});
}

// The old pages are compared with what was read before the second appender ran, not with the
// images from page(), since a colour page may have lost detail when it was first stored. Equal
// pixels then mean that appending did not alter them.
void TestTiffAppend::appendsAfterTheExistingPages() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("SCAN.TIF"));
    {
        TiffPageAppender file(path);
        QCOMPARE(file.existingPages(), 0);
        file.addPage(page(QImage::Format_Mono, Qt::white));
        file.addPage(page(QImage::Format_RGB888, Qt::red));
        file.commit();
    }
    const QList<TiffPage> before = readTiffPages(path);
    {
        TiffPageAppender file(path);
        QCOMPARE(file.existingPages(), 2);
        file.addPage(page(QImage::Format_Grayscale8, Qt::gray));
        file.commit();
    }
    const QList<TiffPage> after = readTiffPages(path);
    QCOMPARE(after.size(), 3);
    QCOMPARE(after[0].pixels, before[0].pixels);
    QCOMPARE(after[1].pixels, before[1].pixels);
    QCOMPARE(after[2].photometric, PHOTOMETRIC_MINISBLACK);
    QCOMPARE(tiffPageCount(path), 3);
}

// Compares whole file bytes rather than pages, so that a change in a part of the file that no page
// refers to would be noticed too. Both ways of ending without a new page are tried: leaving the
// block without commit, and commit with nothing added.
void TestTiffAppend::nothingChangesUntilCommit() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("SCAN.TIF"));
    {
        TiffPageAppender file(path);
        file.addPage(page(QImage::Format_Mono, Qt::white));
        file.commit();
    }
    const QByteArray original = wk::test::fileBytes(path);
    {
        TiffPageAppender file(path);
        file.addPage(page(QImage::Format_Mono, Qt::white));
        // Given up without commit (a failed scan).
    }
    QCOMPARE(wk::test::fileBytes(path), original);
    {
        TiffPageAppender file(path);
        QVERIFY_THROWS_EXCEPTION(TiffError, file.commit());  // no page to add
    }
    QCOMPARE(wk::test::fileBytes(path), original);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("SCAN.TIF")});
}

void TestTiffAppend::refusesAFileThatIsNoTiff() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("SCAN.TIF"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("this is not a picture");
    f.close();
    // The braces matter: with parentheses the statement inside the macro would declare a variable
    // called path instead of opening the file.
    QVERIFY_THROWS_EXCEPTION(TiffError, TiffPageAppender{path});
    QCOMPARE(wk::test::fileBytes(path), QByteArray("this is not a picture"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("SCAN.TIF")});
    // An empty file counts as no file.
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.close();
    TiffPageAppender file(path);
    file.addPage(page(QImage::Format_Mono, Qt::white));
    file.commit();
    QCOMPARE(tiffPageCount(path), 1);
}

// A mono picture whose table lists black first is stored with 0 as white, as fax readers
// expect, and reads back as the same picture.
void TestTiffAppend::blackFirstTableIsStoredWhiteFirst() {
    QImage mono = page(QImage::Format_Mono, Qt::white);
    // Index 0 lighter than index 1 means the table has white first. Pixels and table are then
    // turned round together: a white pixel goes from index 0 to index 1, and entry 1 is now white,
    // so the picture is the same. Changing just one of the two would give a negative.
    if (qGray(mono.color(0)) > qGray(mono.color(1))) {
        mono.invertPixels();
        mono.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    }
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("SCAN.TIF"));
    TiffPageAppender file(path);
    file.addPage(mono);
    file.commit();
    const QList<TiffPage> pages = readTiffPages(path);
    QCOMPARE(pages.size(), 1);
    QCOMPARE(pages[0].photometric, PHOTOMETRIC_MINISWHITE);
    // The tolerance is 0, because a one-bit page has to come back exactly.
    QVERIFY(nearlyUniform(pages[0].pixels.copy(70, 50, 40, 30), qRgb(255, 255, 255), 0));
    QVERIFY(nearlyUniform(pages[0].pixels.copy(15, 15, 30, 20), qRgb(0, 0, 0), 0));
}

// libtiff follows the chain to its end to add a page: a chain that loops is refused before
// anything is written.
void TestTiffAppend::refusesAFileWhoseChainLoops() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("SCAN.TIF"));
    {
        TiffPageAppender file(path, TiffCoding::Lzw);
        for (int i = 0; i < 3; ++i) {
            file.addPage(page(QImage::Format_Grayscale8, Qt::white));
        }
        file.commit();
    }
    // Pages are counted from 0 here and from 1 in the message below: the link of index 2 is led
    // back to index 0, reported as page 3 and page 1.
    QVERIFY(loopTiffChain(path, 2, 0));
    const QByteArray before = wk::test::fileBytes(path);
    // Counting has to end on a looping chain as well, with each page counted once.
    QCOMPARE(tiffPageCount(path), 3);
    try {
        TiffPageAppender file(path);
        // QFAIL notes the failure and returns from the test; it is reached when the constructor
        // accepts the file.
        QFAIL("a looping chain was accepted");
    } catch (const TiffChainLoopError& e) {
        QCOMPARE(QString::fromUtf8(e.what()),
                 QStringLiteral("SCAN.TIF: the page chain loops back from page 3 to page 1; no "
                                "page can be added to it"));
    }
    QCOMPARE(wk::test::fileBytes(path), before);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("SCAN.TIF")});
}

// Pages replaced and dropped in place leave directories out of file order and unused
// bytes behind: the next scan still adds its pages after the last page.
void TestTiffAppend::appendsAfterPagesEditedInPlace() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("SCAN.TIF"));
    {
        TiffPageAppender file(path);
        file.addPage(page(QImage::Format_Mono, Qt::white));
        file.addPage(page(QImage::Format_Mono, Qt::white));
        file.addPage(page(QImage::Format_Mono, Qt::white));
        file.commit();
    }
    const QImage edited = page(QImage::Format_RGB888, Qt::green);
    // Of three pages the first is replaced and the last dropped, which is why the next appender
    // has to find two.
    replaceTiffPage(path, 0, edited);
    deleteLastTiffPage(path);
    {
        TiffPageAppender file(path, TiffCoding::Lzw);
        QCOMPARE(file.existingPages(), 2);
        file.addPage(page(QImage::Format_RGB888, Qt::blue));
        file.commit();
    }
    QCOMPARE(tiffPageCount(path), 3);
    // Images of different formats compare as unequal, so the loaded page is brought to the format
    // of the edited one first.
    QCOMPARE(loadTiffPage(path, 0).convertToFormat(QImage::Format_RGB888), edited);
    // LZW was asked for above, so the blue has to match exactly.
    QVERIFY(nearlyUniform(loadTiffPage(path, 2).copy(70, 50, 40, 30), qRgb(0, 0, 255), 0));
    QCOMPARE(readTiffPages(path).size(), 3);
    // And the page just added can be edited in its turn.
    const QImage red = page(QImage::Format_RGB888, Qt::red);
    replaceTiffPage(path, 2, red);
    deleteLastTiffPage(path);
    replaceTiffPage(path, 1, red);
    QCOMPARE(tiffPageCount(path), 2);
    QCOMPARE(loadTiffPage(path, 1).convertToFormat(QImage::Format_RGB888), red);
    QCOMPARE(readTiffPages(path).size(), 2);
}

// While pages are being added, nothing but the scan file is in its folder: whatever ends
// the program then, no work file is left behind.
void TestTiffAppend::workFileHasNoName() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("SCAN.TIF"));
    {
        TiffPageAppender file(path);
        file.addPage(page(QImage::Format_Mono, Qt::white));
        file.commit();
    }
    TiffPageAppender file(path);
    file.addPage(page(QImage::Format_Mono, Qt::white));
    // The listing is taken while the appender is open and holds an uncommitted page. The first
    // block has already made SCAN.TIF, so the expected list is that one name.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("SCAN.TIF")});
    file.commit();
    QCOMPARE(tiffPageCount(path), 2);
}

QTEST_MAIN(TestTiffAppend)
#include "tst_tiffappend.moc"
