/*
 * Runs the JPEG save, encode, load and decode functions against pictures drawn in memory and
 * checks pixels, sizes, resolutions, file markers, warnings and error texts. Most inputs start
 * from the same drawn picture, which is encoded and then, for the harder cases, altered at byte
 * level before it is read back. Pixel comparisons allow a small mean error where lossy coding or
 * another decoder comes between the two pictures, and demand equality where the coded data is the
 * same. Tests that touch the disk work in temporary folders of their own, so they share no state
 * and can run in any order.
 */
#include "platform/imaging/jpegfile.h"
#include "tests/support/jpegmarkers.h"
#include "tests/support/testsupport.h"

#include <jpeglib.h>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QPainter>
#include <QTemporaryDir>
#include <QtTest>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace wk::imaging;

namespace {

// The gradient fills only the upper half and the ellipse outline lies in the lower half on white,
// so a picture has smooth colour, hard edges and flat areas. The same size gives the same pixels
// again, which lets tests call this twice and compare.
QImage testPicture(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    QLinearGradient g(0, 0, width, height);
    g.setColorAt(0, QColor(20, 40, 160));
    g.setColorAt(1, QColor(230, 200, 40));
    p.fillRect(0, 0, width, height / 2, g);
    p.setPen(QPen(Qt::darkRed, 4));
    p.drawEllipse(QRect(width / 4, height / 2 + 10, width / 2, height / 3));
    return image;
}

// The mean absolute difference per colour channel, on the 0 to 255 scale: one pixel that is off by
// 3 in red alone gives 3 / 3 = 1.0. It walks the coordinates of the first picture, so the second
// must be at least as large. Empty pictures give 0 / 0, which is not a number and fails any "less
// than" check.
double meanDifference(const QImage& a, const QImage& b) {
    double sum = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) +
                   std::abs(qBlue(p) - qBlue(q));
        }
    }
    return sum / (3.0 * a.width() * a.height());
}

// A failed QVERIFY here records the failure but returns only from this helper, so the calling test
// runs on. The file is closed when the function ends, which puts the bytes on disk before the
// caller reads the path.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// A grey progressive JPEG coded one coefficient and one bit at a time: 704 scans, each valid.
QByteArray jpegOfManyScans() {
    QImage grey(32, 32, QImage::Format_Grayscale8);
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            grey.setPixel(x, y, qRgb(x * 8, y * 8, 0));
        }
    }
    std::vector<jpeg_scan_info> script;
    // Adds 11 scans for one range of coefficients. The first has Ah 0 and Al 10, and each later
    // one refines by a single bit, so Ah must be one more than Al: 10 and 9, then 9 and 8, down to
    // 1 and 0. With 64 coefficients that makes 64 * 11 = 704 scans.
    auto band = [&](int first, int last) {
        for (int al = 10; al >= 0; --al) {
            jpeg_scan_info scan{};
            scan.comps_in_scan = 1;
            scan.component_index[0] = 0;
            scan.Ss = first;
            scan.Se = last;
            scan.Ah = al == 10 ? 0 : al + 1;
            scan.Al = al;
            script.push_back(scan);
        }
    };
    // The DC coefficient needs scans of its own in a progressive file, and they must come before
    // the AC scans of the same component, or libjpeg rejects the script.
    band(0, 0);
    for (int k = 1; k < 64; ++k) {
        band(k, k);
    }
    jpeg_compress_struct info;
    jpeg_error_mgr err;
    // The error handler must be in place before the compressor is created, since creation can
    // already report errors. The standard handler ends the process on a fatal error, so a script
    // that libjpeg rejects would stop the whole test program.
    info.err = jpeg_std_error(&err);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // With a null buffer libjpeg allocates the output itself and enlarges it as needed. The
    // pointer and the size are final only after jpeg_finish_compress, and the memory then belongs
    // to the caller.
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = 32;
    info.image_height = 32;
    info.input_components = 1;
    info.in_color_space = JCS_GRAYSCALE;
    // The defaults depend on the input colour space, so that is set first. This call also clears
    // any scan script, so the script has to be assigned after it.
    jpeg_set_defaults(&info);
    // libjpeg keeps this pointer rather than a copy, so the vector must stay alive and must not
    // grow until compression is finished.
    info.scan_info = script.data();
    info.num_scans = int(script.size());
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        // The cast is needed because the libjpeg row type is not const; the row is only read. Each
        // write advances next_scanline, which is what ends the loop.
        JSAMPROW row = const_cast<uchar*>(grey.constScanLine(int(info.next_scanline)));
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    // Destroying the compressor does not release the output buffer, so the bytes are copied out
    // first and the buffer is then freed by hand.
    QByteArray bytes(reinterpret_cast<const char*>(buffer), qsizetype(size));
    std::free(buffer);
    return bytes;
}

