/*
 * Exercises loading, turning, inverting, cropping, replacing and dropping TIFF pages, and packing
 * a file into a ZIP archive. A typical test makes or copies a file in a temporary folder, notes
 * its pixels or stored bytes, makes an edit and compares; libtiff, libzip and unzip serve as
 * independent readers. The folder is shared by the test functions and names such as SCAN.TIF recur
 * in it, so a test has to overwrite or remove what an earlier one left. The checks for stray
 * temporary files look at that whole folder as well. Failures are expected as TiffError or
 * ZipError, and the wording of many TIFF errors is tested too.
 */
#include "platform/imaging/imageops.h"
#include "platform/imaging/multipagetiff.h"
#include "platform/imaging/picturelimits.h"
#include "platform/imaging/ziparchive.h"
#include "tests/support/testsupport.h"
#include "tests/support/tiffread.h"

#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <zip.h>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <functional>

using namespace wk::imaging;

// Makes the enum known to Qt's meta-type system, so that it can be a test data column in
// pagesReadBackAsWritten.
Q_DECLARE_METATYPE(wk::imaging::TiffCoding)

namespace {

// The folder macro has to expand to a string literal, because it is joined to "/" by the
// preprocessor's adjacency rule inside QStringLiteral.
QString fixture(const QString& name) {
    return QStringLiteral(WK_TIFF_FIXTURES "/") + name;
}

// A bilevel page with a pattern that tells pages and orientations apart.
QImage markedPage(int width, int height, int seed) {
    QImage image(width, height, QImage::Format_Mono);
    // Index 0 is white and 1 is black, so fill(0) gives blank paper. writeWithLibtiff relies on
    // this when it stores the bits as "minimum is white".
    image.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    image.fill(0);
    // The same size and seed give the same page again, so a test can rebuild the expected page
    // instead of keeping it.
    QRandomGenerator random{quint32(seed)};
    // About one pixel in twenty is drawn, and only in the upper half, so that a half turn shows. A
    // 300 x 400 page gets 6000 draws; some may hit the same pixel twice.
    for (int i = 0; i < width * height / 20; ++i) {
        image.setPixel(random.bounded(width), random.bounded(height / 2), 1);
    }
    // The marker covers the left third of the top row, 13 pixels on a page 40 wide, so left and
    // right differ as well as top and bottom. It also makes pixel 0,0 black, which invertAndCrop
    // counts on.
    for (int x = 0; x < width / 3; ++x) {
        image.setPixel(x, 0, 1);  // top edge marker
    }
    // 11811 dots per metre is 300 dpi (300 / 0.0254).
    image.setDotsPerMeterX(11811);
    image.setDotsPerMeterY(11811);
    return image;
}

// Both images as 32-bit colours, for pixel comparisons across formats.
QImage rgb(const QImage& image) {
    // QImage calls two images unequal when their formats differ, even if they look the same. This
    // format has no alpha, so differences in transparency do not show; argb() is for those.
    return image.convertToFormat(QImage::Format_RGB32);
}

// The stored (raw) bytes of every strip or tile of one page.
QList<QByteArray> rawChunks(const QString& path, int page) {
    // The bytes are read without decoding. If they are equal before and after an edit, the page
    // was carried over as stored, not decoded and compressed anew.
    QList<QByteArray> chunks;
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "r");
    // Page numbers count from 0. A file or page that cannot be opened gives an empty list, not a
    // test failure.
    if (!tif || !TIFFSetDirectory(tif, tdir_t(page))) {
        if (tif)
            TIFFClose(tif);
        return chunks;
    }
    const bool tiled = TIFFIsTiled(tif);
    const uint32_t n = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    for (uint32_t i = 0; i < n; ++i) {
        // Compressed data can be larger than the pixels it stands for, so the buffer is twice the
        // decoded size plus 64 KiB. A 96 x 64 bilevel page in one strip decodes to 768 bytes and
        // gets 67072.
        QByteArray bytes(int(tiled ? TIFFTileSize(tif) : TIFFStripSize(tif)) * 2 + 65536, 0);
        const tmsize_t got = tiled ? TIFFReadRawTile(tif, i, bytes.data(), bytes.size())
                                   : TIFFReadRawStrip(tif, i, bytes.data(), bytes.size());
        // A read error is returned as -1. It becomes an empty entry, so the list keeps one entry
        // for each strip or tile.
        bytes.truncate(int(std::max<tmsize_t>(got, 0)));
        chunks.append(bytes);
    }
    TIFFClose(tif);
    return chunks;
}

// Temporary files a rewrite may have left behind (they start with a dot).
QStringList leftovers(const QString& folder) {
    // Names that start with a dot are hidden on Unix, so without QDir::Hidden this list would be
    // empty whatever was left behind.
    return QDir(folder).entryList({QStringLiteral(".*")}, QDir::Files | QDir::Hidden);
}

// A page with a different value in every pixel, so that any change shows.
QImage gradientPage(QImage::Format format, int width = 61, int height = 37) {
    // The page is drawn with alpha first and then converted, so the kinds of page share one
    // source. Values wrap at 256: at x 60, y 36 the red is 456, stored as 200. The default 61 x 37
    // also gives rows whose width is no multiple of 4 or 8.
    QImage image(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            image.setPixel(x, y,
                           qRgba((x * 7 + y) & 0xff, (y * 5 + x * 3) & 0xff, (x * y) & 0xff,
                                 (x * 11 + y * 13) & 0xff));
        }
    }
    QImage page = format == QImage::Format_ARGB32 ? image : image.convertToFormat(format);
    page.setDotsPerMeterX(11811);
    page.setDotsPerMeterY(11811);
    return page;
}

// Keeps the alpha, so a changed transparency makes the comparison fail.
QImage argb(const QImage& image) {
    return image.convertToFormat(QImage::Format_ARGB32);
}

// An error text as people should see it: the file by its bare name, a reason in words.
void checkMessageIsForPeople(const QString& message, const QString& folder) {
    // A failing QVERIFY2 returns from this helper only. The failure is recorded, but the calling
    // test goes on with its next line.
    QVERIFY2(!message.contains(folder), qPrintable(message));
    QVERIFY2(!message.contains(QStringLiteral("unknown error")), qPrintable(message));
    // Twelve digits or more point to a raw 64-bit number in the text, such as the
    // 18446744073709551615 that comes from an unsigned -1. Real picture sizes are far shorter.
    static const QRegularExpression hugeNumber(QStringLiteral("\\d{12,}"));
    QVERIFY2(!message.contains(hugeNumber), qPrintable(message));
}

// An empty result means that the work went through without a TiffError. Other kinds of exception
// are not caught and end the test.
QString errorOf(const std::function<void()>& work) {
    try {
        work();
    } catch (const TiffError& e) {
        return QString::fromStdString(e.what());
    }
    return QString();
}

// A TIFF written by libtiff itself in the given mode ("wl", "wb", "wl8", "wb8"), one
// bilevel page for each image.
void writeWithLibtiff(const QString& path, const char* mode, const QList<QImage>& pages) {
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), mode);
    QVERIFY(tif);
    for (const QImage& page : pages) {
        // TIFFWriteDirectory closes a page and starts the next with no tags, so the fields are set
        // again for each page, before its first row is written.
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(page.width()));
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(page.height()));
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        // One strip holds the whole page, so the directory entry for the strip's byte count
        // contains the count itself and no offset to a table. damagedFilesAreDescribedTruthfully
        // patches the number right there.
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(page.height()));
        for (int y = 0; y < page.height(); ++y) {
            // Format_Mono keeps the leftmost pixel in the highest bit, which is also the order
            // libtiff expects by default, so the rows need no conversion.
            TIFFWriteScanline(tif, const_cast<uchar*>(page.constScanLine(y)), uint32_t(y), 0);
        }
        TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
}

}  // namespace

// Qt Test runs the private slots one after another on the same object. A slot whose name ends in
// _data fills the table for the slot without that ending, which then runs once for each row.
class TestImaging : public QObject {
    Q_OBJECT

private:
    // Lives as long as the test object, so files stay from one test function and data row to the
    // next. It is deleted with its contents at the end.
    QTemporaryDir dir_;
    QString copyOf(const QString& name) {
        const QString target = dir_.filePath(name);
        // QFile::copy refuses to overwrite, and several data rows use the same fixture. Without
        // this a row would go on with the file edited by the row before.
        QFile::remove(target);
        QFile::copy(fixture(name), target);
        // The copy takes over the fixture's permissions, so a read-only fixture would give a file
        // that cannot be edited.
        QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner);
        return target;
    }

