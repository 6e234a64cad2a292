#include "platform/text/ansitext.h"
#include "tests/support/testsupport.h"

#include <sys/stat.h>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace wk::text;

class TestAnsiText : public QObject {
    Q_OBJECT
private slots:
    void everyByteRoundTrips() {
        QByteArray all;
        for (int b = 0; b < 256; ++b) {
            all.append(static_cast<char>(b));
        }
        QCOMPARE(toAnsi(fromAnsi(all)), all);
    }

    void decodesWindows1252_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("latin letters") << QByteArray("Zo\xEB \xD1\xFA\xF1\x65z") << u"Zoë Ñúñez"_qs;
        QTest::newRow("euro and quotes") << QByteArray("\x80 \x93x\x94") << u"€ “x”"_qs;
        QTest::newRow("undefined byte kept") << QByteArray("\x81") << u"\u0081"_qs;
    }
    void decodesWindows1252() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QCOMPARE(fromAnsi(bytes), text);
        QCOMPARE(toAnsi(text), bytes);
    }

    void unencodableCharactersBecomeQuestionMarks() {
        QCOMPARE(toAnsi(u"a\u4e2db"_qs), QByteArray("a?b"));
    }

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
    }

    void readsOnlyTheLinesAsked() {
        QTemporaryDir dir;
        const QString path = dir.filePath("req.msg");
        writeLines(path, {"one", "two", "three"});
        QCOMPARE(readLines(path, 2), (QStringList{"one", "two"}));
        QCOMPARE(readLines(path), (QStringList{"one", "two", "three"}));
        QCOMPARE(readLines(path, 10).size(), 3);
        QCOMPARE(lineAt(readLines(path, 1), 5), QString());
    }

    void writesCrLfAndWindows1252() {
        QTemporaryDir dir;
        const QString path = dir.filePath("out.ok");
        writeLines(path, {u"Zoë"_qs, "OK"});
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("Zo\xEB\r\nOK\r\n"));
    }

    void aLongLineIsReadWhole() {
        QTemporaryDir dir;
        const QString path = dir.filePath("long.msg");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        const QByteArray line(50 * 1024 * 1024, 'x');
        f.write(line);
        f.close();
        const QStringList lines = readLines(path, 1);
        QCOMPARE(lines.size(), 1);
        QCOMPARE(lines[0].size(), line.size());
    }

    void unreadableFilesThrow_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("missing") << "missing";
        QTest::newRow("folder") << "folder";
        QTest::newRow("pipe") << "pipe";
    }
    void unreadableFilesThrow() {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        const QString path = dir.filePath("req.msg");
        if (kind == "folder") {
            QVERIFY(QDir().mkdir(path));
        } else if (kind == "pipe") {
            // A pipe would block a plain read forever; it must be refused at once.
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        }
        QVERIFY_THROWS_EXCEPTION(TextFileError, readLines(path, 1));
    }

    void writeFailureThrows() {
        QVERIFY_THROWS_EXCEPTION(TextFileError, writeLines("/nonexistent-folder/x.ok", {"OK"}));
    }
};

QTEST_GUILESS_MAIN(TestAnsiText)
#include "tst_ansitext.moc"
