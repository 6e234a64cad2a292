/*
 * Checks the conversion between Windows-1252 bytes and text, the splitting and reading of lines,
 * and the writing of whole files. Qt Test runs a slot whose name ends in _data first, then the
 * slot of the same name once for each row it added. The file tests put their bytes into a fresh
 * temporary folder and read them back, so no test depends on what another left behind. What
 * readLines gives is held against splitLines on the same bytes in memory, so the two have to agree
 * on what a line is.
 */
#include "platform/text/ansitext.h"
#include "tests/support/testsupport.h"

#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace wk::text;

namespace {

// A file of these bytes in the folder.
QString fileWith(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
    const QString path = dir.filePath(name);
    QFile f(path);
    // A short write counts as a failure too. qFatal ends the program, since QVERIFY returns
    // without a value and so cannot be used in a function that returns one.
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) {
        qFatal("cannot write %s", qPrintable(path));
    }
    // The QFile closes, and so flushes its buffer, as the function returns; the caller finds all
    // the bytes in the file.
    return path;
}

}  // namespace

class TestAnsiText : public QObject {
    Q_OBJECT
private slots:
    // Bytes that Windows-1252 leaves undefined, such as 0x81, have to survive as well, so all 256
    // go through both conversions.
    void everyByteRoundTrips() {
        QByteArray all;
        // The counter is an int because an 8-bit one would wrap before reaching 256 and the loop
        // would not end.
        for (int b = 0; b < 256; ++b) {
            all.append(static_cast<char>(b));
        }
        QCOMPARE(toAnsi(fromAnsi(all)), all);
    }

