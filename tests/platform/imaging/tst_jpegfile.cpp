#include "platform/imaging/jpegfile.h"
#include "tests/support/jpegmarkers.h"
#include "tests/support/testsupport.h"

#include <jpeglib.h>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QTemporaryDir>
#include <QtTest>
#include <csetjmp>
#include <cstdio>

using namespace wk::imaging;

namespace {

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

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

}  // namespace

class TestJpegFile : public QObject {
    Q_OBJECT

private slots:
    void roundTripKeepsPictureAndResolution() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("note.jpg"));
        const QImage picture = testPicture(320, 240);
        saveJpeg(picture, path, 90, 300, 300);
        const LoadedPage page = loadJpeg(path);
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
        QTest::newRow("colour baseline") << int(QImage::Format_RGB32) << false << 0xC0 << false;
        QTest::newRow("colour progressive") << int(QImage::Format_RGB888) << true << 0xC2 << false;
        QTest::newRow("grey stays grey") << int(QImage::Format_Grayscale8) << false << 0xC0 << true;
        QTest::newRow("16-bit grey") << int(QImage::Format_Grayscale16) << true << 0xC2 << true;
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
        QCOMPARE(back.format() == QImage::Format_Grayscale8, grey);
        QVERIFY(meanDifference(back.convertToFormat(QImage::Format_RGB32),
                               picture.convertToFormat(QImage::Format_RGB32)) < 4.0);
    }

    void smoothingChangesTheEncoding() {
        const QImage picture = testPicture(96, 64);
        JpegOptions plain;
        plain.quality = 25;
        JpegOptions smooth = plain;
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
        QVERIFY(std::abs(qRed(page.image.pixel(10, 10)) - 128) <= 2);
        QCOMPARE(qRed(page.image.pixel(10, 10)), qBlue(page.image.pixel(10, 10)));
    }

    void badFilesAreRefused_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("create");
        QTest::addColumn<QString>("why");
        const QByteArray good = encodeJpeg(testPicture(200, 150), 90);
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
        QTest::newRow("20000 pixels wide")
            << encodeJpeg(whiteImage(20000, 8), 90) << true << "too large";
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
            QFAIL("the file was accepted");
        } catch (const ImageFileError& e) {
            QVERIFY2(QString::fromUtf8(e.what()).contains(why), e.what());
            QVERIFY(QString::fromUtf8(e.what()).startsWith(QStringLiteral("note.jpg: ")));
        }
    }

    void byExtensionReadsOtherFormats() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("paper.png"));
        QVERIFY(testPicture(50, 40).save(path, "PNG"));
        const LoadedPage page = loadImageByExtension(path);
        QCOMPARE(page.image.size(), QSize(50, 40));
        QCOMPARE(page.image.pixel(25, 35), testPicture(50, 40).pixel(25, 35));
        // A JPEG name is read as JPEG, whatever else the bytes are.
        const QString fake = dir.filePath(QStringLiteral("paper.jpg"));
        QVERIFY(QFile::copy(path, fake));
        QVERIFY_THROWS_EXCEPTION(ImageFileError, loadImageByExtension(fake));
    }

    void unequalResolutionsAreEvenedOut() {
        LoadedPage page{testPicture(100, 80), 200, 100};
        makeResolutionsEqual(page);
        QCOMPARE(page.image.size(), QSize(100, 160));
        QCOMPARE(page.dpiX, 200);
        QCOMPARE(page.dpiY, 200);
        LoadedPage same{testPicture(100, 80), 300, 300};
        makeResolutionsEqual(same);
        QCOMPARE(same.image.size(), QSize(100, 80));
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
        writeFile(folder + QStringLiteral("/inside"), "x");
        QVERIFY_THROWS_EXCEPTION(ImageFileError, saveJpeg(testPicture(20, 20), folder, 90));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("note.jpg")});
        // A folder that does not exist.
        QVERIFY_THROWS_EXCEPTION(ImageFileError,
                                 saveJpeg(testPicture(20, 20), dir.filePath("none/note.jpg"), 90));
    }

    void saveReplacesTheFileNotWhatALinkPointsTo() {
        QTemporaryDir dir;
        QTemporaryDir outside;
        const QString victim = outside.filePath(QStringLiteral("victim.txt"));
        writeFile(victim, "keep me");
        const QString link = dir.filePath(QStringLiteral("note.jpg"));
        QVERIFY(QFile::link(victim, link));
        saveJpeg(testPicture(30, 30), link, 90);
        QCOMPARE(wk::test::fileBytes(victim), QByteArray("keep me"));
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

QTEST_GUILESS_MAIN(TestJpegFile)
#include "tst_jpegfile.moc"
