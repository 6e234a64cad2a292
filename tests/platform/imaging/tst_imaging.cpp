#include "platform/imaging/imageops.h"
#include "platform/imaging/multipagetiff.h"
#include "platform/imaging/ziparchive.h"
#include "tests/support/testsupport.h"

#include <tiffio.h>
#include <zip.h>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

using namespace wk::imaging;

namespace {

QString fixture(const QString& name) {
    return QStringLiteral(WK_TIFF_FIXTURES "/") + name;
}

// A bilevel page with a pattern that tells pages and orientations apart.
QImage markedPage(int width, int height, int seed) {
    QImage image(width, height, QImage::Format_Mono);
    image.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    image.fill(0);
    QRandomGenerator random{quint32(seed)};
    for (int i = 0; i < width * height / 20; ++i) {
        image.setPixel(random.bounded(width), random.bounded(height / 2), 1);
    }
    for (int x = 0; x < width / 3; ++x) {
        image.setPixel(x, 0, 1);  // top edge marker
    }
    image.setDotsPerMeterX(11811);
    image.setDotsPerMeterY(11811);
    return image;
}

// Both images as 32-bit colours, for pixel comparisons across formats.
QImage rgb(const QImage& image) {
    return image.convertToFormat(QImage::Format_RGB32);
}

// The stored (raw) bytes of every strip or tile of one page.
QList<QByteArray> rawChunks(const QString& path, int page) {
    QList<QByteArray> chunks;
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "r");
    if (!tif || !TIFFSetDirectory(tif, tdir_t(page))) {
        if (tif)
            TIFFClose(tif);
        return chunks;
    }
    const bool tiled = TIFFIsTiled(tif);
    const uint32_t n = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    for (uint32_t i = 0; i < n; ++i) {
        QByteArray bytes(int(tiled ? TIFFTileSize(tif) : TIFFStripSize(tif)) * 2 + 65536, 0);
        const tmsize_t got = tiled ? TIFFReadRawTile(tif, i, bytes.data(), bytes.size())
                                   : TIFFReadRawStrip(tif, i, bytes.data(), bytes.size());
        bytes.truncate(int(std::max<tmsize_t>(got, 0)));
        chunks.append(bytes);
    }
    TIFFClose(tif);
    return chunks;
}

// Temporary files a rewrite may have left behind (they start with a dot).
QStringList leftovers(const QString& folder) {
    return QDir(folder).entryList({QStringLiteral(".*")}, QDir::Files | QDir::Hidden);
}

}  // namespace

