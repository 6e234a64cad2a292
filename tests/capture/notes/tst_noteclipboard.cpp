/*
 * Checks that a note page survives the clipboard's own byte format and that a paste picks the
 * right source. One group writes a page with notePageBytes and reads it back, then feeds damaged
 * variants that notePageFromBytes must refuse. The other fills a QMimeData and checks both the
 * outcome and the page that pageFromMimeData hands over.
 */
#include "capture/noteclipboard.h"
#include "tests/capture/notes/notestestsupport.h"

#include <QMimeData>
#include <QtTest>

using namespace wk::capture;

namespace {

NotePage samplePage() {
    NotePage page;
    // The two resolutions differ, so a round trip that swapped them would fail.
    page.setImage(wk::test::paperPage(37, 23), 300, 150);
    page.drawSegment(QPointF(2, 2), QPointF(30, 20), Qt::red, 3);
    return page;
}

QByteArray header(qint32 w, qint32 h) {
    // Builds 20 bytes: the four magic letters, then width, height and two values of 300 at four
    // bytes each.
    QByteArray b("WKPG");
    for (qint32 v : {w, h, qint32(300), qint32(300)}) {
        b.append(reinterpret_cast<const char*>(&v), 4);  // little-endian machine
    }
    return b;
}

}  // namespace

class TestNoteClipboard : public QObject {
    Q_OBJECT

private slots:
    void ownFormatKeepsEveryPixel() {
        const NotePage page = samplePage();
        LoadedPage back;
        QVERIFY(notePageFromBytes(notePageBytes(page), back));
        QCOMPARE(back.image, page.image());
        QCOMPARE(back.dpiX, 300);
        QCOMPARE(back.dpiY, 150);
    }

    void brokenBytesAreNoPage_data() {
        QTest::addColumn<QByteArray>("bytes");
        const QByteArray good = notePageBytes(samplePage());
        QTest::newRow("empty") << QByteArray();
        // mid(4) drops the real magic, so this case differs from a good page in nothing but those
        // four letters.
        QTest::newRow("other magic") << QByteArray("XXXX") + good.mid(4);
        QTest::newRow("header cut") << good.left(10);
        // The length must match exactly: one byte fewer is refused here and one byte more in the
        // next case.
        QTest::newRow("rows cut") << good.left(good.size() - 1);
        QTest::newRow("extra bytes") << good + QByteArray("x");
        QTest::newRow("negative size") << header(-5, 10) + QByteArray(200, '\0');
        QTest::newRow("zero size") << header(0, 0);
        // The body holds 80000 bytes, four for each of the 20000 pixels, so the width is what is
        // wrong here and not a missing body.
        QTest::newRow("too wide") << header(20000, 1) + QByteArray(80000, '\0');
        // The two sides multiply to about 4.6e18, far beyond 32 bits, so a size check done in int
        // arithmetic would go wrong.
        QTest::newRow("size overflows") << header(0x7fffffff, 0x7fffffff);
    }

    void brokenBytesAreNoPage() {
        QFETCH(QByteArray, bytes);
        LoadedPage page;
        QVERIFY(!notePageFromBytes(bytes, page));
        // A refusal must also leave the caller's page without an image.
        QVERIFY(page.image.isNull());
    }

    void pastePrefersOurOwnFormat() {
        const NotePage page = samplePage();
        QMimeData mime;
        // The plain image is 10 by 10 and the sample page 37 by 23, so the result shows which
        // source was used.
        QImage other(10, 10, QImage::Format_RGB32);
        other.fill(Qt::green);
        mime.setImageData(other);
        mime.setData(QString::fromLatin1(kNotePageMimeType), notePageBytes(page));
        LoadedPage pasted;
        QCOMPARE(pageFromMimeData(&mime, pasted), PasteOutcome::Page);
        QCOMPARE(pasted.image, page.image());
        // Broken own data: the ordinary image is taken instead.
        mime.setData(QString::fromLatin1(kNotePageMimeType), QByteArray("WKPG"));
        // Four magic letters alone are no complete page. The fallback still counts as a page, and
        // it replaces the one that pasted held from the first call.
        QCOMPARE(pageFromMimeData(&mime, pasted), PasteOutcome::Page);
        QCOMPARE(pasted.image.size(), QSize(10, 10));
        QCOMPARE(pasted.image.format(), QImage::Format_RGB32);
    }

    void pasteOfNoPictureOrTooLargeOne() {
        LoadedPage pasted;
        QCOMPARE(pageFromMimeData(nullptr, pasted), PasteOutcome::Nothing);
        QMimeData text;
        text.setText(QStringLiteral("words"));
        QCOMPARE(pageFromMimeData(&text, pasted), PasteOutcome::Nothing);
        QMimeData wide;
        // Just 4 rows high, so the width alone makes it too large.
        QImage image(20000, 4, QImage::Format_RGB32);
        image.fill(Qt::white);
        wide.setImageData(image);
        QCOMPARE(pageFromMimeData(&wide, pasted), PasteOutcome::TooLarge);
        QVERIFY(pasted.image.isNull());
    }
};

QTEST_MAIN(TestNoteClipboard)
#include "tst_noteclipboard.moc"
