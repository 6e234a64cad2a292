// The pedal marker files: the Olympus foot switch's reports and timer, the joystick's
// buttons, failures to write a marker.

#include "devices/footpedals.h"
#include "platform/text/ansitext.h"
#include "tests/devices/fakehid.h"
#include "tests/support/testsupport.h"

#include <QDir>
#include <QFile>
#include <QtTest>

using wk::devices::FootPedals;
using wk::test::DropFolder;

namespace {

// Which markers are present: "L", "C", "R" in that order.
QString markers(const QString& folder) {
    // Built in array order, so several files compare as one string: left and right without centre
    // give "LR". Other files in the folder go unnoticed, and an empty result means that none of
    // the three is there.
    QString present;
    const char* names[] = {"leftpedal.msg", "centrepedal.msg", "rightpedal.msg"};
    const char* letters[] = {"L", "C", "R"};
    for (int i = 0; i < 3; ++i) {
        if (QFile::exists(QDir(folder).filePath(QLatin1String(names[i])))) {
            present += QLatin1String(letters[i]);
        }
    }
    return present;
}

// Reads the flags in memory and not the files, in the letter order of markers(), so a test can
// tell a pedal that is known to be down from one whose file has been written.
QString states(const FootPedals& pedals) {
    QString down;
    down += pedals.LeftPedalDown() ? QStringLiteral("L") : QString();
    down += pedals.CentrePedalDown() ? QStringLiteral("C") : QString();
    down += pedals.RightPedalDown() ? QStringLiteral("R") : QString();
    return down;
}

}  // namespace

// QtTest runs the private slots in the order declared here and feeds each slot the rows of the one
// with the same name plus _data.
class TestFootPedals : public QObject {
    Q_OBJECT

private slots:
    void olympusReports_data();
    void olympusReports();
    void olympusTimerShowsTheStates();
    void joystickButtons_data();
    void joystickButtons();
    void markerWrittenOnceRemovedOnRelease();
    void markerContentAndNoLeftovers();
    void writeFailureLoggedOncePerStreak();
    void writePedalMarkerReportsFailure();
    void removeMarkers();
};

// The first report puts a known pedal down, so that a report that is ignored can be told from one
// that releases: after 000002, a 000006 must leave "R", while 000000 must give "".
void TestFootPedals::olympusReports_data() {
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("down");
    const QByteArray right = QByteArray::fromHex("000002");
    QTest::newRow("00 released") << right << QByteArray::fromHex("000000") << "";
    QTest::newRow("01 left") << right << QByteArray::fromHex("000001") << "L";
    QTest::newRow("02 right") << QByteArray::fromHex("000001") << right << "R";
    QTest::newRow("04 centre") << right << QByteArray::fromHex("000004") << "C";
    // 06 is 02 and 04 together. The third byte is matched as a whole value and not bit by bit, so
    // the centre pedal does not join the right one.
    QTest::newRow("06 two pedals: no change") << right << QByteArray::fromHex("000006") << "R";
    // Centre is down first because 03 combines the other two pedals: reading it by bits would give
    // "LR", so "C" proves that nothing moved.
    QTest::newRow("03 no change") << QByteArray::fromHex("000004") << QByteArray::fromHex("000003")
                                  << "C";
    QTest::newRow("ff no change") << right << QByteArray::fromHex("0000ff") << "R";
    // Without a third byte the report is ignored; taking the lacking byte as 00 would release the
    // right pedal and give "".
    QTest::newRow("short report: no change") << right << QByteArray::fromHex("0000") << "R";
    QTest::newRow("empty report: no change") << right << QByteArray() << "R";
    // A report longer than three bytes is accepted, and the ff bytes on both sides of the 01 have
    // no effect.
    QTest::newRow("only the third byte counts") << right << QByteArray::fromHex("ffff01ff") << "L";
}

