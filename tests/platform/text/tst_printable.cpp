/*
 * Checks how text is made fit for one line of a log: control characters are replaced by visible
 * escapes, and long text is cut and ended with a marker. Table rows cover the single escapes and
 * the places where a cut may fall, and a last test puts both together on ten megabytes of text.
 */
#include "platform/text/printable.h"

#include <QtTest>

using wk::text::cutMarker;
using wk::text::kMaxLoggedChars;
using wk::text::printableForLog;

class TestPrintable : public QObject {
    Q_OBJECT
private slots:
    void controlCharactersBecomeEscapes_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("printable");
        QTest::newRow("plain kept")
            << u"SCANNING - scanme.msg detected"_qs << u"SCANNING - scanme.msg detected"_qs;
        QTest::newRow("8-bit letters kept") << u"Zoë Ñúñez €"_qs << u"Zoë Ñúñez €"_qs;
        // Backslashes are not doubled, so a typed \x00 looks the same in the output as the escape
        // of a NUL.
        QTest::newRow("backslashes kept") << u"c:\\corbeck\\x00"_qs << u"c:\\corbeck\\x00"_qs;
        QTest::newRow("NUL") << QString(QChar(0)) << u"\\x00"_qs;
        QTest::newRow("CR LF") << u"a\r\nb"_qs << u"a\\r\\nb"_qs;
        QTest::newRow("tab") << u"\t"_qs << u"\\t"_qs;
        QTest::newRow("ESC") << u"\x1b[2J"_qs << u"\\x1B[2J"_qs;
        QTest::newRow("DEL") << u"\x7f"_qs << u"\\x7F"_qs;
        QTest::newRow("C1 control") << u"\u009d"_qs << u"\\x9D"_qs;
        QTest::newRow("unit separator") << u"\x1f"_qs << u"\\x1F"_qs;
    }
    void controlCharactersBecomeEscapes() {
        QFETCH(QString, text);
        QFETCH(QString, printable);
        QCOMPARE(printableForLog(text), printable);
    }

    // The cut never splits an escape or a surrogate pair, and the kept part plus the
    // marker is all that comes out.
    void longTextIsCutWithAMarker_data() {
        // The cap counts characters of the output, escapes at their full length and the marker not
        // included. The number in the marker is the length of the input.
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("cap");
        QTest::addColumn<QString>("printable");
        QTest::newRow("at the cap: kept") << u"abcd"_qs << 4 << u"abcd"_qs;
        QTest::newRow("one over") << u"abcde"_qs << 4 << u"abcd"_qs + cutMarker(5);
        // The escape \x01 takes four characters: 3 + 4 is 7, over the cap of 5, so it is left out
        // whole. In the next row 1 + 4 just fits.
        QTest::newRow("escape not split") << u"abc\x01"_qs << 5 << u"abc"_qs + cutMarker(4);
        QTest::newRow("escape fits") << u"a\x01"_qs << 5 << u"a\\x01"_qs;
        // Three characters come in, but their escapes need six; two escapes fill the cap of 4 and
        // the marker still says 3.
        QTest::newRow("escapes push it over") << u"\n\n\n"_qs << 4 << u"\\n\\n"_qs + cutMarker(3);
        // The emoji is two UTF-16 units, so the text has length 5 and a cut at 4 would leave half
        // a pair.
        QTest::newRow("surrogate pair not split")
            << u"abc\U0001F600"_qs << 4 << u"abc"_qs + cutMarker(5);
    }
    void longTextIsCutWithAMarker() {
        QFETCH(QString, text);
        QFETCH(int, cap);
        QFETCH(QString, printable);
        QCOMPARE(printableForLog(text, cap), printable);
    }

    void tenMegabytesComeOutAsOneShortLine() {
        QString text(10 * 1024 * 1024, QLatin1Char('x'));
        text[5] = QChar(0);
        // This line feed lies beyond the cut and must not turn up in the output.
        text[kMaxLoggedChars + 100] = QLatin1Char('\n');
        const QString out = printableForLog(text);
        QVERIFY(!out.contains(QLatin1Char('\n')));
        QVERIFY(!out.contains(QChar(0)));
        QVERIFY(out.startsWith(u"xxxxx\\x00xxx"_qs));
        QVERIFY(out.endsWith(cutMarker(text.size())));
        // The length is exact because the only escape is near the start and the cut falls among
        // plain x's; nothing has to be left out to keep an escape whole.
        QCOMPARE(out.size(), kMaxLoggedChars + cutMarker(text.size()).size());
        // The wording is spelled out once here, since the other checks build their marker with
        // cutMarker itself.
        QCOMPARE(cutMarker(10485760), u"...[cut, 10485760 characters in all]"_qs);
    }
};

QTEST_GUILESS_MAIN(TestPrintable)
#include "tst_printable.moc"
