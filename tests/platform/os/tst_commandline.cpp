/*
 * Checks how a Windows command line is split into arguments, and how a single argument is quoted
 * so that it splits back unchanged. The table rows give splitWindowsCommandLine a whole line and
 * compare the resulting list. The round trip sets the output of quoteWindowsArgument between two
 * plain words, so that a quote left open or closed too early would disturb a neighbour.
 */
#include "platform/os/commandline.h"

#include <QtTest>

using namespace wk::os;

class TestCommandLine : public QObject {
    Q_OBJECT
private slots:
    void splitsByWindowsRules_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QStringList>("args");
        QTest::newRow("plain") << "prog a b" << QStringList{"prog", "a", "b"};
        QTest::newRow("quoted program with blank")
            << "\"c:\\my prog\\x.exe\" a" << QStringList{"c:\\my prog\\x.exe", "a"};
        QTest::newRow("program backslashes literal")
            << "c:\\corbeck\\SWITCH.EXE -outfolder c:\\corbeck -exit"
            << QStringList{"c:\\corbeck\\SWITCH.EXE", "-outfolder", "c:\\corbeck", "-exit"};
        QTest::newRow("quoted argument") << "p \"c:\\corbeck\\body.wma\" \"x y\""
                                         << QStringList{"p", "c:\\corbeck\\body.wma", "x y"};
        QTest::newRow("empty quoted argument") << "p a \"\"" << QStringList{"p", "a", ""};
        // The line is p a\"b: the backslash makes the quote an ordinary character, so no quoted
        // part opens.
        QTest::newRow("escaped quote") << "p a\\\"b" << QStringList{"p", "a\"b"};
        // The line is p "a\\" b: two backslashes before a quote give one, and the quote still
        // closes, which leaves b as an argument of its own.
        QTest::newRow("even backslashes before quote")
            << "p \"a\\\\\" b" << QStringList{"p", "a\\", "b"};
        QTest::newRow("doubled quote inside quotes") << "p \"a\"\"b\"" << QStringList{"p", "a\"b"};
        QTest::newRow("tabs and runs of blanks") << "p \t a   b " << QStringList{"p", "a", "b"};
        QTest::newRow("empty") << "   " << QStringList{};
    }
    void splitsByWindowsRules() {
        QFETCH(QString, line);
        QFETCH(QStringList, args);
        QCOMPARE(splitWindowsCommandLine(line), args);
    }

    void quotingRoundTrips_data() {
        QTest::addColumn<QString>("arg");
        QTest::newRow("plain") << "Smith John";
        QTest::newRow("empty") << "";
        QTest::newRow("quotes") << "say \"hi\" & run";
        // The last backslash would otherwise escape the closing quote and draw the word tail into
        // this argument.
        QTest::newRow("trailing backslash") << "c:\\folder\\";
        QTest::newRow("backslash quote") << "a\\\"b\\\\\"c";
        QTest::newRow("eight bit") << u"Zoë Ñúñez"_qs;
    }
    void quotingRoundTrips() {
        QFETCH(QString, arg);
        const QString line = "prog " + quoteWindowsArgument(arg) + " tail";
        QCOMPARE(splitWindowsCommandLine(line), (QStringList{"prog", arg, "tail"}));
    }

    void plainArgumentIsJustEnclosed() {
        QCOMPARE(quoteWindowsArgument("Smith 12"), QStringLiteral("\"Smith 12\""));
    }
};

QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