void TestFootPedals::olympusReports() {
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, data);
    QFETCH(QString, down);
    QTemporaryDir dir;
    QStringList log;
    // The lambda holds a reference to log, which is declared before pedals and therefore outlives
    // it.
    FootPedals pedals(dir.path(), [&log](const QString& line) { log.append(line); });
    wk::test::FakeHidDevice device;
    QCOMPARE(states(pedals), QString());
    pedals.PedalsShowRead(device, 0, first);
    pedals.PedalsShowRead(device, 0, data);
    QCOMPARE(states(pedals), down);
    // The reports only set the states; the timer writes the files.
    QCOMPARE(markers(dir.path()), QString());
    QVERIFY(log.isEmpty());
}

// One timer call has to bring all files in line with the states: going from 02 to 04 removes the
// right marker in the same call that writes the centre one.
void TestFootPedals::olympusTimerShowsTheStates() {
    QTemporaryDir dir;
    FootPedals pedals(dir.path(), {});
    wk::test::FakeHidDevice device;
    pedals.PedalsShowRead(device, 0, QByteArray::fromHex("000002"));
    pedals.OlympusTimerTimer();
    QCOMPARE(markers(dir.path()), QStringLiteral("R"));
    pedals.PedalsShowRead(device, 0, QByteArray::fromHex("000004"));
    pedals.OlympusTimerTimer();
    QCOMPARE(markers(dir.path()), QStringLiteral("C"));
    // Found again: all released.
    pedals.ClearOlympusStates();
    // The states are empty at once; the centre marker is expected to be gone only after the next
    // timer call.
    QCOMPARE(states(pedals), QString());
    pedals.OlympusTimerTimer();
    QCOMPARE(markers(dir.path()), QString());
}

// Here the value is a bit mask, so pedals combine: 7 is 1 + 2 + 4. Right is bit 1 and centre bit
// 2, although the expected letters put centre before right.
void TestFootPedals::joystickButtons_data() {
    QTest::addColumn<quint32>("buttons");
    QTest::addColumn<QString>("present");
    QTest::newRow("none") << 0u << "";
    QTest::newRow("button 1: left") << 1u << "L";
    QTest::newRow("button 2: right") << 2u << "R";
    QTest::newRow("button 3: centre") << 4u << "C";
    QTest::newRow("all three") << 7u << "LCR";
    QTest::newRow("button 4 is no pedal") << 8u << "";
    // Of the low three bits only bit 0 is set in fff1; bits 4 to 15 must not count as pedals.
    QTest::newRow("left and high buttons") << 0xfff1u << "L";
}

void TestFootPedals::joystickButtons() {
    QFETCH(quint32, buttons);
    QFETCH(QString, present);
    QTemporaryDir dir;
    FootPedals pedals(dir.path(), {});
    // Starting with all three files makes each row prove removal too: 2 must delete the left and
    // centre markers. Without this tick, the rows expecting "" would pass even if nothing were
    // ever deleted.
    pedals.JoystickPedalsTick(7);  // everything held, then the state of the row
    pedals.JoystickPedalsTick(buttons);
    QCOMPARE(markers(dir.path()), present);
}

void TestFootPedals::markerWrittenOnceRemovedOnRelease() {
    // The program's own drop folder when none is given.
    DropFolder drop;
    FootPedals pedals(QString(), {});
    pedals.JoystickPedalsTick(1);
    QVERIFY(drop.exists("leftpedal.msg"));
    // While held, the file is not written again.
    drop.writeBytes("leftpedal.msg", "kept");
    // A rewrite in any of these ticks would put the marker's own text back over "kept".
    for (int i = 0; i < 5; ++i) {
        pedals.JoystickPedalsTick(1);
    }
    QCOMPARE(drop.readBytes("leftpedal.msg"), QByteArray("kept"));
    // Release deletes the file by its name, whatever it holds by now.
    pedals.JoystickPedalsTick(0);
    QVERIFY(!drop.exists("leftpedal.msg"));
}