private slots:
    void referenceFilesShowEditAndWriteBack_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("pages");
        QTest::addColumn<QSize>("firstSize");
        QTest::newRow("multi-page G4") << "g4-multi.tiff" << 3 << QSize(3307, 4677);
        QTest::newRow("out of order") << "multipage_out_of_order.tiff" << 3 << QSize(10, 10);
        QTest::newRow("uncompressed") << "multipage-lastframe.tif" << 1 << QSize(20, 20);
        QTest::newRow("G4 other writer") << "pport_g4.tif" << 1 << QSize(2548, 3296);
        QTest::newRow("G4 small") << "hopper_g4.tif" << 1 << QSize(128, 128);
        // Orientation 6: stored 88 wide, 590 tall; shown upright, turned.
        QTest::newRow("G4 orientation") << "g4_orientation_6.tif" << 1 << QSize(590, 88);
        QTest::newRow("tiled planar LZW") << "tiff_tiled_planar_lzw.tiff" << 1 << QSize(278, 374);
        QTest::newRow("16-bit RGB") << "tiff_16bit_RGB.tiff" << 1 << QSize(100, 40);
        QTest::newRow("JPEG") << "hopper_jpg.tif" << 1 << QSize(128, 128);
        QTest::newRow("old-style JPEG")
            << "old-style-jpeg-compression.tif" << 1 << QSize(4160, 870);
    }
    void referenceFilesShowEditAndWriteBack() {
        QFETCH(QString, name);
        QFETCH(int, pages);
        QFETCH(QSize, firstSize);
        const QString path = copyOf(name);
        QCOMPARE(tiffPageCount(path), pages);
        QList<QImage> before;
        for (int k = 0; k < pages; ++k) {
            // loadTiffPage also reports the page count. It has to agree with tiffPageCount
            // whichever page is loaded.
            int count = 0;
            before.append(loadTiffPage(path, k, &count));
            QCOMPARE(count, pages);
            QVERIFY(!before.last().isNull());
        }
        QCOMPARE(before.first().size(), firstSize);

        // Edit the last page: turn it left; every page reads back as expected.
        const int edited = pages - 1;
        // In a file of one page this is that page, so each format in the table either has its page
        // written anew or its neighbours carried over. The page shown as 590 x 88 is written back
        // as 88 x 590.
        const QImage turned = rotateLeft(before[edited]);
        replaceTiffPage(path, edited, turned);
        QCOMPARE(tiffPageCount(path), pages);
        for (int k = 0; k < pages; ++k) {
            const QImage now = loadTiffPage(path, k);
            if (k == edited) {
                QCOMPARE(now.size(), turned.size());
                // The match is exact even where the source page was JPEG, so the replaced page has
                // to be stored without loss.
                QCOMPARE(rgb(now), rgb(turned));
            } else {
                QCOMPARE(rgb(now), rgb(before[k]));
            }
        }
        QVERIFY(leftovers(dir_.path()).isEmpty());
    }

    void mixedLayoutsCarriedOverAsStored_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("edited");
        QTest::newRow("stripped, edit LZW planar") << "mixed-layouts.tif" << 1;
        QTest::newRow("stripped, edit JPEG") << "mixed-layouts.tif" << 0;
        QTest::newRow("stripped, edit G4 turned") << "mixed-layouts.tif" << 3;
        QTest::newRow("tiled, edit 16-bit") << "mixed-tiled.tif" << 2;
        QTest::newRow("tiled, edit JPEG") << "mixed-tiled.tif" << 0;
        QTest::newRow("G4 stored LSB first") << "g4-lsb2msb.tif" << 1;
    }
    void mixedLayoutsCarriedOverAsStored() {
        QFETCH(QString, name);
        QFETCH(int, edited);
        const QString path = copyOf(name);
        const int pages = tiffPageCount(path);
        QList<QImage> before;
        // Both the decoded pixels and the stored bytes of each page are noted before the edit.
        QList<QList<QByteArray>> raw;
        for (int k = 0; k < pages; ++k) {
            before.append(loadTiffPage(path, k));
            raw.append(rawChunks(path, k));
        }
        // The turn changes the layout and the inversion changes the pixels, so a page that was
        // left as it was by mistake cannot pass for the edited one.
        const QImage edit = invert(rotateRight(before[edited]));
        replaceTiffPage(path, edited, edit);
        QCOMPARE(tiffPageCount(path), pages);
        for (int k = 0; k < pages; ++k) {
            if (k == edited) {
                QCOMPARE(rgb(loadTiffPage(path, k)), rgb(edit));
            } else {
                QCOMPARE(rawChunks(path, k), raw[k]);
                // Equal bytes are not enough: with a wrong tag, such as the bit order or missing
                // JPEG tables, the same bytes would decode to another picture.
                QCOMPARE(rgb(loadTiffPage(path, k)), rgb(before[k]));
            }
        }
        // And the last page goes, the others stay readable.
        deleteLastTiffPage(path);
        // The drop follows the edit on the same file, so it works on a page chain that has already
        // been changed once.
        QCOMPARE(tiffPageCount(path), pages - 1);
        for (int k = 0; k < pages - 1; ++k) {
            QVERIFY(!loadTiffPage(path, k).isNull());
        }
    }

    void oldStyleJpegPageIsCarriedOverByItsPixels() {
        // An old-style JPEG page followed by a small bilevel page appended to the file.
        const QString path = copyOf(QStringLiteral("old-style-jpeg-compression.tif"));
        {
            // Mode "a" adds a directory after the existing ones, so the JPEG page stays page 1 and
            // the small one becomes page 2.
            TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "a");
            QVERIFY(tif);
            TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 16);
            TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 4);
            TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
            TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 4);
            // Each row is 16 pixels in two bytes, and a set bit is black. The first row is eight
            // black pixels and then eight white ones.
            uchar rows[4][2] = {{0xff, 0}, {0, 0xff}, {0xf0, 0x0f}, {0x0f, 0xf0}};
            for (uint32_t y = 0; y < 4; ++y)
                TIFFWriteScanline(tif, rows[y], y, 0);
            // No TIFFWriteDirectory is called: closing the file writes out the pending page.
            TIFFClose(tif);
        }
        QCOMPARE(tiffPageCount(path), 2);
        const QImage photo = loadTiffPage(path, 0);
        const QImage small = loadTiffPage(path, 1);
        replaceTiffPage(path, 1, invert(small));
        QCOMPARE(tiffPageCount(path), 2);
        // Pixels are compared here and not stored bytes, because this page may be stored
        // differently after the edit.
        QCOMPARE(rgb(loadTiffPage(path, 0)), rgb(photo));
        QCOMPARE(rgb(loadTiffPage(path, 1)), rgb(invert(small)));
        deleteLastTiffPage(path);
        QCOMPARE(rgb(loadTiffPage(path, 0)), rgb(photo));
    }

    void orientationIsApplied_data() {
        QTest::addColumn<int>("orientation");
        QTest::addColumn<QPoint>("first");   // where stored row 0, column 0 is shown
        QTest::addColumn<QPoint>("second");  // where stored row 0, column 1 is shown
        // The stored page is 16 wide and 8 high. For orientation 6 the first row is the right side
        // and the first column the top, so the page is shown 8 wide: row 0, column 0 lands at 7,0
        // and column 1 just below it at 7,1.
        QTest::newRow("1 top left") << 1 << QPoint(0, 0) << QPoint(1, 0);
        QTest::newRow("2 top right") << 2 << QPoint(15, 0) << QPoint(14, 0);
        QTest::newRow("3 bottom right") << 3 << QPoint(15, 7) << QPoint(14, 7);
        QTest::newRow("4 bottom left") << 4 << QPoint(0, 7) << QPoint(1, 7);
        QTest::newRow("5 left top") << 5 << QPoint(0, 0) << QPoint(0, 1);
        QTest::newRow("6 right top") << 6 << QPoint(7, 0) << QPoint(7, 1);
        QTest::newRow("7 right bottom") << 7 << QPoint(7, 15) << QPoint(7, 14);
        QTest::newRow("8 left bottom") << 8 << QPoint(0, 15) << QPoint(0, 14);
    }
    void orientationIsApplied() {
        QFETCH(int, orientation);
        QFETCH(QPoint, first);
        QFETCH(QPoint, second);
        // A 16 x 8 white grey page with black at row 0, column 0 and grey at row 0, column 1.
        const QString path = dir_.filePath(QStringLiteral("oriented.tif"));
        TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "w");
        QVERIFY(tif);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 16);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 8);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tif, TIFFTAG_ORIENTATION, uint16_t(orientation));
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 8);
        for (uint32_t y = 0; y < 8; ++y) {
            uchar row[16];
            std::fill(std::begin(row), std::end(row), uchar(255));
            if (y == 0) {
                row[0] = 0;    // black
                row[1] = 128;  // grey
            }
            TIFFWriteScanline(tif, row, y, 0);
        }
        TIFFClose(tif);
        const QImage shown = loadTiffPage(path, 0);
        // Orientations 5 to 8 exchange rows and columns, so the shown width and height are
        // swapped.
        QCOMPARE(shown.size(), orientation >= 5 ? QSize(8, 16) : QSize(16, 8));
        // One point gives the corner where the page starts and the second the direction of its
        // rows. Orientations 1 and 5 both start at 0,0 and differ just in the second point.
        QCOMPARE(qGray(shown.pixel(first)), 0);
        QCOMPARE(qGray(shown.pixel(second)), 128);
    }

    void otherPagesKeepTheirStoredBytes() {
        const QString path = dir_.filePath(QStringLiteral("three.tif"));
        writeTiffPages(path,
                       {markedPage(300, 400, 1), markedPage(300, 400, 2), markedPage(300, 400, 3)});
        // Pages 1 and 3 stand on either side of the page to be replaced, so a slip in the chain
        // before or after it would show.
        const QList<QByteArray> first = rawChunks(path, 0);
        const QList<QByteArray> third = rawChunks(path, 2);
        const QImage second = loadTiffPage(path, 1);
        replaceTiffPage(path, 1, rotateLeft(second));
        QCOMPARE(rawChunks(path, 0), first);
        QCOMPARE(rawChunks(path, 2), third);
        QCOMPARE(loadTiffPage(path, 1).size(), QSize(400, 300));
        // Page 2 of 3 rotated, then seen again: it comes back rotated, still bilevel, at
        // its resolution.
        const QImage back = loadTiffPage(path, 1);
        QCOMPARE(back.format(), QImage::Format_Mono);
        QCOMPARE(rgb(back), rgb(rotateLeft(second)));
        // Both resolutions are 11811, so the swap that comes with a quarter turn does not alter
        // the number.
        QCOMPARE(back.dotsPerMeterX(), 11811);
        // The new page is G4.
        TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "r");
        QVERIFY(tif);
        // libtiff counts directories from 0, so this is page 2, the one replaced.
        TIFFSetDirectory(tif, 1);
        uint16_t compression = 0;
        TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
        TIFFClose(tif);
        QCOMPARE(compression, uint16_t(COMPRESSION_CCITTFAX4));
    }

    void deleteLastPage() {
        const QString path = dir_.filePath(QStringLiteral("del.tif"));
        writeTiffPages(path, {markedPage(64, 80, 1), markedPage(64, 80, 2), markedPage(64, 80, 3)});
        // The kept pages are loaded before the drop, so the comparison is between two readings of
        // the same file.
        const QImage p1 = loadTiffPage(path, 0);
        const QImage p2 = loadTiffPage(path, 1);
        deleteLastTiffPage(path);
        QCOMPARE(tiffPageCount(path), 2);
        QCOMPARE(rgb(loadTiffPage(path, 0)), rgb(p1));
        QCOMPARE(rgb(loadTiffPage(path, 1)), rgb(p2));
        QVERIFY(leftovers(dir_.path()).isEmpty());
    }

    void onlyPageIsNeverDeleted() {
        const QString path = dir_.filePath(QStringLiteral("one.tif"));
        writeTiffPages(path, {markedPage(64, 80, 1)});
        // The file object closes when the lambda returns, so it is not open while the deletion is
        // tried.
        const QByteArray bytes = [&] {
            QFile f(path);
            f.open(QIODevice::ReadOnly);
            return f.readAll();
        }();
        // A file has to keep at least one page. The refusal must come before anything is written,
        // which the comparison of bytes below shows.
        QVERIFY_THROWS_EXCEPTION(TiffError, deleteLastTiffPage(path));
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), bytes);
    }

    void failedRewriteLeavesTheFileAlone_data() {
        QTest::addColumn<int>("page");
        QTest::addColumn<bool>("nullImage");
        QTest::newRow("page past the end") << 5 << false;
        // Page 1 exists, so the null image is the sole reason for this row to fail. In the row
        // above, the image is good and the page number 5 is not.
        QTest::newRow("no image") << 1 << true;
    }
    void failedRewriteLeavesTheFileAlone() {
        QFETCH(int, page);
        QFETCH(bool, nullImage);
        const QString path = dir_.filePath(QStringLiteral("keep.tif"));
        writeTiffPages(path, {markedPage(64, 80, 1), markedPage(64, 80, 2)});
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        // Closed before the edit and opened again after it, so the second reading comes from the
        // file under that name, even if it had been swapped for another.
        f.close();
        QVERIFY_THROWS_EXCEPTION(
            TiffError, replaceTiffPage(path, page, nullImage ? QImage() : markedPage(8, 8, 4)));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), bytes);
        QVERIFY(leftovers(dir_.path()).isEmpty());
    }

    void badFilesGiveClearErrors_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("says");
        QTest::newRow("empty") << QByteArray() << "empty file";
        QTest::newRow("not a TIFF")
            << QByteArray("%PDF-1.4 this is no image\n") << "not a readable TIFF";
        // The length is given because the literal contains a zero byte. These 4 bytes are the byte
        // order mark and the number 42; the offset of the first directory, which should follow, is
        // missing.
        QByteArray header("II*\0", 4);
        QTest::newRow("header only") << header << "not a readable TIFF";
        QFile g4(fixture(QStringLiteral("g4-multi.tiff")));
        g4.open(QIODevice::ReadOnly);
        // Half of a real file: the header is whole, but later data is gone. Which step notices it
        // depends on where the directories stand, so just the word "page" is expected.
        QTest::newRow("truncated") << g4.read(g4.size() / 2) << "page";
    }
    void badFilesGiveClearErrors() {
        QFETCH(QByteArray, content);
        QFETCH(QString, says);
        const QString path = dir_.filePath(QStringLiteral("bad.tif"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
        f.close();
        // The steps run until one throws. If none does, the message stays empty and the check for
        // the expected words fails.
        QString message;
        try {
            // A truncated file may still count its pages; its pages cannot all be read.
            const int n = tiffPageCount(path);
            for (int k = 0; k < n; ++k) {
                loadTiffPage(path, k);
            }
            replaceTiffPage(path, 0, markedPage(8, 8, 1));
            const int after = tiffPageCount(path);
            // The pages are loaded again after the edit, since a damaged page that was not
            // replaced still has to be reported.
            for (int k = 0; k < after; ++k)
                loadTiffPage(path, k);
        } catch (const TiffError& e) {
            message = QString::fromStdString(e.what());
        }
        QVERIFY2(message.contains(says), qPrintable(message));
        QVERIFY(message.startsWith(QStringLiteral("bad.tif: ")));
        checkMessageIsForPeople(message, dir_.path());
    }

    void missingFile() {
        // A missing file is an error for counting as well as for loading; it is not a file with 0
        // pages.
        QVERIFY_THROWS_EXCEPTION(TiffError,
                                 tiffPageCount(dir_.filePath(QStringLiteral("none.tif"))));
        QVERIFY_THROWS_EXCEPTION(TiffError,
                                 loadTiffPage(dir_.filePath(QStringLiteral("none.tif")), 0));
    }

    // Rotating a grey page twice: the writer leaves the caller's pixels alone (libtiff's
    // predictor rewrites the rows it is given), so the second turn starts from the page as
    // shown and the file holds the half turn.
    void pageEditedTwiceHoldsBothTurns_data() {
        QTest::addColumn<int>("format");
        QTest::newRow("8-bit grey") << int(QImage::Format_Grayscale8);
        QTest::newRow("16-bit grey") << int(QImage::Format_Grayscale16);
        QTest::newRow("colour") << int(QImage::Format_RGB32);
        QTest::newRow("colour with transparency") << int(QImage::Format_ARGB32);
    }
    void pageEditedTwiceHoldsBothTurns() {
        QFETCH(int, format);
        const QString path = dir_.filePath(QStringLiteral("twice.tif"));
        // The second page is not edited. It shows that replacing the first page twice neither adds
        // nor loses a page.
        writeTiffPages(path, {gradientPage(QImage::Format(format)), markedPage(40, 30, 2)});
        const QImage shown = loadTiffPage(path, 0);
        const QImage turned = rotateLeft(shown);
        // A plain QImage assignment would share the pixels with turned. Had the writer changed
        // them through a raw pointer, both would change together and the comparison would still
        // pass; copy() gives separate memory.
        const QImage asShown = turned.copy();
        replaceTiffPage(path, 0, turned);
        QCOMPARE(turned, asShown);
        // The second turn starts from the image in memory, not from the file, as an editor would
        // do that keeps the shown page. Two left turns make the half turn compared below.
        replaceTiffPage(path, 0, rotateLeft(turned));
        QCOMPARE(argb(loadTiffPage(path, 0)), argb(shown.transformed(QTransform().rotate(180))));
        QCOMPARE(tiffPageCount(path), 2);
    }

    // Every kind of page the writer makes reads back as written, and again after it is
    // written back unchanged (no colour drift from one rewrite to the next).
    void pagesReadBackAsWritten_data() {
        QTest::addColumn<QImage>("page");
        QTest::addColumn<TiffCoding>("coding");
        // The two codings are crossed with four kinds of page, which gives eight rows named like
        // "grey, LZW".
        for (auto [name, coding] :
             {std::pair{"deflate", TiffCoding::Deflate}, std::pair{"LZW", TiffCoding::Lzw}}) {
            QTest::addRow("bilevel, %s", name) << markedPage(45, 33, 4) << coding;
            QTest::addRow("grey, %s", name) << gradientPage(QImage::Format_Grayscale8) << coding;
            QTest::addRow("colour, %s", name) << gradientPage(QImage::Format_RGB32) << coding;
            QTest::addRow("colour with transparency, %s", name)
                << gradientPage(QImage::Format_ARGB32) << coding;
        }
    }
    void pagesReadBackAsWritten() {
        QFETCH(QImage, page);
        QFETCH(TiffCoding, coding);
        const QString path = dir_.filePath(QStringLiteral("kinds.tif"));
        // The rows share one file name, so each starts without the file of the row before.
        QFile::remove(path);
        {
            // The appender goes out of scope before the file is read. The same page is added
            // twice: the first copy is rewritten below and the second serves as the untouched one.
            TiffPageAppender file(path, coding);
            file.addPage(page);
            file.addPage(page);
            file.commit();
        }
        const QImage first = loadTiffPage(path, 0);
        QCOMPARE(argb(first), argb(page));
        // Written back twice, the second time from what the file then holds, so an error that
        // grows with each rewrite would add up and show. The comparison is with the original page,
        // alpha included.
        replaceTiffPage(path, 0, first);
        replaceTiffPage(path, 0, loadTiffPage(path, 0));
        QCOMPARE(argb(loadTiffPage(path, 0)), argb(page));
        QCOMPARE(argb(loadTiffPage(path, 1)), argb(page));
    }

    // Pages replaced and dropped in place in every layout of file: the other pages keep
    // their bytes, the file keeps its byte order and kind, and compacting removes what the
    // edits left unused and nothing else.
    void editsInPlaceKeepTheFileValid_data() {
        QTest::addColumn<QString>("mode");
        // The letter after the "w" is the byte order, and the 8 asks for BigTIFF with its 64-bit
        // offsets. The test below reads both back out of this text.
        QTest::newRow("classic, little-endian") << "wl";
        QTest::newRow("classic, big-endian") << "wb";
        QTest::newRow("BigTIFF, little-endian") << "wl8";
        QTest::newRow("BigTIFF, big-endian") << "wb8";
    }
    void editsInPlaceKeepTheFileValid() {
        QFETCH(QString, mode);
        const QString path = dir_.filePath(QStringLiteral("inplace.tif"));
        QList<QImage> pages;
        for (int i = 0; i < 4; ++i) {
            pages.append(markedPage(96, 64, i + 1));
        }
        writeWithLibtiff(path, mode.toLatin1().constData(), pages);
        const QList<QByteArray> third = rawChunks(path, 2);
        // Both new pages are made before the first edit, so they do not depend on the edits being
        // right.
        const QImage second = rotateRight(loadTiffPage(path, 1));
        const QImage firstEdit = invert(loadTiffPage(path, 0));
        // Page 2 goes first. Replacing page 1 must then keep its link to the directory that this
        // edit has just written, not to the old one.
        replaceTiffPage(path, 1, second);
        replaceTiffPage(path, 0, firstEdit);
        deleteLastTiffPage(path);
        QCOMPARE(tiffPageCount(path), 3);
        QCOMPARE(rawChunks(path, 2), third);
        QCOMPARE(rgb(loadTiffPage(path, 0)), rgb(firstEdit));
        QCOMPARE(rgb(loadTiffPage(path, 1)), rgb(second));
        // libtiff reads the edited file the same way.
        const QList<TiffPage> byLibtiff = readTiffPages(path);
        QCOMPARE(byLibtiff.size(), 3);
        // The page was 96 x 64 and has been turned, so its width is now 64.
        QCOMPARE(byLibtiff[1].width, second.width());
        TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "r");
        QVERIFY(tif);
        QCOMPARE(bool(TIFFIsBigTIFF(tif)), mode.contains(u'8'));
        // libtiff reports whether the file's byte order differs from the machine's. This equals
        // "big-endian" as long as the test runs on a little-endian machine.
        QCOMPARE(bool(TIFFIsByteSwapped(tif)), mode.contains(u'b'));
        TIFFClose(tif);

        const qint64 edited = QFileInfo(path).size();
        // The result is true when the file was written anew. The edits left the old pages' data
        // and the dropped fourth page in it, so it has to get smaller.
        QVERIFY(compactTiff(path));
        QVERIFY(QFileInfo(path).size() < edited);
        // After the first run there is nothing unused left, so the second finds no work and says
        // so.
        QVERIFY(!compactTiff(path));
        QCOMPARE(tiffPageCount(path), 3);
        QCOMPARE(rgb(loadTiffPage(path, 0)), rgb(firstEdit));
        QCOMPARE(rgb(loadTiffPage(path, 1)), rgb(second));
        QCOMPARE(rgb(loadTiffPage(path, 2)), rgb(pages[2]));
        QVERIFY(leftovers(dir_.path()).isEmpty());
    }

    // The disc fills up while the new page is written (the file may grow only so far): the
    // edit fails, and the file is as it was, byte for byte, wherever the writing stopped.
    void pageEditCutShortLeavesTheFileAsItWas_data() {
        QTest::addColumn<double>("share");  // of the bytes the new page needs
        // The share is multiplied by the growth measured on a trial copy. If that copy grew by
        // 1000 bytes, 0.3 lets the real file grow by 300 before writing fails.
        QTest::newRow("nothing written") << 0.0;
        QTest::newRow("inside the page data") << 0.3;
        QTest::newRow("inside the directory") << 0.95;
    }
    void pageEditCutShortLeavesTheFileAsItWas() {
        QFETCH(double, share);
        const QString path = dir_.filePath(QStringLiteral("full.tif"));
        writeTiffPages(path, {markedPage(300, 200, 1), markedPage(300, 200, 2)});
        const QByteArray before = wk::test::fileBytes(path);
        const QImage edit = invert(loadTiffPage(path, 1));
        // The same edit on a copy shows how many bytes the new page takes. The limit is worked out
        // from this number, so it does not depend on how well the page compresses.
        const QString trial = dir_.filePath(QStringLiteral("trial.tif"));
        QFile::remove(trial);
        QVERIFY(QFile::copy(path, trial));
        replaceTiffPage(trial, 1, edit);
        const qint64 needed = QFileInfo(trial).size() - before.size();
        // With just a few bytes the three shares would stop the writing at almost the same spot.
        QVERIFY(needed > 100);

        struct rlimit previous {};
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &previous), 0);
        // Writing past the limit raises SIGXFSZ, which ends the process by default. When it is
        // ignored, the write call fails with an error, which is what the code under test meets.
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limited = previous;
        // Only the soft limit is lowered. The hard limit stays, so the process may raise its own
        // limit again afterwards.
        limited.rlim_cur = rlim_t(before.size() + qint64(needed * share));
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &limited), 0);
        // errorOf catches the exception, so the limit and the signal handler are restored before
        // the first check that could leave the function. The limit holds for the whole process,
        // and later files would suffer from it too.
        const QString message = errorOf([&] { replaceTiffPage(path, 1, edit); });
        ::setrlimit(RLIMIT_FSIZE, &previous);
        std::signal(SIGXFSZ, oldHandler);
        QVERIFY2(message.startsWith(QStringLiteral("full.tif: page 2")), qPrintable(message));
        // The bytes are compared in full, so a file that kept its old content but grew at the end
        // would fail as well.
        QCOMPARE(wk::test::fileBytes(path), before);
        QCOMPARE(rgb(loadTiffPage(path, 1)), rgb(markedPage(300, 200, 2)));
    }

    // The page chain is kept between loads, but a file changed in place at once (its times
    // may not change between two quick writes) is read anew.
    void fileChangedInPlaceIsReadAnew() {
        const QString path = dir_.filePath(QStringLiteral("changed.tif"));
        const QList<QImage> pages{markedPage(64, 48, 1), markedPage(64, 48, 2),
                                  markedPage(64, 48, 3)};
        writeWithLibtiff(path, "wl", pages);
        // This load reads the page chain that the later calls must not go on using.
        QCOMPARE(rgb(loadTiffPage(path, 0)), rgb(pages[0]));
        const QList<quint64> dirs = tiffDirectoryOffsets(path);
        // Bytes 4 to 7 of a classic TIFF hold the offset of the first directory. Pointing them at
        // the second one takes page 1 out of the chain and leaves the file's size as it was, so
        // the size cannot give the change away.
        QVERIFY(patchFile(path, 4, littleEndian32(quint32(dirs[1]))));  // page 1 is gone
        int count = 0;
        QCOMPARE(rgb(loadTiffPage(path, 0, &count)), rgb(pages[1]));
        QCOMPARE(count, 2);
        QCOMPARE(tiffPageCount(path), 2);
    }

    void fileAsScannedNeedsNoCompacting() {
        const QString path = copyOf(QStringLiteral("g4-multi.tiff"));
        const QByteArray before = wk::test::fileBytes(path);
        // No page of this file has been replaced or dropped, so the answer is false and the file
        // must not be written again at all.
        QVERIFY(!compactTiff(path));
        QCOMPARE(wk::test::fileBytes(path), before);
    }

    // Damaged files: the page count is the pages that can be read, and the messages say
    // what is wrong in words, naming the file as the user knows it.
    void damagedFilesAreDescribedTruthfully_data() {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<int>("pages");
        QTest::addColumn<QString>("says");
        QTest::newRow("later pages lost their size") << "size" << 1 << "page 2 has no picture size";
        QTest::newRow("cut inside page 3's directory") << "cut" << 2 << "cut short";
        // The three pages before the loop closes are sound and are counted once each. The error
        // comes when a fourth is asked for.
        QTest::newRow("chain loops") << "loop" << 3 << "loops back from page 3 to page 2";
        // The third directory can be read, so the page counts, but its pixels cannot be loaded.
        QTest::newRow("picture data past the end") << "data" << 3 << "cut short";
    }
    void damagedFilesAreDescribedTruthfully() {
        QFETCH(QString, damage);
        QFETCH(int, pages);
        QFETCH(QString, says);
        const QString path = dir_.filePath(QStringLiteral("SCAN.TIF"));
        writeWithLibtiff(path, "wl",
                         {markedPage(64, 48, 1), markedPage(64, 48, 2), markedPage(64, 48, 3)});
        const QList<quint64> dirs = tiffDirectoryOffsets(path);
        QCOMPARE(dirs.size(), 3);
        if (damage == QLatin1String("size")) {
            for (int page : {1, 2}) {
                // An entry begins with its two-byte tag number. Overwriting it with 0xfffe makes
                // the width disappear while the directory keeps its length and its link to the
                // next page.
                const qint64 at = tiffEntryPosition(path, dirs[page], TIFFTAG_IMAGEWIDTH);
                QVERIFY(patchFile(path, at, QByteArray("\xfe\xff", 2)));  // an unknown tag
            }
        } else if (damage == QLatin1String("cut")) {
            // A directory starts with a two-byte count, followed by entries of 12 bytes. Twenty
            // bytes therefore end inside the second entry.
            QVERIFY(QFile::resize(path, qint64(dirs[2]) + 20));
        } else if (damage == QLatin1String("loop")) {
            QVERIFY(loopTiffChain(path, 2, 1));
        } else {
            // The value stands 8 bytes into the entry. The strip now claims about 2 GB, far more
            // than the file holds.
            const qint64 at = tiffEntryPosition(path, dirs[2], TIFFTAG_STRIPBYTECOUNTS);
            QVERIFY(patchFile(path, at + 8, littleEndian32(0x7ffffff0)));
        }
        QCOMPARE(tiffPageCount(path), pages);
        int count = 0;
        // Page 1 is sound in each of the four cases and must stay visible.
        QVERIFY(!loadTiffPage(path, 0, &count).isNull());
        QCOMPARE(count, pages);
        // The 0-based page that fails to load. For "data" it is the third page, which counts but
        // has no pixels; otherwise it is the first one after the readable pages: after the loop's
        // three pages it is 3, named "page 4" in the message.
        const int bad = damage == QLatin1String("data") ? 2 : pages;
        const QString message = errorOf([&] { loadTiffPage(path, bad); });
        QVERIFY2(message.startsWith(QStringLiteral("SCAN.TIF: page %1").arg(bad + 1)),
                 qPrintable(message));
        QVERIFY2(message.contains(says), qPrintable(message));
        checkMessageIsForPeople(message, dir_.path());
        // Dropping the last page: of the pages that can be read.
        const QString dropped = errorOf([&] { deleteLastTiffPage(path); });
        // With one readable page left, the drop is refused as if it were the sole page, even
        // though two damaged ones follow. Elsewhere the last readable page goes, including the
        // third page with its missing data.
        if (pages == 1) {
            QVERIFY2(dropped.contains(QStringLiteral("only page")), qPrintable(dropped));
            QVERIFY(!dropped.contains(QStringLiteral("page 1 ")));
        } else {
            QVERIFY2(dropped.isEmpty(), qPrintable(dropped));
            QCOMPARE(tiffPageCount(path), pages - 1);
        }
    }

    // A chain that loops back (or leads past the file's end) shows the pages up to there.
    // Turning one of them must leave exactly those pages, to this program and to libtiff
    // alike: the page that the loop led back to must not come again after the edited one,
    // nor the new page's bytes be read where the broken link leads, neither in the edited
    // file nor in the file written anew at OK.
    void editOfALoopingChainKeepsThePagesShown_data() {
        QTest::addColumn<int>("pages");
        QTest::addColumn<int>("loopFrom");  // 0-based: this page's link leads back
        QTest::addColumn<int>("loopTo");
        QTest::addColumn<int>("edited");
        QTest::newRow("one page leading to itself") << 1 << 0 << 0 << 0;
        QTest::newRow("page 3 back to page 2, page 2 turned") << 3 << 2 << 1 << 1;
        // Here the edited page carries the broken link itself, so copying its old link into the
        // new directory would bring the loop back.
        QTest::newRow("page 3 back to page 1, page 3 turned") << 3 << 2 << 0 << 2;
        QTest::newRow("page 3 back to page 1, page 1 turned") << 3 << 2 << 0 << 0;
        QTest::newRow("page 2 back to itself, page 1 turned") << 2 << 1 << 1 << 0;
        // -1: the link leads past the end of the file, where the new page will stand.
        QTest::newRow("page 2 leads past the end, page 1 turned") << 2 << 1 << -1 << 0;
    }
    void editOfALoopingChainKeepsThePagesShown() {
        QFETCH(int, pages);
        QFETCH(int, loopFrom);
        QFETCH(int, loopTo);
        QFETCH(int, edited);
        const QString path = dir_.filePath(QStringLiteral("SCAN.TIF"));
        QList<QImage> written;
        for (int i = 0; i < pages; ++i) {
            written.append(markedPage(48, 32, i + 1));
        }
        writeWithLibtiff(path, "wl", written);
        bool loops = false;
        if (loopTo >= 0) {
            QVERIFY(loopTiffChain(path, loopFrom, loopTo));
            // The raw walk follows the links and stops at a page it has already seen. The count
            // shows that no page was lost, the flag that the loop is really there.
            QCOMPARE(rawTiffChain(path, &loops).size(), pages);
            QVERIFY(loops);
        } else {
            // The link points 64 bytes past the present end. The edit makes the file longer, so a
            // link left as it is would then lead into the new page's bytes.
            const qint64 end = QFileInfo(path).size();
            QVERIFY(patchFile(path, tiffLinkPosition(path, tiffDirectoryOffsets(path)[loopFrom]),
                              littleEndian32(quint32(end + 64))));
        }
        QCOMPARE(tiffPageCount(path), pages);

        const QImage turned = rotateLeft(loadTiffPage(path, edited));
        replaceTiffPage(path, edited, turned);
        // The checks return from the lambda only, so a failure after the edit is recorded and the
        // file is still written anew and checked. The text in when says which stage failed.
        auto check = [&](const char* when) {
            const QList<quint64> chain = rawTiffChain(path, &loops);
            QVERIFY2(chain.size() == pages, when);
            QVERIFY2(!loops, when);
            QVERIFY2(tiffDirectoryOffsets(path).size() == pages, when);
            QVERIFY2(tiffPageCount(path) == pages, when);
            for (int i = 0; i < pages; ++i) {
                // The edited page is compared with the turned image, the others with the pages
                // first written.
                QVERIFY2(rgb(loadTiffPage(path, i)) == rgb(i == edited ? turned : written[i]),
                         qPrintable(QStringLiteral("%1: page %2").arg(when).arg(i + 1)));
            }
        };
        check("after the edit");
        // The result is not checked, as this test is about which pages remain and not whether
        // there was anything to remove.
        compactTiff(path);
        check("written anew");
    }

    // The inputs that once found a fault in the page tools: each still shows its pages,
    // and an edit of page 1 leaves as many as before.
    void faultInputsKeepTheirPagesThroughAnEdit_data() {
        QTest::addColumn<QString>("file");
        const QDir folder(QStringLiteral(WK_TIFF_REGRESSIONS));
        const QStringList names = folder.entryList(QDir::Files);
        // An empty or wrong folder fails here; otherwise the test would have no rows and check
        // nothing.
        QVERIFY(!names.isEmpty());
        for (const QString& name : names) {
            // Each file in the folder becomes a row under its own name, so adding a file is enough
            // to add a case.
            QTest::newRow(qPrintable(name)) << folder.filePath(name);
        }
    }
    void faultInputsKeepTheirPagesThroughAnEdit() {
        QFETCH(QString, file);
        const QString path = dir_.filePath(QStringLiteral("SCAN.TIF"));
        QFile::remove(path);
        QVERIFY(QFile::copy(file, path));
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        int pages = 0;
        QImage first;
        // These files are damaged in various ways. If even the first page cannot be shown, there
        // is nothing to compare and the row is skipped.
        try {
            pages = tiffPageCount(path);
            first = loadTiffPage(path, 0);
        } catch (const TiffError&) {
            QSKIP("its first page cannot be shown: nothing to edit");
        }
        try {
            // A refused edit skips the row with the error as its reason. The checks below hold for
            // edits that went through.
            replaceTiffPage(path, 0, rotateLeft(first));
        } catch (const TiffError& e) {
            QSKIP(e.what());
        }
        QCOMPARE(tiffPageCount(path), pages);
        QCOMPARE(rgb(loadTiffPage(path, 0)), rgb(rotateLeft(first)));
        try {
            compactTiff(path);
        } catch (const TiffError&) {
            // It cannot be written anew: it stays as it is, which is checked below.
        }
        // Holds whether the file was written anew or left alone: the count must be the one from
        // before the edit.
        QCOMPARE(tiffPageCount(path), pages);
    }

    // A page whose directory has no picture size ends the pages that can be shown, but
    // the scan keeps it and the pages after it: an edit of a page before it and the
    // writing out at OK carry every page over.
    void damagedPageIsKeptThroughEdits() {
        const QString path = dir_.filePath(QStringLiteral("SCAN.TIF"));
        const QList<QImage> written{markedPage(64, 48, 1), markedPage(64, 48, 2),
                                    markedPage(64, 48, 3)};
        writeWithLibtiff(path, "wl", written);
        const QList<quint64> dirs = tiffDirectoryOffsets(path);
        QCOMPARE(dirs.size(), 3);
        // Renames the width entry of the second directory to an unknown tag. Its link stays whole,
        // so the third page can still be reached.
        QVERIFY(patchFile(path, tiffEntryPosition(path, dirs[1], TIFFTAG_IMAGEWIDTH),
                          QByteArray("\xfe\xff", 2)));
        const TiffPageSummary before = tiffPageSummary(path);
        // One page can be shown, and the first bad one is given counting from 1. The damage is a
        // missing size and not a loop, so the two must not be mixed up.
        QCOMPARE(before.pages, 1);
        QCOMPARE(before.firstUnreadable, 2);
        QVERIFY(!before.loops);
        QVERIFY2(before.damage.contains(QStringLiteral("page 2 has no picture size")),
                 qPrintable(before.damage));

        const QImage turned = rotateRight(loadTiffPage(path, 0));
        replaceTiffPage(path, 0, turned);
        // The first round checks the file right after the edit, the second after it was compacted.
        // The same checks apply to both.
        for (const char* when : {"after the edit", "written anew"}) {
            if (QByteArray(when) == "written anew") {
                compactTiff(path);
            }
            // The raw chain follows the links without asking whether a page can be shown. It has
            // to find three directories although the page count is 1.
            const QList<quint64> chain = rawTiffChain(path);
            QVERIFY2(chain.size() == 3, when);
            // A negative position means that the tag is not there. The damaged page is carried
            // over with its damage, not dropped or given a size.
            QVERIFY2(tiffEntryPosition(path, chain[1], TIFFTAG_IMAGEWIDTH) < 0, when);
            QVERIFY2(rgb(loadTiffPage(path, 0)) == rgb(turned), when);
            // The third page is still there whole: libtiff reads it where the chain leads.
            TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "r");
            QVERIFY(tif);
            // Goes straight to the directory at this offset, so libtiff need not make sense of the
            // damaged page before it.
            QVERIFY2(TIFFSetSubDirectory(tif, chain[2]), when);
            // Four bytes a pixel leave no padding between rows, so libtiff can fill the image as
            // one block of 64 x 48 words.
            QImage third(64, 48, QImage::Format_ARGB32);
            QVERIFY2(
                TIFFReadRGBAImageOriented(tif, 64, 48, reinterpret_cast<uint32_t*>(third.bits()),
                                          ORIENTATION_TOPLEFT, 0),
                when);
            TIFFClose(tif);
            // libtiff's ABGR words against Qt's ARGB: compare the grey of each pixel.
            const QImage expected = rgb(written[2]);
            bool same = true;
            for (int y = 0; y < 48 && same; ++y) {
                for (int x = 0; x < 64 && same; ++x) {
                    // Black and white pixels have equal red, green and blue, so the swapped order
                    // of the channels does not change the grey. The loops stop at the first
                    // difference.
                    same = qGray(third.pixel(x, y)) == qGray(expected.pixel(x, y));
                }
            }
            QVERIFY2(same, when);
        }
    }

    // A scan file that is a link to another file is not written through; one that is a
    // pipe is refused at once instead of waiting for a writer.
    void linksAndPipesAreNotScanFiles() {
        const QString target = dir_.filePath(QStringLiteral("elsewhere.tif"));
        writeTiffPages(target, {markedPage(40, 30, 1), markedPage(40, 30, 2)});
        const QByteArray before = wk::test::fileBytes(target);
        const QString link = dir_.filePath(QStringLiteral("SCAN.TIF"));
        QFile::remove(link);
        QVERIFY(QFile::link(target, link));
        QCOMPARE(tiffPageCount(link), 2);  // reading through it is harmless
        const QString refused = errorOf([&] { replaceTiffPage(link, 0, markedPage(8, 8, 3)); });
        QVERIFY2(refused.contains(QStringLiteral("link")), qPrintable(refused));
        // Dropping a page writes to the file too, so it must be refused for a link in the same way
        // as replacing one.
        QVERIFY(!errorOf([&] { deleteLastTiffPage(link); }).isEmpty());
        QCOMPARE(wk::test::fileBytes(target), before);
        // Removes the link and not its target. Other tests use SCAN.TIF and would otherwise meet
        // the link.
        QFile::remove(link);

        const QString pipe = dir_.filePath(QStringLiteral("pipe.tif"));
        // Opening a pipe for reading normally waits until someone opens it for writing. Nobody
        // does here, so a plain open would hang the test.
        QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
        const QString message = errorOf([&] { tiffPageCount(pipe); });
        QVERIFY2(message.contains(QStringLiteral("not a file")), qPrintable(message));
        QFile::remove(pipe);
    }

    // One limit for every picture: an A4 page at 600 dpi is shown; a page whose header
    // claims far more is refused before its pixels take any memory.
    void pageSizeIsLimitedFromTheHeader_data() {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("A4 at 600 dpi") << QSize(4961, 7016) << true;
        // The product, 10,000,000,000 pixels, does not fit in 32 bits, so the size has to be
        // worked out in a wider type to be refused.
        QTest::newRow("100000 x 100000") << QSize(100000, 100000) << false;
        // Neither side is extreme by itself, but together they make 79,953,920 pixels, more than
        // twice the 34,806,376 of the accepted A4 page.
        QTest::newRow("16384 x 4880") << QSize(16384, 4880) << false;
    }
    void pageSizeIsLimitedFromTheHeader() {
        QFETCH(QSize, size);
        QFETCH(bool, accepted);
        const QString path = dir_.filePath(QStringLiteral("large.tif"));
        if (accepted) {
            QImage page(size, QImage::Format_Mono);
            page.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
            page.fill(0);
            writeTiffPages(path, {page});
            QCOMPARE(loadTiffPage(path, 0).size(), size);
            return;
        }
        // A few bytes of "picture data" under a header that claims the size.
        TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "w");
        QVERIFY(tif);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(size.width()));
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(size.height()));
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(size.height()));
        // TIFFWriteRawStrip stores these 16 zero bytes as they are, without compressing them. They
        // are no valid picture data, which does not matter as long as the page is refused before
        // decoding.
        char data[16] = {};
        TIFFWriteRawStrip(tif, 0, data, sizeof data);
        TIFFClose(tif);
        // The file itself is tiny, so the refusal can rest only on the size that its header
        // claims.
        QVERIFY(QFileInfo(path).size() < 1000);
        const QString message = errorOf([&] { loadTiffPage(path, 0); });
        QVERIFY2(message.contains(QStringLiteral("too large")), qPrintable(message));
        QVERIFY2(message.contains(QStringLiteral("%1 x %2").arg(size.width()).arg(size.height())),
                 qPrintable(message));
    }

    void monoTurnsMatchAGenericTurn_data() {
        QTest::addColumn<QSize>("size");
        // The sizes differ in how they fill bytes: 8 fits exactly, 13 and 101 leave 5 bits in the
        // last byte of a row, and 1 x 1 is the smallest page there is.
        QTest::newRow("8x8") << QSize(8, 8);
        QTest::newRow("odd") << QSize(13, 21);
        QTest::newRow("wide") << QSize(101, 37);
        QTest::newRow("tall") << QSize(17, 203);
        QTest::newRow("one") << QSize(1, 1);
    }
    void monoTurnsMatchAGenericTurn() {
        QFETCH(QSize, size);
        QImage image(size, QImage::Format_Mono);
        image.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
        // The fixed seed gives the same pixels in each run, so a failure can be repeated.
        QRandomGenerator random(7);
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x)
                image.setPixel(x, y, random.bounded(2));
        const QImage grey = rgb(image);
        const QImage left = rotateLeft(image);
        const QImage right = rotateRight(image);
        QCOMPARE(left.format(), QImage::Format_Mono);
        // Qt counts positive angles clockwise on screen, so a left turn is -90. Its general
        // rotation of the 32-bit copy serves as the standard for the bilevel turns.
        QCOMPARE(rgb(left), grey.transformed(QTransform().rotate(-90)));
        QCOMPARE(rgb(right), grey.transformed(QTransform().rotate(90)));
        // A left and a right turn cancel out, so the page must come back in full, the bits at the
        // edges included.
        QCOMPARE(rgb(rotateRight(left)), grey);
    }

    void turnsSwapResolutionAndKeepColour() {
        QImage colour(30, 20, QImage::Format_RGB32);
        colour.fill(qRgb(10, 200, 30));
        colour.setPixel(0, 0, qRgb(255, 0, 0));
        // The two resolutions differ, so a turn that forgets to swap them is noticed.
        colour.setDotsPerMeterX(1000);
        colour.setDotsPerMeterY(2000);
        const QImage left = rotateLeft(colour);
        QCOMPARE(left.size(), QSize(20, 30));
        // A left turn takes x,y to y,29-x on this page of width 30, and the right turn below takes
        // it to 19-y,x, so the red pixel ends up at 19,0.
        QCOMPARE(left.pixel(0, 29), qRgb(255, 0, 0));  // top-left goes to bottom-left
        QCOMPARE(left.dotsPerMeterX(), 2000);
        QCOMPARE(rotateRight(colour).pixel(19, 0), qRgb(255, 0, 0));
    }

    // A grey page with alpha (two samples a pixel) turned and written back: still two
    // samples, grey with the same kind of alpha, and every stored value where the turn
    // puts it (no colour, no value divided by its alpha).
    void greyPageWithAlphaKeepsItsFormatAndValues_data() {
        QTest::addColumn<int>("alphaKind");
        QTest::addColumn<bool>("tiled");
        QTest::newRow("unassociated alpha, strips") << int(EXTRASAMPLE_UNASSALPHA) << false;
        QTest::newRow("associated alpha, strips") << int(EXTRASAMPLE_ASSOCALPHA) << false;
        QTest::newRow("unassociated alpha, tiles") << int(EXTRASAMPLE_UNASSALPHA) << true;
    }
    void greyPageWithAlphaKeepsItsFormatAndValues() {
        QFETCH(int, alphaKind);
        QFETCH(bool, tiled);
        const int width = 32, height = 16;  // tiles are 16 x 16 at least
        // Grey and alpha are kept as two separate images. They supply the samples to write and,
        // turned separately, the values to expect.
        QImage grey(width, height, QImage::Format_Grayscale8);
        QImage alpha(width, height, QImage::Format_Grayscale8);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const int a = (x * 37 + y * 11) % 256;
                int g = (x * 13 + y * 29) % 256;
                if (alphaKind == EXTRASAMPLE_ASSOCALPHA) {
                    // At x 1, y 0 the alpha is 37 and the grey 13, which is stored as 13 * 37 /
                    // 255 = 1. A premultiplied grey is at most as large as its alpha.
                    g = g * a / 255;  // stored premultiplied
                }
                grey.scanLine(y)[x] = uchar(g);
                alpha.scanLine(y)[x] = uchar(a);
            }
        }
        grey.scanLine(0)[0] = 58;  // the values that were seen to change
        alpha.scanLine(0)[0] = 77;
        const QString path = dir_.filePath(QStringLiteral("greyalpha.tif"));
        TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "w");
        QVERIFY(tif);
        const uint16_t extra[] = {uint16_t(alphaKind)};
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(width));
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(height));
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 2);
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
        std::vector<uchar> samples(size_t(width) * height * 2);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                // The two samples of a pixel stand side by side, grey first, so the pixel at x,y
                // starts at byte (y * 32 + x) * 2.
                samples[size_t(y * width + x) * 2] = grey.scanLine(y)[x];
                samples[size_t(y * width + x) * 2 + 1] = alpha.scanLine(y)[x];
            }
        }
        if (tiled) {
            TIFFSetField(tif, TIFFTAG_TILEWIDTH, uint32_t(16));
            TIFFSetField(tif, TIFFTAG_TILELENGTH, uint32_t(16));
            // The page is as high as one tile and as wide as two, so one row of two tiles covers
            // it.
            for (int tx = 0; tx < width; tx += 16) {
                std::vector<uchar> tile(16 * 16 * 2);
                for (int y = 0; y < 16; ++y) {
                    // A tile row is 16 pixels of two bytes, 32 in all, while a page row is 64. The
                    // second tile's first row is therefore taken from byte 32, its second from
                    // byte 96.
                    std::memcpy(tile.data() + y * 32, samples.data() + (y * width + tx) * 2, 32);
                }
                QVERIFY(TIFFWriteTile(tif, tile.data(), uint32_t(tx), 0, 0, 0) > 0);
            }
        } else {
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(height));
            for (int y = 0; y < height; ++y) {
                QVERIFY(TIFFWriteScanline(tif, samples.data() + y * width * 2, uint32_t(y), 0) > 0);
            }
        }
        // Closing writes the directory; the page cannot be loaded through another handle before
        // that.
        TIFFClose(tif);

        replaceTiffPage(path, 0, rotateLeft(loadTiffPage(path, 0)));

        // Turning each plane alone needs no arithmetic between grey and alpha, so the expected
        // values are exactly the stored ones in new places.
        const QImage wantGrey = rotateLeft(grey);
        const QImage wantAlpha = rotateLeft(alpha);
        tif = TIFFOpen(QFile::encodeName(path).constData(), "r");
        QVERIFY(tif);
        uint32_t w = 0, h = 0;
        uint16_t spp = 0, bps = 0, photometric = 0, extraCount = 0;
        uint16_t* extraKinds = nullptr;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
        TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
        TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
        TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
        // The pointer that comes back leads to memory owned by the open file, so the kind is
        // compared before TIFFClose.
        const bool hasExtra = TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extraKinds);
        QCOMPARE(QSize(int(w), int(h)), wantGrey.size());
        QCOMPARE(spp, uint16_t(2));
        QCOMPARE(bps, uint16_t(8));
        QCOMPARE(photometric, uint16_t(PHOTOMETRIC_MINISBLACK));
        QVERIFY(hasExtra && extraCount == 1);
        QCOMPARE(int(extraKinds[0]), alphaKind);
        // The new page is written in strips even when the old one was tiled. The scan line reading
        // below depends on that.
        QVERIFY(!TIFFIsTiled(tif));
        std::vector<uchar> row(size_t(TIFFScanlineSize(tif)));
        for (uint32_t y = 0; y < h; ++y) {
            QVERIFY(TIFFReadScanline(tif, row.data(), y, 0) > 0);
            for (uint32_t x = 0; x < w; ++x) {
                const int g = row[x * 2], a = row[x * 2 + 1];
                const int wantG = wantGrey.constScanLine(int(y))[x];
                const int wantA = wantAlpha.constScanLine(int(y))[x];
                if (g != wantG || a != wantA) {
                    // QFAIL returns from the function, so the file has to be closed before it.
                    TIFFClose(tif);
                    QFAIL(qPrintable(QStringLiteral("at %1,%2: %3/%4 instead of %5/%6")
                                         .arg(x)
                                         .arg(y)
                                         .arg(g)
                                         .arg(a)
                                         .arg(wantG)
                                         .arg(wantA)));
                }
            }
        }
        TIFFClose(tif);
    }

    void invertAndCrop() {
        QImage page = markedPage(40, 30, 3);
        const QImage inverted = invert(page);
        QCOMPARE(inverted.format(), QImage::Format_Mono);
        QCOMPARE(QColor(rgb(inverted).pixel(0, 0)), QColor(Qt::white));  // marker was black
        // Inverting twice has to give back the same page, which shows that no pixel is lost on the
        // way.
        QCOMPARE(rgb(invert(inverted)), rgb(page));
        // The cut starts at pixel 5, inside a byte, so the bits of the bilevel rows have to be
        // shifted and not just copied.
        const QImage cut = crop(page, QRect(5, 0, 26, 26));
        QCOMPARE(cut.size(), QSize(26, 26));
        QCOMPARE(rgb(cut), rgb(page.copy(5, 0, 26, 26)));
        // A rectangle wholly outside the page gives a null image, not an empty or white one.
        QVERIFY(crop(page, QRect(100, 100, 5, 5)).isNull());
        // The rectangle covers -10 to 9 on both axes. Just 0 to 9 lies on the page, which leaves
        // 10 x 10.
        QCOMPARE(crop(page, QRect(-10, -10, 20, 20)).size(), QSize(10, 10));
    }

    // Both ways of building the archive (whole in memory, streamed through libzip) give
    // one deflated entry under the bare name, read back whole by libzip and by Info-ZIP.
    void zipHoldsOneDeflatedEntryUnderItsBareName_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<qint64>("wholeFileLimit");
        // Random bytes do not shrink under deflate. The entry must still be marked as deflated,
        // since the method is checked for each row.
        QByteArray noise(200000, Qt::Uninitialized);
        QRandomGenerator rng(5);
        for (char& c : noise) {
            c = char(rng.bounded(256));
        }
        const QByteArray text = QByteArray("page of a scan ").repeated(20000);
        // One GiB is larger than the files used here, so these rows take the way that holds the
        // whole file in memory.
        const qint64 whole = 1LL << 30;
        // A null byte array asks the test to write a small TIFF. An array made from "" is empty
        // but not null and stands for a file of 0 bytes.
        QTest::newRow("scan, whole") << "SCAN.TIF" << QByteArray() << whole;
        QTest::newRow("scan, streamed") << "SCAN.TIF" << QByteArray() << qint64(0);
        QTest::newRow("incompressible") << "noise.bin" << noise << whole;
        QTest::newRow("text") << "text.txt" << text << whole;
        QTest::newRow("empty file") << "empty.tif" << QByteArray("") << whole;
        // An empty file is not larger than a limit of 0, so -1 is used to send it the streamed
        // way.
        QTest::newRow("empty file, streamed") << "empty.tif" << QByteArray("") << qint64(-1);
        QTest::newRow("8-bit name") << QStringLiteral("\u00dcberweisung.tif") << text << whole;
    }

    void zipHoldsOneDeflatedEntryUnderItsBareName() {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(qint64, wholeFileLimit);
        const QString file = dir_.filePath(name);
        // isNull and not isEmpty, or the rows for the empty file would get a scan instead.
        if (content.isNull()) {
            writeTiffPages(file, {markedPage(300, 400, 1), markedPage(300, 400, 2)});
        } else {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QCOMPARE(f.write(content), qint64(content.size()));
        }
        const QByteArray original = wk::test::fileBytes(file);
        const QString archive = dir_.filePath(QStringLiteral("scanned.tmp"));
        // An archive of that name is replaced.
        QFile old(archive);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("an older archive");
        old.close();
        wk::imaging::detail::zipOneFile(archive, file, {}, wholeFileLimit);

        int error = 0;
        // ZIP_CHECKCONS makes libzip compare the archive's central directory with the headers of
        // its entries, so a mismatch between them already fails at opening.
        zip_t* z =
            zip_open(QFile::encodeName(archive).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
        QVERIFY(z);
        QCOMPARE(zip_get_num_entries(z, 0), zip_int64_t(1));
        zip_stat_t st;
        QCOMPARE(zip_stat_index(z, 0, 0, &st), 0);
        // The name is read as UTF-8 and has no folder in it. The row with the U-umlaut checks that
        // it is encoded that way.
        QCOMPARE(QString::fromUtf8(st.name), name);
        QCOMPARE(int(st.comp_method), ZIP_CM_DEFLATE);
        QCOMPARE(qint64(st.size), qint64(original.size()));
        // The buffer is one byte longer than the file, so an entry with too much data gives a
        // larger count instead of being cut to the right size.
        QByteArray back(original.size() + 1, 0);
        zip_file_t* entry = zip_fopen_index(z, 0, 0);
        QVERIFY(entry);
        const zip_int64_t got = zip_fread(entry, back.data(), zip_uint64_t(back.size()));
        zip_fclose(entry);
        zip_close(z);
        QCOMPARE(got, zip_int64_t(original.size()));
        back.truncate(qsizetype(got));
        QCOMPARE(back, original);

        // Info-ZIP tests the archive (CRC included) and gives the same bytes.
        QProcess unzip;
        unzip.start(QStringLiteral("unzip"), {QStringLiteral("-tq"), archive});
        QVERIFY(unzip.waitForFinished(30000));
        // unzip reports a bad archive through its exit code; its output is shown as the reason.
        QVERIFY2(unzip.exitCode() == 0, unzip.readAllStandardOutput().constData());
        // With -p the content goes to standard output and nothing else does, so it can be compared
        // byte for byte.
        unzip.start(QStringLiteral("unzip"), {QStringLiteral("-p"), archive});
        QVERIFY(unzip.waitForFinished(30000));
        QCOMPARE(unzip.readAllStandardOutput(), original);
        QVERIFY(leftovers(dir_.path()).isEmpty());
        // The scan rows use the name SCAN.TIF, which other tests use as well.
        QFile::remove(file);
    }

    void zipOfAMissingFileFails() {
        const QString archive = dir_.filePath(QStringLiteral("none.zip"));
        QVERIFY_THROWS_EXCEPTION(ZipError,
                                 zipOneFile(archive, dir_.filePath(QStringLiteral("nothing"))));
        // The failure must not leave an empty archive that could be taken for a good one.
        QVERIFY(!QFile::exists(archive));
    }

    // A link planted under the archive's name is replaced, never written through.
    void zipReplacesALink() {
        // The link's target lies in a folder of its own, away from the archive, and is removed
        // with it at the end.
        QTemporaryDir outside;
        const QString far = outside.filePath(QStringLiteral("precious"));
        QFile precious(far);
        QVERIFY(precious.open(QIODevice::WriteOnly));
        precious.write("precious");
        precious.close();
        const QString file = dir_.filePath(QStringLiteral("linked.tif"));
        QFile scan(file);
        QVERIFY(scan.open(QIODevice::WriteOnly));
        scan.write("scan");
        scan.close();
        const QString archive = dir_.filePath(QStringLiteral("linked.zip"));
        QVERIFY(QFile::link(far, archive));
        zipOneFile(archive, file);
        // Two things are checked: the name no longer leads to a link, and the file the link
        // pointed to still has its old content.
        QVERIFY(!QFileInfo(archive).isSymLink());
        QVERIFY(precious.open(QIODevice::ReadOnly));
        QCOMPARE(precious.readAll(), QByteArray("precious"));
        QFile::remove(archive);
        QFile::remove(file);
    }

    // A small archive onto a full disc: the failure is seen, and no empty or cut archive
    // is left under its name. Needs a small tmpfs (root).
    void zipOntoAFullDiscFails() {
        const QString mount = dir_.filePath(QStringLiteral("full"));
        QVERIFY(QDir().mkpath(mount));
        const wk::test::SmallDisc disc(mount, "size=64k");
        // Mounting needs rights that an ordinary user lacks. The test is then skipped with the
        // reason and does not fail.
        if (!disc.mounted()) {
            QSKIP(qPrintable(disc.why()));
        }
        // The source stands in the normal folder and not on the small disc, so reading it works
        // and writing the archive is what fails.
        const QString file = dir_.filePath(QStringLiteral("SCAN.TIF"));
        QFile scan(file);
        QVERIFY(scan.open(QIODevice::WriteOnly));
        scan.write(QByteArray(1000, 's'));
        scan.close();
        QFile filler(mount + QStringLiteral("/filler"));
        // Without a buffer each block goes to the disc at once, so the first write that does not
        // fit is noticed in the loop and not later at closing.
        QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        const QByteArray block(4096, 'f');
        // Stops when a block is written in part or not at all. A disc of 64 KiB has room for at
        // most 16 such blocks.
        while (filler.write(block) == block.size()) {
        }
        filler.close();
        const QString archive = mount + QStringLiteral("/scanned.tmp");
        QVERIFY_THROWS_EXCEPTION(ZipError, zipOneFile(archive, file));
        // Hidden files are listed too, so a temporary file left by the failed attempt would show
        // just like a cut archive.
        QCOMPARE(QDir(mount).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("filler")});
        QFile::remove(file);
    }
};

QTEST_MAIN(TestImaging)
#include "tst_imaging.moc"