// A small JPEG whose frame header claims another size.
QByteArray withClaimedSize(QByteArray bytes, int width, int height) {
    // Looks for the first baseline (C0) or progressive (C2) frame header. After the two marker
    // bytes come two of length and one of precision, so the height is at offsets 5 and 6 and the
    // width at 7 and 8, high byte first. A height of 4880 is 0x1310 and is written as 13 10. The
    // array is passed by value, so the caller's bytes stay as they were.
    for (qsizetype i = 0; i + 9 < bytes.size(); ++i) {
        const auto marker = uchar(bytes[i + 1]);
        if (uchar(bytes[i]) == 0xFF && (marker == 0xC0 || marker == 0xC2)) {
            bytes[i + 5] = char(height >> 8);
            bytes[i + 6] = char(height & 0xff);
            bytes[i + 7] = char(width >> 8);
            bytes[i + 8] = char(width & 0xff);
            break;
        }
    }
    return bytes;
}

}  // namespace

// Qt Test runs each private slot as a test; a slot ending in _data fills the table for the slot of
// the same name, which then runs once per row. Because the class is declared in a .cpp file, its
// generated .moc file has to be included at the end.
class TestJpegFile : public QObject {
    Q_OBJECT

private slots:
    void roundTripKeepsPictureAndResolution() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("note.jpg"));
        const QImage picture = testPicture(320, 240);
        saveJpeg(picture, path, 90, 300, 300);
        const LoadedPage page = loadJpeg(path);
        // The sizes are compared before the pixels because meanDifference reads both pictures at
        // the same coordinates.
        QCOMPARE(page.image.size(), picture.size());
        QCOMPARE(page.image.format(), QImage::Format_RGB32);
        QCOMPARE(page.dpiX, 300);
        QCOMPARE(page.dpiY, 300);
        QVERIFY2(meanDifference(page.image, picture) < 3.0, "quality 90 keeps the picture");
        QCOMPARE(qAlpha(page.image.pixel(5, 5)), 255);
    }

    void savedFileUsesTheQualityAsked() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("note.jpg"));
        saveJpeg(testPicture(64, 64), path, 90);
        // The quantisation table follows from the quality and not from the picture, so it shows
        // which quality was really used. The second save goes to the same path and must replace
        // the first file.
        QCOMPARE(wk::test::lumaTable(wk::test::fileBytes(path)), wk::test::expectedLumaTable(90));
        saveJpeg(testPicture(64, 64), path, 50);
        QCOMPARE(wk::test::lumaTable(wk::test::fileBytes(path)), wk::test::expectedLumaTable(50));
    }

    // The photograph, the camera still and the notes page differ only in their options.
    void optionsShapeTheFile_data() {
        QTest::addColumn<int>("format");
        QTest::addColumn<bool>("progressive");
        QTest::addColumn<int>("marker");
        QTest::addColumn<bool>("grey");
        // 0xC0 is the frame marker of a baseline file and 0xC2 that of a progressive one. The last
        // column says whether the file must decode to an 8-bit grey picture.
        QTest::newRow("colour baseline") << int(QImage::Format_RGB32) << false << 0xC0 << false;
        QTest::newRow("colour progressive") << int(QImage::Format_RGB888) << true << 0xC2 << false;
        QTest::newRow("grey stays grey") << int(QImage::Format_Grayscale8) << false << 0xC0 << true;
        QTest::newRow("16-bit grey") << int(QImage::Format_Grayscale16) << true << 0xC2 << true;
        // The drawn picture is opaque, so dropping its alpha channel leaves the colours
        // comparable.
        QTest::newRow("alpha is dropped") << int(QImage::Format_ARGB32) << false << 0xC0 << false;
    }

    void optionsShapeTheFile() {
        QFETCH(int, format);
        QFETCH(bool, progressive);
        QFETCH(int, marker);
        QFETCH(bool, grey);
        const QImage picture = testPicture(96, 64).convertToFormat(QImage::Format(format));
        JpegOptions options;
        options.quality = 80;
        options.progressive = progressive;
        options.optimizeCoding = true;
        const QByteArray bytes = encodeJpeg(picture, options);
        QCOMPARE(wk::test::jpegFrameMarker(bytes), marker);
        QCOMPARE(wk::test::lumaTable(bytes), wk::test::expectedLumaTable(80));
        QImage back;
        QVERIFY(back.loadFromData(bytes, "JPEG"));
        // Comparing the two truth values catches both errors: grey written as colour and colour
        // written as grey.
        QCOMPARE(back.format() == QImage::Format_Grayscale8, grey);
        // Both sides are brought to RGB32 so that grey and colour rows go through the same
        // comparison. The limit is wider than in the round trip test because quality 80 loses more
        // than 90.
        QVERIFY(meanDifference(back.convertToFormat(QImage::Format_RGB32),
                               picture.convertToFormat(QImage::Format_RGB32)) < 4.0);
    }

    void smoothingChangesTheEncoding() {
        const QImage picture = testPicture(96, 64);
        JpegOptions plain;
        plain.quality = 25;
        JpegOptions smooth = plain;
        // The smoothing value is the only difference between the two option sets, so differing
        // bytes must come from it.
        smooth.smoothing = 5;
        QVERIFY(encodeJpeg(picture, plain) != encodeJpeg(picture, smooth));
    }

    void greyscaleFileBecomesColourPage() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("grey.jpg"));
        QImage grey(40, 30, QImage::Format_Grayscale8);
        grey.fill(128);
        QVERIFY(grey.save(path, "JPEG", 95));
        const LoadedPage page = loadJpeg(path);
        QCOMPARE(page.image.format(), QImage::Format_RGB32);
        // Compression may shift the grey by a level or two, but a grey sample expands to equal
        // channels, so red and blue must match exactly.
        QVERIFY(std::abs(qRed(page.image.pixel(10, 10)) - 128) <= 2);
        QCOMPARE(qRed(page.image.pixel(10, 10)), qBlue(page.image.pixel(10, 10)));
    }

    void badFilesAreRefused_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("create");
        QTest::addColumn<QString>("why");
        const QByteArray good = encodeJpeg(testPicture(200, 150), 90);
        // This row and the next carry the same empty bytes; the create flag tells a file that is
        // not there from one that has no content.
        QTest::newRow("missing") << QByteArray() << false << "does not exist";
        QTest::newRow("0 bytes") << QByteArray() << true << "empty";
        QTest::newRow("text") << QByteArray("hello, not a picture\r\n") << true << "not a readable";
        QByteArray png;
        {
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            testPicture(20, 20).save(&buffer, "PNG");
        }
        QTest::newRow("PNG named .jpg") << png << true << "not a readable";
        QTest::newRow("cut short") << good.left(good.size() / 2) << true << "cut short";
        QTest::newRow("header only") << good.left(200) << true << "";
        // 20000 x 8 is only 160000 pixels, far fewer than the A4 page accepted further down, so
        // this row depends on a limit for the side and not just for the area.
        QTest::newRow("20000 pixels wide")
            << encodeJpeg(whiteImage(20000, 8), 90) << true << "too large";
        // The coded data is still that of a 200 x 150 picture. The refusal has to rest on the size
        // in the header, about 80 million pixels, and the message must quote it.
        QTest::newRow("header claims 16384 x 4880")
            << withClaimedSize(good, 16384, 4880) << true << "too large for a page: 16384 x 4880";
        // The end-of-image marker is present here, so looking for it at the end of the file is not
        // enough; the missing picture data itself has to be noticed.
        QTest::newRow("half a file ending with end-of-image")
            << good.left(good.size() / 2) + QByteArray("\xff\xd9", 2) << true
            << "damaged or cut short";
        QByteArray garbled = good;
        // Within coded picture data 0xFF introduces a marker unless a zero byte follows, so a run
        // of 40 of them breaks the stream in the middle while the headers stay intact.
        for (qsizetype i = garbled.size() / 2; i < garbled.size() / 2 + 40; ++i) {
            garbled[i] = char(0xff);
        }
        QTest::newRow("picture data overwritten") << garbled << true << "damaged";
        // The expected text takes the limit from the constant, so it follows a change of it. The
        // row holds only while the limit is below 704.
        QTest::newRow("progressive, 704 scans")
            << jpegOfManyScans() << true << QStringLiteral("more than %1 scans").arg(kMaxJpegScans);
    }

    void badFilesAreRefused() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, create);
        QFETCH(QString, why);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("note.jpg"));
        if (create) {
            writeFile(path, bytes);
        }
        try {
            loadJpeg(path);
            // Reached only if loadJpeg returns normally, since a refusal jumps to the handler
            // below.
            QFAIL("the file was accepted");
        } catch (const ImageFileError& e) {
            QVERIFY2(QString::fromUtf8(e.what()).contains(why), e.what());
            // The message must open with the bare file name, not with the path of its folder.
            QVERIFY(QString::fromUtf8(e.what()).startsWith(QStringLiteral("note.jpg: ")));
        }
    }

    // A phone's portrait photo is stored sideways with an Exif Orientation: it is read
    // upright, as Qt's own JPEG reader turns it, in either byte order of the Exif block,
    // and a quarter turn swaps the resolutions with the sides.
    void exifOrientationIsApplied_data() {
        QTest::addColumn<int>("orientation");
        QTest::addColumn<bool>("bigEndian");
        // Odd orientations get a little-endian block and even ones a big-endian block, so the
        // quarter turns 5 to 8 are tried in both byte orders.
        for (int o = 1; o <= 8; ++o) {
            QTest::addRow("orientation %d", o) << o << (o % 2 == 0);
        }
    }
    void exifOrientationIsApplied() {
        QFETCH(int, orientation);
        QFETCH(bool, bigEndian);
        QImage stored = testPicture(96, 64);
        {
            // The marked corners are opposite each other, top left and bottom right, so a wrong
            // flip or turn shows up in the comparison. The inner block ends the painter before the
            // picture is encoded.
            QPainter p(&stored);
            p.fillRect(0, 0, 16, 16, Qt::red);  // the stored top-left corner
            p.fillRect(80, 48, 16, 16, Qt::green);
        }
        const QByteArray bytes =
            wk::test::withExifOrientation(encodeJpeg(stored, 95, 300, 150), orientation, bigEndian);
        const LoadedPage page = decodeJpeg(bytes, QStringLiteral("photo.jpg"));
        // Orientations 5 to 8 exchange rows and columns: 96 x 64 stored at 300 by 150 dpi becomes
        // 64 x 96 at 150 by 300.
        const bool turned = orientation >= 5;
        QCOMPARE(page.image.size(), turned ? QSize(64, 96) : QSize(96, 64));
        QCOMPARE(page.dpiX, turned ? 150 : 300);
        QCOMPARE(page.dpiY, turned ? 300 : 150);
        QBuffer buffer;
        buffer.setData(bytes);
        QImageReader reader(&buffer, "jpeg");
        // Qt leaves the picture as stored unless this is switched on, and then the turned rows
        // would not match.
        reader.setAutoTransform(true);
        const QImage byQt = reader.read().convertToFormat(QImage::Format_RGB32);
        QCOMPARE(byQt.size(), page.image.size());
        QVERIFY2(meanDifference(page.image, byQt) < 1.0, "upright as Qt's reader has it");
        QVERIFY(page.warning.isEmpty());
    }

    // Stray bytes before a marker cost libjpeg nothing of the picture: the file is read
    // whole, the same pixels as without them, with a warning for the log.
    void strayBytesBeforeAMarkerAreReadPast_data() {
        QTest::addColumn<int>("marker");
        QTest::newRow("before the Huffman tables") << 0xC4;
        QTest::newRow("before the start of scan") << 0xDA;
        QTest::newRow("before the frame header") << 0xC0;
    }
    void strayBytesBeforeAMarkerAreReadPast() {
        QFETCH(int, marker);
        const QByteArray clean = encodeJpeg(testPicture(120, 90), 90);
        const QByteArray stray = wk::test::withStrayBytesBefore(clean, marker);
        // Confirms that the helper found the marker and inserted its four bytes; otherwise the
        // test would merely read the clean file again.
        QCOMPARE(stray.size(), clean.size() + 4);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("note.jpg"));
        writeFile(path, stray);
        const LoadedPage page = loadJpeg(path);
        // The coded picture data is the same in both files, so the pixels must be equal and no
        // tolerance is given.
        QCOMPARE(page.image, decodeJpeg(clean, QStringLiteral("clean.jpg")).image);
        QVERIFY2(page.warning.startsWith(QStringLiteral("note.jpg: ")), qPrintable(page.warning));
        QVERIFY2(page.warning.contains(QStringLiteral("extraneous bytes")),
                 qPrintable(page.warning));
        // The warning may name the file but must not reveal the folder it lies in.
        QVERIFY2(!page.warning.contains(dir.path()), qPrintable(page.warning));
    }

    // The files that once were read wrongly: each is read whole, upright as Qt's own
    // reader turns it, and a flaw read past is said.
    void faultInputsAreReadWholeAndUpright_data() {
        QTest::addColumn<QString>("file");
        const QDir folder(QStringLiteral(WK_JPEG_REGRESSIONS));
        const QStringList names = folder.entryList(QDir::Files);
        // Without this an empty or misplaced folder would yield no rows, and the test would check
        // nothing.
        QVERIFY(!names.isEmpty());
        for (const QString& name : names) {
            QTest::newRow(qPrintable(name)) << folder.filePath(name);
        }
    }
    void faultInputsAreReadWholeAndUpright() {
        QFETCH(QString, file);
        const LoadedPage page = loadJpeg(file);
        QImageReader reader(file);
        reader.setAutoTransform(true);
        const QImage byQt = reader.read().convertToFormat(QImage::Format_RGB32);
        QCOMPARE(page.image.size(), byQt.size());
        QVERIFY2(meanDifference(page.image, byQt) < 1.0, "as Qt's reader has it");
        // The path decides what is expected: a file with "stray-bytes" in its name must give a
        // warning and every other file must give none. Files added to the folder have to follow
        // this naming, and the folder's own path must not contain those words.
        QCOMPARE(!page.warning.isEmpty(), file.contains(QStringLiteral("stray-bytes")));
    }

    // The scan limit leaves every ordinary progressive file alone.
    void ordinaryProgressiveFileIsRead() {
        JpegOptions options;
        options.progressive = true;
        const QByteArray bytes = encodeJpeg(testPicture(120, 80), options);
        QCOMPARE(decodeJpeg(bytes, QStringLiteral("note.jpg")).image.size(), QSize(120, 80));
        QVERIFY(pageSizeAccepted(4961, 7016));  // A4 at 600 dpi
    }

    void byExtensionReadsOtherFormats() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("paper.png"));
        QVERIFY(testPicture(50, 40).save(path, "PNG"));
        const LoadedPage page = loadImageByExtension(path);
        QCOMPARE(page.image.size(), QSize(50, 40));
        // PNG is lossless, so a single pixel can be compared exactly with a freshly drawn picture.
        QCOMPARE(page.image.pixel(25, 35), testPicture(50, 40).pixel(25, 35));
        // A JPEG name is read as JPEG, whatever else the bytes are.
        const QString fake = dir.filePath(QStringLiteral("paper.jpg"));
        QVERIFY(QFile::copy(path, fake));
        QVERIFY_THROWS_EXCEPTION(ImageFileError, loadImageByExtension(fake));
    }

    void unequalResolutionsAreEvenedOut() {
        // 80 rows at 100 dpi are 0.8 inch high, which takes 160 rows at 200 dpi. The lower
        // resolution is raised to the higher one, so the width stays at 100 and no detail is
        // thrown away.
        LoadedPage page{testPicture(100, 80), 200, 100};
        makeResolutionsEqual(page);
        QCOMPARE(page.image.size(), QSize(100, 160));
        QCOMPARE(page.dpiX, 200);
        QCOMPARE(page.dpiY, 200);
        LoadedPage same{testPicture(100, 80), 300, 300};
        makeResolutionsEqual(same);
        QCOMPARE(same.image.size(), QSize(100, 80));
        // Resolutions of 0 give no ratio to scale by, so the picture must keep its size.
        LoadedPage unknown{testPicture(100, 80), 0, 0};
        makeResolutionsEqual(unknown);
        QCOMPARE(unknown.image.size(), QSize(100, 80));
    }

    void failedSaveLeavesTargetAsItWas() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("note.jpg"));
        writeFile(path, "old page");
        // Nothing to encode: the target is not touched.
        QVERIFY_THROWS_EXCEPTION(ImageFileError, saveJpeg(QImage(), path, 90));
        QCOMPARE(wk::test::fileBytes(path), QByteArray("old page"));
        // The rename cannot happen (a folder of that name): the new bytes are thrown away.
        const QString folder = dir.filePath(QStringLiteral("folder.jpg"));
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder.jpg")));
        // A file inside keeps the folder from being empty, so a rename cannot replace it.
        writeFile(folder + QStringLiteral("/inside"), "x");
        QVERIFY_THROWS_EXCEPTION(ImageFileError, saveJpeg(testPicture(20, 20), folder, 90));
        // The listing covers files and not folders, so a leftover file from the failed save would
        // appear beside note.jpg.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("note.jpg")});
        // A folder that does not exist.
        QVERIFY_THROWS_EXCEPTION(ImageFileError,
                                 saveJpeg(testPicture(20, 20), dir.filePath("none/note.jpg"), 90));
    }

    void saveReplacesTheFileNotWhatALinkPointsTo() {
        QTemporaryDir dir;
        // The link's target lies in a second temporary folder, so a save that followed the link
        // would write outside the folder it was given.
        QTemporaryDir outside;
        const QString victim = outside.filePath(QStringLiteral("victim.txt"));
        writeFile(victim, "keep me");
        const QString link = dir.filePath(QStringLiteral("note.jpg"));
        QVERIFY(QFile::link(victim, link));
        saveJpeg(testPicture(30, 30), link, 90);
        QCOMPARE(wk::test::fileBytes(victim), QByteArray("keep me"));
        // The link itself must have become an ordinary file; the load below shows that it holds
        // the new picture.
        QVERIFY(!QFileInfo(link).isSymLink());
        QCOMPARE(loadJpeg(link).image.size(), QSize(30, 30));
    }

private:
    static QImage whiteImage(int w, int h) {
        QImage image(w, h, QImage::Format_RGB32);
        image.fill(Qt::white);
        return image;
    }
};

// This main creates no GUI application. Painting on a QImage works without one, but tests added
// here must not draw text or use QPixmap.
QTEST_GUILESS_MAIN(TestJpegFile)
#include "tst_jpegfile.moc"