void TestFootPedals::markerContentAndNoLeftovers() {
    QTemporaryDir dir;
    const QString path = dir.filePath("centrepedal.msg");
    // An old file of that name is replaced whole.
    QFile old(path);
    QVERIFY(old.open(QIODevice::WriteOnly));
    // Longer than the nine bytes of the marker, so a write that did not truncate would leave a
    // visible tail.
    old.write("something much longer than the marker");
    old.close();
    FootPedals::WritePedalMarker(path);
    QCOMPARE(wk::test::fileBytes(path), QByteArray("pressed\r\n"));
    // Hidden files are listed as well, so that a temporary file left beside the marker would show
    // up whatever its name.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{"centrepedal.msg"});
}

// The size of the log tells the story: 1 after four failed ticks, still 1 after the recovery, 3
// once left and right both fail, 4 after the centre marker fails through the timer.
void TestFootPedals::writeFailureLoggedOncePerStreak() {
    QTemporaryDir dir;
    const QString folder = dir.filePath("corbeck");  // missing for a while
    QStringList log;
    FootPedals pedals(folder, [&log](const QString& line) { log.append(line); });
    const QString prefix = QStringLiteral("Watchkeep - ERROR writing pedal marker leftpedal.msg: ");
    for (int i = 0; i < 4; ++i) {
        pedals.JoystickPedalsTick(1);
    }
    QCOMPARE(log.size(), 1);
    // Some reason must follow the prefix, but its wording is left open.
    QVERIFY2(log.at(0).startsWith(prefix) && log.at(0).size() > prefix.size(),
             qPrintable(log.at(0)));
    // Back: the next tick writes the marker.
    QVERIFY(QDir().mkpath(folder));
    // The button is still held from the failed ticks: a failed write is tried again without a new
    // press.
    pedals.JoystickPedalsTick(1);
    QCOMPARE(markers(folder), QStringLiteral("L"));
    QCOMPARE(log.size(), 1);
    // A new streak is logged again, once; each marker for itself.
    pedals.JoystickPedalsTick(0);
    QVERIFY(QDir(folder).removeRecursively());
    // Two ticks with two failing markers add two lines and not four, left before right.
    pedals.JoystickPedalsTick(1 | 2);
    pedals.JoystickPedalsTick(1 | 2);
    QCOMPARE(log.size(), 3);
    QVERIFY(log.at(1).startsWith(prefix));
    QVERIFY(log.at(2).startsWith("Watchkeep - ERROR writing pedal marker rightpedal.msg: "));
    // The Olympus timer's writes fail and recover alike.
    wk::test::FakeHidDevice device;
    // Releases the joystick's pedals while the folder is missing. The count of 4 below also shows
    // that removing markers that are not there logs nothing.
    pedals.JoystickPedalsTick(0);
    pedals.PedalsShowRead(device, 0, QByteArray::fromHex("000004"));
    pedals.OlympusTimerTimer();
    pedals.OlympusTimerTimer();
    QCOMPARE(log.size(), 4);
    QVERIFY(log.at(3).startsWith("Watchkeep - ERROR writing pedal marker centrepedal.msg: "));
    QVERIFY(QDir().mkpath(folder));
    pedals.OlympusTimerTimer();
    QCOMPARE(markers(folder), QStringLiteral("C"));
}

void TestFootPedals::writePedalMarkerReportsFailure() {
    QTemporaryDir dir;
    // The static writer throws to its caller, whereas the ticks turn the same failure into a log
    // line.
    QVERIFY_THROWS_EXCEPTION(wk::text::TextFileError,
                             FootPedals::WritePedalMarker(dir.filePath("missing/leftpedal.msg")));
}

void TestFootPedals::removeMarkers() {
    QTemporaryDir dir;
    FootPedals pedals(dir.path(), {});
    pedals.JoystickPedalsTick(7);
    QCOMPARE(markers(dir.path()), QStringLiteral("LCR"));
    // No release comes first: the markers go although the last tick had all three buttons held.
    pedals.RemoveMarkers();
    QCOMPARE(markers(dir.path()), QString());
}

QTEST_GUILESS_MAIN(TestFootPedals)
#include "test_footpedals.moc"