class TestImaging : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir_;
    QString copyOf(const QString& name) {
        const QString target = dir_.filePath(name);
        QFile::remove(target);
        QFile::copy(fixture(name), target);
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
            int count = 0;
            before.append(loadTiffPage(path, k, &count));
            QCOMPARE(count, pages);
            QVERIFY(!before.last().isNull());
        }
        QCOMPARE(before.first().size(), firstSize);

        // Edit the last page: turn it left; every page reads back as expected.
        const int edited = pages - 1;
        const QImage turned = rotateLeft(before[edited]);
        replaceTiffPage(path, edited, turned);
        QCOMPARE(tiffPageCount(path), pages);
        for (int k = 0; k < pages; ++k) {
            const QImage now = loadTiffPage(path, k);
            if (k == edited) {
                QCOMPARE(now.size(), turned.size());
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
        QList<QList<QByteArray>> raw;
        for (int k = 0; k < pages; ++k) {
            before.append(loadTiffPage(path, k));
            raw.append(rawChunks(path, k));
        }
        const QImage edit = invert(rotateRight(before[edited]));
        replaceTiffPage(path, edited, edit);
        QCOMPARE(tiffPageCount(path), pages);
        for (int k = 0; k < pages; ++k) {
            if (k == edited) {
                QCOMPARE(rgb(loadTiffPage(path, k)), rgb(edit));
            } else {
                QCOMPARE(rawChunks(path, k), raw[k]);
                QCOMPARE(rgb(loadTiffPage(path, k)), rgb(before[k]));
            }
        }
        // And the last page goes, the others stay readable.
        deleteLastTiffPage(path);
        QCOMPARE(tiffPageCount(path), pages - 1);
        for (int k = 0; k < pages - 1; ++k) {
            QVERIFY(!loadTiffPage(path, k).isNull());
        }
    }

    void oldStyleJpegPageIsCarriedOverByItsPixels() {
        // An old-style JPEG page followed by a small bilevel page appended to the file.
        const QString path = copyOf(QStringLiteral("old-style-jpeg-compression.tif"));
        {
            TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "a");
            QVERIFY(tif);
            TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 16);
            TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 4);
            TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
            TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 4);
            uchar rows[4][2] = {{0xff, 0}, {0, 0xff}, {0xf0, 0x0f}, {0x0f, 0xf0}};
            for (uint32_t y = 0; y < 4; ++y)
                TIFFWriteScanline(tif, rows[y], y, 0);
            TIFFClose(tif);
        }
        QCOMPARE(tiffPageCount(path), 2);
        const QImage photo = loadTiffPage(path, 0);
        const QImage small = loadTiffPage(path, 1);
        replaceTiffPage(path, 1, invert(small));
        QCOMPARE(tiffPageCount(path), 2);
        QCOMPARE(rgb(loadTiffPage(path, 0)), rgb(photo));
        QCOMPARE(rgb(loadTiffPage(path, 1)), rgb(invert(small)));
        deleteLastTiffPage(path);
        QCOMPARE(rgb(loadTiffPage(path, 0)), rgb(photo));
    }

    void orientationIsApplied_data() {
        QTest::addColumn<int>("orientation");
        QTest::addColumn<QPoint>("first");   // where stored row 0, column 0 is shown
        QTest::addColumn<QPoint>("second");  // where stored row 0, column 1 is shown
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
        QCOMPARE(shown.size(), orientation >= 5 ? QSize(8, 16) : QSize(16, 8));
        QCOMPARE(qGray(shown.pixel(first)), 0);
        QCOMPARE(qGray(shown.pixel(second)), 128);
    }

    void otherPagesKeepTheirStoredBytes() {
        const QString path = dir_.filePath(QStringLiteral("three.tif"));
        writeTiffPages(path,
                       {markedPage(300, 400, 1), markedPage(300, 400, 2), markedPage(300, 400, 3)});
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
        QCOMPARE(back.dotsPerMeterX(), 11811);
        // The new page is G4.
        TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "r");
        QVERIFY(tif);
        TIFFSetDirectory(tif, 1);
        uint16_t compression = 0;
        TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
        TIFFClose(tif);
        QCOMPARE(compression, uint16_t(COMPRESSION_CCITTFAX4));
    }

    void deleteLastPage() {
        const QString path = dir_.filePath(QStringLiteral("del.tif"));
        writeTiffPages(path, {markedPage(64, 80, 1), markedPage(64, 80, 2), markedPage(64, 80, 3)});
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
        const QByteArray bytes = [&] {
            QFile f(path);
            f.open(QIODevice::ReadOnly);
            return f.readAll();
        }();
        QVERIFY_THROWS_EXCEPTION(TiffError, deleteLastTiffPage(path));
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), bytes);
    }

    void failedRewriteLeavesTheFileAlone_data() {
        QTest::addColumn<int>("page");
        QTest::addColumn<bool>("nullImage");
        QTest::newRow("page past the end") << 5 << false;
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
        QByteArray header("II*\0", 4);
        QTest::newRow("header only") << header << "not a readable TIFF";
        QFile g4(fixture(QStringLiteral("g4-multi.tiff")));
        g4.open(QIODevice::ReadOnly);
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
        QString message;
        try {
            // A truncated file may still count its pages; its pages cannot all be read.
            const int n = tiffPageCount(path);
            for (int k = 0; k < n; ++k) {
                loadTiffPage(path, k);
            }
            replaceTiffPage(path, 0, markedPage(8, 8, 1));
            const int after = tiffPageCount(path);
            for (int k = 0; k < after; ++k)
                loadTiffPage(path, k);
        } catch (const TiffError& e) {
            message = QString::fromStdString(e.what());
        }
        QVERIFY2(message.contains(says), qPrintable(message));
        QVERIFY(message.startsWith(QStringLiteral("bad.tif: ")));
    }

    void missingFile() {
        QVERIFY_THROWS_EXCEPTION(TiffError,
                                 tiffPageCount(dir_.filePath(QStringLiteral("none.tif"))));
        QVERIFY_THROWS_EXCEPTION(TiffError,
                                 loadTiffPage(dir_.filePath(QStringLiteral("none.tif")), 0));
    }

    void monoTurnsMatchAGenericTurn_data() {
        QTest::addColumn<QSize>("size");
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
        QRandomGenerator random(7);
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x)
                image.setPixel(x, y, random.bounded(2));
        const QImage grey = rgb(image);
        const QImage left = rotateLeft(image);
        const QImage right = rotateRight(image);
        QCOMPARE(left.format(), QImage::Format_Mono);
        QCOMPARE(rgb(left), grey.transformed(QTransform().rotate(-90)));
        QCOMPARE(rgb(right), grey.transformed(QTransform().rotate(90)));
        QCOMPARE(rgb(rotateRight(left)), grey);
    }

    void turnsSwapResolutionAndKeepColour() {
        QImage colour(30, 20, QImage::Format_RGB32);
        colour.fill(qRgb(10, 200, 30));
        colour.setPixel(0, 0, qRgb(255, 0, 0));
        colour.setDotsPerMeterX(1000);
        colour.setDotsPerMeterY(2000);
        const QImage left = rotateLeft(colour);
        QCOMPARE(left.size(), QSize(20, 30));
        QCOMPARE(left.pixel(0, 29), qRgb(255, 0, 0));  // top-left goes to bottom-left
        QCOMPARE(left.dotsPerMeterX(), 2000);
        QCOMPARE(rotateRight(colour).pixel(19, 0), qRgb(255, 0, 0));
    }

    void invertAndCrop() {
        QImage page = markedPage(40, 30, 3);
        const QImage inverted = invert(page);
        QCOMPARE(inverted.format(), QImage::Format_Mono);
        QCOMPARE(QColor(rgb(inverted).pixel(0, 0)), QColor(Qt::white));  // marker was black
        QCOMPARE(rgb(invert(inverted)), rgb(page));
        const QImage cut = crop(page, QRect(5, 0, 26, 26));
        QCOMPARE(cut.size(), QSize(26, 26));
        QCOMPARE(rgb(cut), rgb(page.copy(5, 0, 26, 26)));
        QVERIFY(crop(page, QRect(100, 100, 5, 5)).isNull());
        QCOMPARE(crop(page, QRect(-10, -10, 20, 20)).size(), QSize(10, 10));
    }

    // Both ways of building the archive (whole in memory, streamed through libzip) give
    // one deflated entry under the bare name, read back whole by libzip and by Info-ZIP.
    void zipHoldsOneDeflatedEntryUnderItsBareName_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<qint64>("wholeFileLimit");
        QByteArray noise(200000, Qt::Uninitialized);
        QRandomGenerator rng(5);
        for (char& c : noise) {
            c = char(rng.bounded(256));
        }
        const QByteArray text = QByteArray("page of a scan ").repeated(20000);
        const qint64 whole = 1LL << 30;
        QTest::newRow("scan, whole") << "SCAN.TIF" << QByteArray() << whole;
        QTest::newRow("scan, streamed") << "SCAN.TIF" << QByteArray() << qint64(0);
        QTest::newRow("incompressible") << "noise.bin" << noise << whole;
        QTest::newRow("text") << "text.txt" << text << whole;
        QTest::newRow("empty file") << "empty.tif" << QByteArray("") << whole;
        QTest::newRow("empty file, streamed") << "empty.tif" << QByteArray("") << qint64(-1);
        QTest::newRow("8-bit name") << QStringLiteral("\u00dcberweisung.tif") << text << whole;
    }

    void zipHoldsOneDeflatedEntryUnderItsBareName() {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(qint64, wholeFileLimit);
        const QString file = dir_.filePath(name);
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
        zip_t* z =
            zip_open(QFile::encodeName(archive).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
        QVERIFY(z);
        QCOMPARE(zip_get_num_entries(z, 0), zip_int64_t(1));
        zip_stat_t st;
        QCOMPARE(zip_stat_index(z, 0, 0, &st), 0);
        QCOMPARE(QString::fromUtf8(st.name), name);
        QCOMPARE(int(st.comp_method), ZIP_CM_DEFLATE);
        QCOMPARE(qint64(st.size), qint64(original.size()));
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
        QVERIFY2(unzip.exitCode() == 0, unzip.readAllStandardOutput().constData());
        unzip.start(QStringLiteral("unzip"), {QStringLiteral("-p"), archive});
        QVERIFY(unzip.waitForFinished(30000));
        QCOMPARE(unzip.readAllStandardOutput(), original);
        QVERIFY(leftovers(dir_.path()).isEmpty());
        QFile::remove(file);
    }

    void zipOfAMissingFileFails() {
        const QString archive = dir_.filePath(QStringLiteral("none.zip"));
        QVERIFY_THROWS_EXCEPTION(ZipError,
                                 zipOneFile(archive, dir_.filePath(QStringLiteral("nothing"))));
        QVERIFY(!QFile::exists(archive));
    }
};

QTEST_MAIN(TestImaging)
#include "tst_imaging.moc"