    void decodesWindows1252_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        // The e is written as \x65 because a hex escape takes in every hex digit after it: \xF1e
        // would be read as one number, not as ñ followed by e.
        QTest::newRow("latin letters") << QByteArray("Zo\xEB \xD1\xFA\xF1\x65z") << u"Zoë Ñúñez"_qs;
        QTest::newRow("euro and quotes") << QByteArray("\x80 \x93x\x94") << u"€ “x”"_qs;
        // 0x81 has no character in Windows-1252; it becomes the code point of the same number,
        // U+0081, so that it can be turned back.
        QTest::newRow("undefined byte kept") << QByteArray("\x81") << u"\u0081"_qs;
    }
    void decodesWindows1252() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QCOMPARE(fromAnsi(bytes), text);
        QCOMPARE(toAnsi(text), bytes);
    }

    // The character U+4E2D has no Windows-1252 byte. One question mark stands in its place, so the
    // text around it keeps its position.
    void unencodableCharactersBecomeQuestionMarks() {
        QCOMPARE(toAnsi(u"a\u4e2db"_qs), QByteArray("a?b"));
    }

    void typedLineKeepsOnlyPrintableText_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("line");
        QTest::newRow("plain text unchanged") << u"Zoë – Größe €"_qs << u"Zoë – Größe €"_qs;
        // Each tab becomes one blank: two tabs give two blanks, not one and not a tab stop's
        // width.
        QTest::newRow("tabs become blanks") << u"Lesion\t\tleft"_qs << u"Lesion  left"_qs;
        QTest::newRow("CR and LF left out") << u"a\rb\n"_qs << u"ab"_qs;
        // Only the control character itself goes. Of the sequence ESC [0m the ESC is dropped and
        // the printable [0m stays, which gives x[0myz.
        QTest::newRow("other C0, DEL and C1 left out")
            << u"\x01x\x1b[0m\x7fy\u0085z\u009f"_qs << u"x[0myz"_qs;
        QTest::newRow("NUL left out") << QString(QChar(0)) + u"n"_qs << u"n"_qs;
    }
    void typedLineKeepsOnlyPrintableText() {
        QFETCH(QString, typed);
        QFETCH(QString, line);
        QCOMPARE(typedLine(typed), line);
    }

    // A line ending closes a line and does not open another, so "a\nb\n" is two lines and an empty
    // file is none. A CR belongs to the ending only directly before an LF.
    void splitsLines_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("crlf") << QByteArray("a\r\nb\r\n") << QStringList{"a", "b"};
        QTest::newRow("lf") << QByteArray("a\nb\n") << QStringList{"a", "b"};
        QTest::newRow("no final ending") << QByteArray("a\r\nb") << QStringList{"a", "b"};
        QTest::newRow("empty lines kept")
            << QByteArray("\r\n\r\nc\r\n") << QStringList{"", "", "c"};
        QTest::newRow("empty file") << QByteArray() << QStringList{};
        QTest::newRow("lone cr is text") << QByteArray("a\rb\r\n") << QStringList{"a\rb"};
    }
    void splitsLines() {
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, lines);
        QCOMPARE(splitLines(bytes), lines);
        // A file is read line by line to the same lines.
        QTemporaryDir dir;
        QCOMPARE(readLines(fileWith(dir, "req.msg", bytes)), lines);
    }

    void readsOnlyTheLinesAsked() {
        QTemporaryDir dir;
        const QString path = dir.filePath("req.msg");
        writeLines(path, {"one", "two", "three"});
        // The brackets around the list are needed: the preprocessor would otherwise take the comma
        // inside the braces as a separator of macro arguments.
        QCOMPARE(readLines(path, 2), (QStringList{"one", "two"}));
        QCOMPARE(readLines(path), (QStringList{"one", "two", "three"}));
        // Asking for more lines than the file has gives those there are, without an error.
        QCOMPARE(readLines(path, 10).size(), 3);
        // An index past the end gives an empty string, so a caller may ask for a line that a short
        // file does not have.
        QCOMPARE(lineAt(readLines(path, 1), 5), QString());
    }

    void writesCrLfAndWindows1252() {
        QTemporaryDir dir;
        const QString path = dir.filePath("out.ok");
        writeLines(path, {u"Zoë"_qs, "OK"});
        // The raw bytes are compared because readLines takes LF as well as CR LF and would hide a
        // wrong ending. The last line has its CR LF too.
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("Zo\xEB\r\nOK\r\n"));
    }

    // A long line is never cut: up to the limit it is read whole, beyond it the file is
    // refused with the line named.
    void longLinesAreReadWholeUpToTheLimit_data() {
        // In linesAsked, -1 asks for all lines. The limit counts the text of a line without its
        // ending: 1048576 bytes followed by CR LF are read, 1048577 bytes are refused with any
        // ending or none.
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("linesAsked");
        QTest::addColumn<int>("lineRefused");  // 0 when the lines are read
        const QByteArray atLimit(kMaxLineBytes, 'x');
        const QByteArray over(kMaxLineBytes + 1, 'x');
        QTest::newRow("at the limit, CR LF") << atLimit + "\r\nb\r\n" << -1 << 0;
        QTest::newRow("at the limit, LF") << atLimit + "\nb\n" << -1 << 0;
        QTest::newRow("at the limit, no ending") << atLimit << -1 << 0;
        QTest::newRow("one over, CR LF") << over + "\r\n" << -1 << 1;
        QTest::newRow("one over, LF") << over + "\n" << -1 << 1;
        QTest::newRow("one over, no ending") << over << -1 << 1;
        // Asking for a single line does not help when that line is itself too long; it is refused,
        // not returned in part.
        QTest::newRow("a megabyte and a half") << QByteArray(1536 * 1024, 'x') << 1 << 1;
        QTest::newRow("second line over") << "a\r\n" + over << -1 << 2;
        // The same bytes as in the row above, but with one line asked for the reader stops after
        // "a" and never has to judge the second line.
        QTest::newRow("long line not asked for") << "a\r\n" + over << 1 << 0;
    }
    void longLinesAreReadWholeUpToTheLimit() {
        QFETCH(QByteArray, bytes);
        QFETCH(int, linesAsked);
        QFETCH(int, lineRefused);
        QTemporaryDir dir;
        const QString path = fileWith(dir, "tabletme.msg", bytes);
        if (lineRefused == 0) {
            const QStringList lines = readLines(path, linesAsked);
            QCOMPARE(lines, splitLines(bytes, linesAsked));
            return;
        }
        try {
            readLines(path, linesAsked);
            // Reached only when readLines did not throw; QFAIL records the failure and leaves the
            // test.
            QFAIL("the long line was read");
        } catch (const LineTooLongError& e) {
            // The whole message is compared: it has the line number, counted from 1, and the
            // file's bare name without its folder.
            QCOMPARE(QString::fromStdString(e.what()),
                     QStringLiteral("line %1 of tabletme.msg is longer than 1048576 bytes")
                         .arg(lineRefused));
        }
    }

    // A file beyond the size or line limits is refused whole, before its lines are
    // taken; up to the limits it is read as ever.
    void oversizedFilesAreRefusedWhole_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("linesAsked");
        QTest::addColumn<QString>("refusal");  // empty when the lines are read
        QByteArray lines20000;
        // Gives exactly as many lines as are allowed, each at most 22 bytes with its ending. That
        // is under 440000 bytes in all, so the line limit alone decides in the rows built on it.
        for (int i = 0; i < kMaxTextFileLines; ++i) {
            lines20000 += "Scanned Letter " + QByteArray::number(i) + "\r\n";
        }
        // Three bytes repeated 1048576 times make the 3145728 bytes named in the refusal.
        const QByteArray threeMegabytes = QByteArray("x\r\n").repeated(1024 * 1024);
        QTest::newRow("3 MB of short lines")
            << threeMegabytes << -1
            << "tabletme.msg is 3145728 bytes, more than the 2 MB a request or list may hold; "
               "it is not read";
        // The size limit holds however few lines are asked for, unlike the line limit: a file with
        // 20001 lines is still read when only two are wanted.
        QTest::newRow("3 MB, one line asked for")
            << threeMegabytes << 1 << "tabletme.msg is 3145728 bytes";
        QTest::newRow("20000 lines") << lines20000 << -1 << "";
        QTest::newRow("20001 lines")
            << lines20000 + "one more\r\n"
            << -1
            << "tabletme.msg has more than 20000 lines, more than a request or list may hold; "
               "it is not read";
        QTest::newRow("20001 empty lines, ending without CR LF")
            << QByteArray(kMaxTextFileLines, '\n') + "x" << -1
            << "tabletme.msg has more than 20000 lines";
        QTest::newRow("20001 lines, two asked for") << lines20000 + "one more\r\n" << 2 << "";
        // The x's and the CR LF add up to exactly the size limit, so the file passes that check
        // and is refused for its one long line instead.
        QTest::newRow("2 MB exactly") << QByteArray(kMaxTextFileBytes - 2, 'x') + "\r\n"
                                      << -1 << "line 1 of tabletme.msg is longer";
    }
    void oversizedFilesAreRefusedWhole() {
        QFETCH(QByteArray, bytes);
        QFETCH(int, linesAsked);
        QFETCH(QString, refusal);
        QTemporaryDir dir;
        const QString path = fileWith(dir, "tabletme.msg", bytes);
        if (refusal.isEmpty()) {
            QCOMPARE(readLines(path, linesAsked), splitLines(bytes, linesAsked));
            return;
        }
        try {
            readLines(path, linesAsked);
            // The handler below has to catch the refusal of a long line as well, because the last
            // row expects that message.
            QFAIL("the file was read");
        } catch (const TextTooLargeError& e) {
            // Only the start is compared, so a row may give a shortened refusal.
            QVERIFY2(QString::fromStdString(e.what()).startsWith(refusal), e.what());
        }
    }

    // The first line is the name and the rest is the list. An empty entry keeps its place, and an
    // empty file gives an empty name and an empty list.
    void nameAndList_data() {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("list");
        QTest::newRow("empty file") << QStringList{} << "" << QStringList{};
        QTest::newRow("name only") << QStringList{"Smith"} << "Smith" << QStringList{};
        QTest::newRow("entries in order, empty kept")
            << QStringList{"Smith", "Wound", "", "Rash"} << "Smith"
            << QStringList{"Wound", "", "Rash"};
    }
    void nameAndList() {
        QFETCH(QStringList, lines);
        QFETCH(QString, name);
        QFETCH(QStringList, list);
        const NameAndList request = nameAndListFromLines(lines);
        QCOMPARE(request.name, name);
        QCOMPARE(request.list, list);
    }

    void unreadableFilesThrow_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("missing") << "missing";
        QTest::newRow("folder") << "folder";
        QTest::newRow("pipe") << "pipe";
        QTest::newRow("link to a device") << "device link";
    }
    void unreadableFilesThrow() {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        const QString path = dir.filePath("req.msg");
        // For the kind "missing" no branch applies and nothing is made under the path.
        if (kind == "folder") {
            QVERIFY(QDir().mkdir(path));
        } else if (kind == "pipe") {
            // A pipe would block a plain read forever; it must be refused at once.
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else if (kind == "device link") {
            // Read as a file, /dev/zero gives a megabyte of nothing before it is refused.
            QCOMPARE(::symlink("/dev/zero", QFile::encodeName(path).constData()), 0);
        }
        QVERIFY_THROWS_EXCEPTION(TextFileError, readLines(path, 1));
    }

    // A missing folder is an error for writeLines; it is not created.
    void writeFailureThrows() {
        QVERIFY_THROWS_EXCEPTION(TextFileError, writeLines("/nonexistent-folder/x.ok", {"OK"}));
    }

    // A result is never seen in part: a write that fails half-way (a full disc) leaves the
    // file as it was, or no file, and nothing else in the folder; a replaced file keeps
    // being a file others may read, with the same permissions as a new one would get.
    void aFailedWriteLeavesTheOldFileWhole_data() {
        QTest::addColumn<bool>("existed");
        QTest::newRow("a new file") << false;
        QTest::newRow("replacing a file") << true;
    }
    void aFailedWriteLeavesTheOldFileWhole() {
        QFETCH(bool, existed);
        QTemporaryDir dir;
        const QString path = dir.filePath("dictateme.ok");
        if (existed) {
            writeLines(path, {"before"});
        }
        // 2000 lines of 100 characters and CR LF come to 204000 bytes, well over the 65536 allowed
        // below, so the write fails after it has begun.
        const QStringList big(2000, QString(100, QLatin1Char('x')));
        {
            // The limit lasts as long as this object; the inner block ends it before the checks
            // and the second write.
            const wk::test::FileSizeLimit full(64 * 1024);
            QVERIFY_THROWS_EXCEPTION(TextFileError, writeLines(path, big));
        }
        QCOMPARE(QFileInfo::exists(path), existed);
        if (existed) {
            QCOMPARE(wk::test::fileBytes(path), QByteArray("before\r\n"));
        }
        // Hidden files are counted too, so a temporary file left behind under a dot name would
        // show.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), existed ? 1 : 0);
        // Without the limit the same lines are written whole.
        writeLines(path, big);
        QCOMPARE(readLines(path), big);
        // A file made the ordinary way shows which permissions a new file gets in this process. It
        // is made only now, so that it does not upset the count above.
        QFile plain(dir.filePath("plain"));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();
        QCOMPARE(QFileInfo(path).permissions(), QFileInfo(plain.fileName()).permissions());
    }

    // A link planted under a result's name is replaced by the file, never written through.
    void aLinkUnderTheNameIsReplaced() {
        QTemporaryDir dir;
        QTemporaryDir outside;
        const QString far = outside.filePath("precious");
        // The target holds known text, so writing through the link would show as a change to it.
        writeLines(far, {"precious"});
        const QString path = dir.filePath("tabletme.ok");
        QVERIFY(QFile::link(far, path));
        writeLines(path, {"done"});
        QVERIFY(!QFileInfo(path).isSymLink());
        QCOMPARE(wk::test::fileBytes(path), QByteArray("done\r\n"));
        QCOMPARE(wk::test::fileBytes(far), QByteArray("precious\r\n"));
    }
};

QTEST_GUILESS_MAIN(TestAnsiText)
#include "tst_ansitext.moc"
