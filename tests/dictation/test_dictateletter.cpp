// The dictation window as a whole: the request, the tables, the letter types, the OK
// sequence with the converter and the result file, closing, and refused requests.

#include "core/log.h"
#include "core/waits.h"
#include "platform/text/ansitext.h"
#include "tests/dictation/dictationfixture.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>

using wk::test::DictationWindow;
using wk::test::DropFolder;
using wk::test::PromptScript;
using wk::ui::Answer;

namespace {

// Drives the complete dictation window against a temporary drop folder, with fake recorders,
// scripted answers to its questions and small shell scripts in place of the converter. A typical
// test writes the tables and template with writeSite, writes the request, and only then shows the
// window, because showing it reads and deletes the request and prepares the recordings. It then
// dictates, presses buttons or keys, and checks the window, the recorders' calls, the log and the
// files left in the folder. The fakes are members of DictationWindow, while the window itself is
// reached through its arrow operator.
QStringList comboItems(const QComboBox* box) {
    QStringList items;
    for (int i = 0; i < box->count(); ++i) {
        items.append(box->itemText(i));
    }
    return items;
}

// Records 'ms' of body and picks a leaf letter type, so OK can be pressed.
void dictate(DictationWindow& w, qint64 ms) {
    w->bodyPanel()->RecordOrStop();  // the body panel becomes active as its Record acts
    // The fake recorder has its own clock: this adds the given milliseconds of sound at once,
    // without waiting. The second RecordOrStop then ends the recording.
    w.body->advance(ms);
    w->bodyPanel()->RecordOrStop();
    w.chooseLetterType(QStringLiteral("To GP"));
}

}  // namespace

class TestDictateLetter : public QObject {
    Q_OBJECT

private slots:
    // The log is one object for the whole program, so enabling it once before the first test is
    // enough. Many tests read its lines back through logMessages().
    void initTestCase() { wk::ActivityLog::instance().setEnabled(true); }

    void letterTypeTree_data();
    void letterTypeTree();

    void showingPreparesTheLetter();
    void methodList_data();
    void methodList();
    void secondBureauRequestOffersBureauOnce();
    void emptyAuthorListsActiveSpecialists();
    void okEnabling_data();
    void okEnabling();
    void okWritesRecordingsConversionAndResult();
    void converterFailures_data();
    void converterFailures();
    void enterMovesToTheNextControl();
    void recordingsThatCannotBeSavedAreKept();
    void sessionEndSavesAnOpenDictation_data();
    void sessionEndSavesAnOpenDictation();
    void sessionEndWithoutADictationDoesNothing();
    void unsavedRecordingsAreNotClosedWithoutAsking();
    void closingIsRefusedWhileDictating();
    void noSoundLeavesCancelAsTheWayOut();
    void tabIntoRecordModeLandsOnTheChosenMode();
    void cancelDuringConversionFinishesTheLetter();
    void quitDuringConversionEndsTheLetterQuietly();
    void refusedRequests_data();
    void refusedRequests();
    void unreadableRequestKeepsNothingOfThePrevious();
    void unusualTables_data();
    void unusualTables();
    void tableWithoutCodePageIsLoggedOnce();
    void preparationFailures_data();
    void preparationFailures();
};

void TestDictateLetter::letterTypeTree_data() {
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("shape");
    // Each leading space puts an item one level deeper. The expected shape writes children in
    // brackets after their parent, so " a1" and " a2" below "A" read A(a1,a2).
    QTest::newRow("1 2 2 1 2") << QStringList{"A", " a1", " a2", "B", " b1"} << true
                               << "A(a1,a2),B(b1)";
    // Going back up may skip levels: D follows an item on the third level and still lands at the
    // top. Going down may not, as the two refused rows show.
    QTest::newRow("back up two levels")
        << QStringList{"A", " B", "  C", "D"} << true << "A(B(C)),D";
    QTest::newRow("1 then 3") << QStringList{"A", "  C"} << false << "";
    QTest::newRow("starts at 2") << QStringList{" A"} << false << "";
    QTest::newRow("one empty line") << QStringList{""} << true << "";
}

void TestDictateLetter::letterTypeTree() {
    QFETCH(QStringList, lines);
    QFETCH(bool, accepted);
    QFETCH(QString, shape);
    QTreeWidget tree;
    if (!accepted) {
        // Returns early because the refused rows have no tree to describe.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, wk::dictation::fillOutline(&tree, lines));
        return;
    }
    wk::dictation::fillOutline(&tree, lines);
    // A std::function and not a plain auto lambda, because the lambda has to call itself by name
    // for the children.
    std::function<QString(QTreeWidgetItem*)> describe = [&](QTreeWidgetItem* item) {
        QString s = item->text(0);
        if (item->childCount() > 0) {
            QStringList kids;
            for (int i = 0; i < item->childCount(); ++i) {
                kids.append(describe(item->child(i)));
            }
            s += "(" + kids.join(",") + ")";
        }
        return s;
    };
    QStringList top;
    for (int i = 0; i < tree.topLevelItemCount(); ++i) {
        top.append(describe(tree.topLevelItem(i)));
    }
    QCOMPARE(top.join(","), shape);
}

// A practice table from an older program names no code page: it is read as Windows-1252,
// and the log says so once for each time the table is opened.
void TestDictateLetter::tableWithoutCodePageIsLoggedOnce() {
    DropFolder drop;
    wk::test::writeSite(drop);
    {
        QFile table(drop.path("specialist.DB"));
        // ReadWrite keeps the table's contents, where WriteOnly would empty the file. The
        // enclosing block closes it before the window opens the table.
        QVERIFY(table.open(QIODevice::ReadWrite));
        QVERIFY(table.seek(0x6A));  // the header's code page
        QCOMPARE(table.write(QByteArray(2, '\0')), 2);
    }
    drop.writeRequest("dictateme.msg", {"Smith", "Dr Adams", "n.wav", "b.wav", "b.wma"});
    DictationWindow w;
    w->show();
    QVERIFY(w->prepared());
    QCOMPARE(w->SpecialistEdit->currentText(), QStringLiteral("Dr Adams"));
    // Compares the entire list of warnings with one line, so a second warning, from this table or
    // another, would fail the test as well.
    QCOMPARE(drop.logMessages().filter("WARNING"),
             QStringList{"DICTATION - WARNING - Table specialist.DB gives no code page: its text "
                         "is read as Windows-1252 (code page 1252)"});
}

void TestDictateLetter::showingPreparesTheLetter() {
    DropFolder drop;
    wk::test::writeSite(drop);
    drop.writeRequest("dictateme.msg", {QStringLiteral("Müller, Jürgen"), "Dr Adams", "notes1.wav",
                                        "body1.wav", "body1.wma"});
    DictationWindow w;
    w->show();
    QVERIFY(w->prepared());
    QCOMPARE(w->SurnameEdit->text(), QStringLiteral("Müller, Jürgen"));
    // The start of the name is what tells one patient from another; all of it in the tip.
    QCOMPARE(w->SurnameEdit->cursorPosition(), 0);
    QVERIFY(w->SurnameEdit->toolTip().startsWith(QStringLiteral("Müller, Jürgen\n")));
    QVERIFY(w->SurnameEdit->toolTip().endsWith(QStringLiteral("press F2 to select patient")));
    QCOMPARE(w->SpecialistEdit->currentText(), QStringLiteral("Dr Adams"));
    QVERIFY(!drop.exists("dictateme.msg"));
    // Both recordings start as exact copies of the template, before anything is recorded into
    // them.
    QCOMPARE(drop.readBytes("notes1.wav"), wk::test::emptyWav());
    QCOMPARE(drop.readBytes("body1.wav"), wk::test::emptyWav());
    QVERIFY(w.notes->isOpen() && w.body->isOpen());
    QVERIFY(w.notes->fileName().endsWith("/notes1.wav"));
    QVERIFY(w.body->fileName().endsWith("/body1.wav"));
    // Neither button is offered yet. OK waits for enough sound and a letter type, and Cancel stays
    // off until a recording has been made or has failed.
    QVERIFY(!w->TavroBitBtn1->isEnabled());
    QVERIFY(!w->BitBtn4->isEnabled());
    QVERIFY(w->bodyPanel()->timer()->isActive() && w->notesPanel()->timer()->isActive());
    QVERIFY(!w->bodyPanel()->player()->autoEnable());
    QCOMPARE(w->Outline1->topLevelItemCount(), 2);
    QCOMPARE(w->Outline1->topLevelItem(0)->childCount(), 2);
    QCOMPARE(w->notesPanel()->lengthLabel()->text(), QStringLiteral("0.0 sec"));
    // The order matters: the request is deleted as soon as it has been read, before the letter
    // types are loaded. A failure in the later steps therefore does not leave it to be picked up
    // again.
    QVERIFY(wk::test::containsInOrder(
        drop.logMessages(),
        {"DICTATION - Dictation screen displayed", "DICTATION - opened dictateme.msg",
         "DICTATION - read dictateme.msg", "DICTATION - closed dictateme.msg",
         "DICTATION - deleted dictateme.msg", "DICTATION - list of types of letter loaded -ok",
         "DICTATION - NewLetter procedure called", "DICTATION - NewLetter procedure ended"}));
}

void TestDictateLetter::methodList_data() {
    QTest::addColumn<QStringList>("extra");  // lines 6 and 7
    QTest::addColumn<QString>("author");
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<QString>("selected");
    QTest::addColumn<QString>("caption");
    const QString plain = "Instructions To Transcriptionist";
    const QString bureau = "Notes To Secretary (not sent to bureau)";
    QTest::newRow("five lines") << QStringList{} << "Dr Adams" << QStringList{"Secretary"}
                                << "Secretary" << plain;
    QTest::newRow("bureau and other method")
        << QStringList{"City Typing", "Bureau"} << "Dr Adams"
        << QStringList{"Secretary", "Transcription Bureau"} << "Transcription Bureau" << bureau;
    QTest::newRow("bureau, XoVox author")
        << QStringList{"City Typing", "Bureau"} << "Dr Zed"
        << QStringList{"Secretary", "Transcription Bureau", "XoVox"} << "XoVox" << bureau;
    QTest::newRow("bureau, no line 7")
        << QStringList{"City Typing"} << "Dr Adams"
        << QStringList{"Secretary", "Transcription Bureau"} << "Secretary" << plain;
    QTest::newRow("line 6 empty") << QStringList{"", "Bureau"} << "Dr Adams"
                                  << QStringList{"Secretary"} << "Secretary" << plain;
    QTest::newRow("line 6 NONE") << QStringList{"NONE", "Bureau"} << "Dr Adams"
                                 << QStringList{"Secretary"} << "Secretary" << plain;
    QTest::newRow("8-bit author, XoVox") << QStringList{} << QStringLiteral("Dr Zoë Ñúñez")
                                         << QStringList{"Secretary", "XoVox"} << "XoVox" << plain;
    QTest::newRow("author not in table")
        << QStringList{} << "Dr Nobody" << QStringList{"Secretary"} << "Secretary" << plain;
}

void TestDictateLetter::methodList() {
    QFETCH(QStringList, extra);
    QFETCH(QString, author);
    QFETCH(QStringList, items);
    QFETCH(QString, selected);
    QFETCH(QString, caption);
    DropFolder drop;
    wk::test::writeSite(drop);
    QStringList lines = wk::test::usualRequest();
    lines[1] = author;
    drop.writeRequest("dictateme.msg", lines + extra);
    DictationWindow w;
    w->show();
    QVERIFY(w->prepared());
    QCOMPARE(comboItems(w->ComboBox1), items);
    QCOMPARE(w->ComboBox1->currentText(), selected);
    QCOMPARE(w->notesPanel()->caption()->text(), caption);
    QCOMPARE(w->SpecialistEdit->currentText(), author);
}

void TestDictateLetter::secondBureauRequestOffersBureauOnce() {
    DropFolder drop;
    wk::test::writeSite(drop);
    DictationWindow w(Answer::Yes);
    // The same window object serves both requests, so a list that was only added to would show its
    // entries twice in the second round.
    for (int round = 0; round < 2; ++round) {
        drop.writeRequest("dictateme.msg", wk::test::usualRequest() + QStringList{"B", "X"});
        w->show();
        QCOMPARE(comboItems(w->ComboBox1), (QStringList{"Secretary", "Transcription Bureau"}));
        // 2000 ms is above the 500 ms limit, so OK is enabled and finishes the letter. The window
        // has to be hidden before the next round can show it again.
        dictate(w, 2000);
        w->BitBtn4->click();
        QVERIFY(!w->isVisible());
    }
}

void TestDictateLetter::emptyAuthorListsActiveSpecialists() {
    DropFolder drop;
    wk::test::writeSite(drop);
    QStringList lines = wk::test::usualRequest();
    // An empty author line makes the window list the specialists from the table instead of taking
    // the name from the request.
    lines[1] = "";
    drop.writeRequest("dictateme.msg", lines);
    DictationWindow w;
    w->show();
    QCOMPARE(comboItems(w->SpecialistEdit),
             (QStringList{"Dr Adams", QStringLiteral("Dr Zoë Ñúñez"), "Dr Zed"}));
    // The list is filled but nobody is chosen, so the user has to pick the author.
    QCOMPARE(w->SpecialistEdit->currentText(), QString());
    // The walk ends on the last record, whose VavadevEnabled decides XoVox.
    QCOMPARE(w->ComboBox1->currentText(), QStringLiteral("XoVox"));
}

void TestDictateLetter::okEnabling_data() {
    QTest::addColumn<qint64>("bodyMs");
    QTest::addColumn<QString>("letterType");
    QTest::addColumn<bool>("enabled");
    // The limit itself is not enough: 500 ms keeps OK disabled and 501 ms enables it.
    QTest::newRow("500 ms, leaf") << qint64(500) << "To GP" << false;
    QTest::newRow("501 ms, leaf") << qint64(501) << "To GP" << true;
    // The length would do, but "Referral" only groups other types. "Report" also stands at the top
    // level, has nothing below it and can therefore be sent.
    QTest::newRow("long, has sub-items") << qint64(60000) << "Referral" << false;
    QTest::newRow("long, top-level leaf") << qint64(60000) << "Report" << true;
}

void TestDictateLetter::okEnabling() {
    QFETCH(qint64, bodyMs);
    QFETCH(QString, letterType);
    QFETCH(bool, enabled);
    DropFolder drop;
    wk::test::writeSite(drop);
    drop.writeRequest("dictateme.msg", wk::test::usualRequest());
    DictationWindow w;
    w->show();
    // The sound is set first and the letter type last, so the state checked below comes after both
    // conditions have been given.
    w.body->setSound(bodyMs);
    w.chooseLetterType(letterType);
    QCOMPARE(w->BitBtn4->isEnabled(), enabled);
}

void TestDictateLetter::okWritesRecordingsConversionAndResult() {
    DropFolder drop;
    wk::test::writeSite(drop);
    // Stands in for the converter: it notes its arguments one per line and writes 6000 zero bytes
    // to its second argument, the WMA file, which the window accepts as a finished conversion.
    drop.writeProgram(
        "WAV2WMA.exe",
        "printf '%s\\n' \"$@\" > \"$DROP/args.txt\"\nhead -c 6000 /dev/zero > \"$2\"");
    drop.writeRequest("dictateme.msg", {"Smith", QStringLiteral("Dr Zoë"), "n.wav", "b.wav",
                                        "b.wma", "NONE", "Secretary"});
    DictationWindow w;
    // A reference, not a copy, so it shows the commands started later by OK.
    const QStringList& commandLines = w.services.programs().commandLines();
    w->show();
    // Both the dash and the accented letter lie outside ASCII, which makes the check of the result
    // file below a check of its encoding too.
    w->Edit1->setText(QStringLiteral("urgent – café"));
    dictate(w, 12345);
    QVERIFY(w->BitBtn4->isEnabled());
    w->BitBtn4->click();

    QVERIFY(!w->isVisible());
    QCOMPARE(w.body->saves, 1);
    QCOMPARE(w.notes->saves, 1);
    QVERIFY(!w.body->isOpen() && !w.notes->isOpen());
    // The command is recorded with Windows paths under c:\\corbeck, while the script that really
    // runs receives the matching paths in the temporary folder, as the next check shows.
    QCOMPARE(commandLines,
             QStringList{"c:\\corbeck\\WAV2WMA.exe \"c:\\corbeck\\b.wav\" \"c:\\corbeck\\b.wma\""});
    QCOMPARE(QString::fromUtf8(drop.readBytes("args.txt")).split('\n', Qt::SkipEmptyParts),
             (QStringList{drop.path("b.wav"), drop.path("b.wma")}));
    // Fixes the whole file byte by byte: author, note, letter type, length in milliseconds, the
    // word COMPLETED and the chosen method, each ended by CR LF and written in the 8-bit code
    // page.
    QCOMPARE(drop.readBytes("dictateme.ok"),
             wk::text::toAnsi(QStringLiteral("Dr Zoë\r\nurgent – café\r\nTo GP\r\n12345\r\n"
                                             "COMPLETED\r\nSecretary\r\n")));
    // The players must be saved and closed before the converter starts, since it reads the file
    // they write. The result file comes after the conversion.
    QVERIFY(wk::test::containsInOrder(
        drop.logMessages(),
        {"DICTATION - OK button pressed", "DICTATION - Media Player controls saved and closed",
         "DICTATION - WAV2WMA.EXE run", "DICTATION - WAV2WMA.EXE completed OK",
         "DICTATION - dictateme.ok opened", "DICTATION - dictateme.ok written",
         "DICTATION - dictateme.ok closed", "DICTATION - DictateLetter screen closed"}));
}

void TestDictateLetter::converterFailures_data() {
    QTest::addColumn<QString>("script");  // empty: no converter at all
    QTest::addColumn<int>("runs");
    QTest::addColumn<bool>("retried");
    QTest::addColumn<bool>("failedAgain");
    QTest::addColumn<bool>("wmaLeft");
    const QString count = "echo run >> \"$DROP/runs.txt\"\n";
    // The window's part: the retry closes the players, the window closes with the result
    // written. Each way the converter can fail is the job's (tst_dictateletterjob).
    QTest::newRow("writes nothing") << count << 2 << true << true << false;
    // Each run first adds a line to runs.txt. In the first run the count is 1, the test fails and
    // nothing is written; in the second it is 2 and 9000 bytes are written.
    QTest::newRow("second try works")
        << count + "[ $(wc -l < \"$DROP/runs.txt\") -ge 2 ] && head -c 9000 /dev/zero > \"$2\"" << 2
        << true << false << true;
}

void TestDictateLetter::converterFailures() {
    QFETCH(QString, script);
    QFETCH(int, runs);
    QFETCH(bool, retried);
    QFETCH(bool, failedAgain);
    QFETCH(bool, wmaLeft);
    DropFolder drop;
    wk::test::writeSite(drop);
    // Removes the converter that may already be in the folder, so that a row with an empty script
    // would really run without one.
    QFile::remove(drop.path("WAV2WMA.exe"));
    if (!script.isEmpty()) {
        drop.writeProgram("WAV2WMA.exe", script);
    }
    drop.writeRequest("dictateme.msg", wk::test::usualRequest());
    DictationWindow w;
    w->show();
    dictate(w, 3000);
    w->BitBtn4->click();
    QVERIFY(!w->isVisible());
    // The number of lines the script left behind is the number of times it really ran: the first
    // try and one retry, but never a third.
    QCOMPARE(QString::fromUtf8(drop.readBytes("runs.txt")).count("run"), runs);
    const QStringList log = drop.logMessages();
    QCOMPARE(
        log.contains("DICTATION - WAV2WMA.EXE FAILED - no WMA file created !! - retrying....."),
        retried);
    QCOMPARE(log.contains("DICTATION - WAV2WMA.EXE FAILED AGAIN !!- no WMA file created."),
             failedAgain);
    QCOMPARE(drop.exists("body1.wma"), wmaLeft);
    // The result is written in every case.
    const QStringList result = wk::text::readLines(drop.path("dictateme.ok"));
    // Six lines, with the length and COMPLETED in their places, even in the row where both tries
    // failed and no WMA file exists.
    QCOMPARE(result.size(), 6);
    QCOMPARE(result[3], QStringLiteral("3000"));
    QCOMPARE(result[4], QStringLiteral("COMPLETED"));
}

void TestDictateLetter::enterMovesToTheNextControl() {
    DropFolder drop;
    wk::test::writeSite(drop);
    drop.writeRequest("dictateme.msg", wk::test::usualRequest());
    DictationWindow w;
    w->show();
    // focusWidget() reports the focus inside the active window, so the form is made active before
    // any key is sent.
    QApplication::setActiveWindow(w.form.get());
    w->Edit1->setFocus();
    wk::test::pressKey(w.form.get(), Qt::Key_Return);
    QCOMPARE(QApplication::focusWidget(), w->Outline1);
    // In the letter types Enter stays where it is.
    wk::test::pressKey(w.form.get(), Qt::Key_Return);
    QCOMPARE(QApplication::focusWidget(), w->Outline1);
    QVERIFY(w->isVisible());
}

void TestDictateLetter::recordingsThatCannotBeSavedAreKept() {
    DropFolder drop;
    wk::test::writeSite(drop);
    drop.writeRequest("dictateme.msg", wk::test::usualRequest());
    // The answer given here is used for every question that has no queued answer of its own.
    DictationWindow w(Answer::Yes);
    PromptScript& prompts = w.prompts();
    w->show();
    dictate(w, 4000);
    // The count is not reset before the second press of OK, and that press saves. The first press
    // therefore has to use up both failures, which means it tries the save more than once before
    // giving up.
    w.body->failSaves = 2;
    w->BitBtn4->click();
    // Nothing sent, nothing discarded: the players stay open with their sound.
    QVERIFY(w->isVisible());
    QVERIFY(w.body->isOpen() && w.notes->isOpen());
    QCOMPARE(w.body->lengthMs(), qint64(4000));
    QVERIFY(!drop.exists("dictateme.ok"));
    // One message for the whole failed attempt, not one per try.
    QCOMPARE(prompts.prompts().size(), 1);
    QVERIFY(w->BitBtn4->isEnabled());
    QVERIFY(wk::test::containsInOrder(drop.logMessages(),
                                      {"DICTATION - exception saving mediaplayer2",
                                       "DICTATION - ERROR - recordings not saved, nothing sent"}));
    // The next try succeeds.
    w->BitBtn4->click();
    QVERIFY(!w->isVisible());
    QVERIFY(drop.exists("dictateme.ok"));
}

void TestDictateLetter::sessionEndSavesAnOpenDictation_data() {
    QTest::addColumn<int>("bodySaveFailures");
    QTest::addColumn<QStringList>("bodyCalls");
    QTest::addColumn<QString>("bodyLine");
    // The calls are compared as a complete list. Recording is stopped before the save, and the
    // player is closed after it.
    QTest::newRow("saved") << 0 << QStringList{"stop", "save", "close"}
                           << "DICTATION - session ended - body1.wav saved";
    // One failure is enough here, because the session's end tries the save once. The body is then
    // closed in a way that keeps its store, before the ordinary close.
    QTest::newRow("cannot be saved: kept")
        << 1 << QStringList{"stop", "save", "close keeping store", "close"}
        << "DICTATION - ERROR - session ended - body1.wav could not be saved, kept for the "
           "next start: disk full";
}

// The session ends mid-dictation (the body still recording): each recording is saved to
// its file, or kept in its store when it cannot be; the window closes and no result is
// written.
void TestDictateLetter::sessionEndSavesAnOpenDictation() {
    QFETCH(int, bodySaveFailures);
    QFETCH(QStringList, bodyCalls);
    QFETCH(QString, bodyLine);
    DropFolder drop;
    wk::test::writeSite(drop);
    drop.writeRequest("dictateme.msg", wk::test::usualRequest());
    DictationWindow w;
    PromptScript& prompts = w.prompts();
    w->show();
    w->bodyPanel()->RecordOrStop();
    w.body->advance(3000);
    QCOMPARE(w.body->mode(), wk::audio::RecorderMode::Recording);
    w.body->failSaves = bodySaveFailures;
    // Drops the calls made while showing and recording, so the lists below hold only what the
    // session's end did.
    w.body->calls.clear();
    w.notes->calls.clear();

    w->SessionEnded();
    QCOMPARE(w.body->calls, bodyCalls);
    // The notes are saved in both rows, so a body that cannot be saved does not stop the other
    // recording from being handled.
    QCOMPARE(w.notes->calls, (QStringList{"stop", "save", "close"}));
    QVERIFY(!w->isVisible());
    QVERIFY(!drop.exists("dictateme.ok"));
    // Nobody may be there to answer while the session ends, so the failure goes to the log and no
    // question is asked.
    QVERIFY(prompts.prompts().isEmpty());
    QVERIFY(wk::test::containsInOrder(drop.logMessages(),
                                      {bodyLine, "DICTATION - session ended - notes1.wav saved",
                                       "DICTATION - DictateLetter screen closed"}));
}

void TestDictateLetter::sessionEndWithoutADictationDoesNothing() {
    DropFolder drop;
    DictationWindow w;
    // The window was never shown and no request exists. The recorders must not be touched and not
    // even a log line may appear.
    w->SessionEnded();
    QVERIFY(w.body->calls.isEmpty() && w.notes->calls.isEmpty());
    QVERIFY(drop.logMessages().isEmpty());
}

// After a failed save the players hold the only copy of the dictation: Escape and the
// title bar ask first, as Cancel does, and the next request starts with OK disabled.
void TestDictateLetter::unsavedRecordingsAreNotClosedWithoutAsking() {
    DropFolder drop;
    wk::test::writeSite(drop);
    drop.writeRequest("dictateme.msg", wk::test::usualRequest());
    DictationWindow w(Answer::Yes);
    PromptScript& prompts = w.prompts();
    w->show();
    dictate(w, 4000);
    // Makes the press of OK below fail, as in recordingsThatCannotBeSavedAreKept, which leaves the
    // window open with sound that is in no file.
    w.body->failSaves = 2;
    w->BitBtn4->click();
    QVERIFY(w->TavroBitBtn1->isEnabled() && w->BitBtn4->isEnabled());
    const qsizetype asked = prompts.prompts().size();
    // A queued answer is used before the window's general Yes, so Escape gets No and the later
    // close gets Yes.
    prompts.queue(Answer::No);
    wk::test::pressKey(w.form.get(), Qt::Key_Escape);
    QCOMPARE(prompts.prompts().size(), asked + 1);
    QCOMPARE(prompts.prompts().last().text, QString("Are you sure you want to close dictation ?"));
    QVERIFY(w->isVisible());
    QVERIFY(w.body->isOpen());
    QCOMPARE(w.body->lengthMs(), qint64(4000));
    // Counted from the number of prompts after the failed save, this is the second question, and
    // the Yes closes the window without writing a result.
    w->close();  // the title bar, answered Yes
    QCOMPARE(prompts.prompts().size(), asked + 2);
    QVERIFY(!w->isVisible());
    QVERIFY(!drop.exists("dictateme.ok"));

    drop.writeRequest("dictateme.msg", wk::test::usualRequest());
    w->show();
    QVERIFY(w->prepared());
    // The 4000 ms and the letter type of the abandoned dictation must not count for the new
    // request.
    QVERIFY(!w->BitBtn4->isEnabled());
}

void TestDictateLetter::closingIsRefusedWhileDictating() {
    DropFolder drop;
    wk::test::writeSite(drop);
    drop.writeRequest("dictateme.msg", wk::test::usualRequest());
    DictationWindow w;
    w->show();
    // Nothing has been recorded yet and Cancel is disabled. The title bar and Escape follow that
    // state, so neither closes the window nor the recorders.
    w->close();
    QVERIFY(w->isVisible());
    wk::test::pressKey(w.form.get(), Qt::Key_Escape);
    QVERIFY(w->isVisible());
    QVERIFY(!w->TavroBitBtn1->isEnabled());
    QVERIFY(w.body->isOpen());
}

// No sound input at all: Record fails, nothing can ever be sent, and the user still gets
// out through Cancel (asked first, no result written), never stuck in the window.
void TestDictateLetter::noSoundLeavesCancelAsTheWayOut() {
    DropFolder drop;
    wk::test::writeSite(drop);
    drop.writeRequest("dictateme.msg", wk::test::usualRequest());
    DictationWindow w(Answer::Yes);
    PromptScript& prompts = w.prompts();
    w->show();
    QVERIFY(w->prepared());
    QVERIFY(!w->TavroBitBtn1->isEnabled());
    // Set after the window has been prepared, so opening the recorders succeeds and only the
    // attempt to record fails.
    w.body->failRecord = true;
    w->bodyPanel()->RecordOrStop();
    QCOMPARE(prompts.prompts().size(), 1);
    QVERIFY(prompts.prompts().first().text.startsWith(
        QStringLiteral("The recorder reported a problem: no microphone")));
    // The message has to name the way out, since OK can never become enabled without sound.
    QVERIFY(prompts.prompts().first().text.contains(QStringLiteral("Cancel")));
    QVERIFY(!w->BitBtn4->isEnabled());
    // The failed recording enables Cancel, which was still disabled a moment before. Without that
    // the window could not be left, as closingIsRefusedWhileDictating shows.
    QVERIFY(w->TavroBitBtn1->isEnabled());

    // The close box asks as Cancel does; No keeps the window.
    prompts.queue(Answer::No);
    w->close();
    QVERIFY(w->isVisible());
    QCOMPARE(prompts.prompts().last().text, QString("Are you sure you want to close dictation ?"));

    // No answer is queued any more, so the general Yes applies and the same question now closes
    // the window.
    w->TavroBitBtn1->click();
    QVERIFY(!w->isVisible());
    QCOMPARE(prompts.prompts().last().text, QString("Are you sure you want to close dictation ?"));
    QVERIFY(!drop.exists("dictateme.ok"));
    QVERIFY(drop.logMessages().contains("DICTATION - DictateLetter screen closed"));

    // The next request starts with Cancel disabled again.
    drop.writeRequest("dictateme.msg", wk::test::usualRequest());
    w->show();
    QVERIFY(!w->TavroBitBtn1->isEnabled());
}

// Space on the focused choice must not change the record mode by accident: Tab into the
// choice lands on the chosen mode, and Tab or Shift+Tab out of it passes the other one.
void TestDictateLetter::tabIntoRecordModeLandsOnTheChosenMode() {
    DropFolder drop;
    wk::test::writeSite(drop);
    drop.writeRequest("dictateme.msg", wk::test::usualRequest());
    DictationWindow w;
    w->show();
    QApplication::setActiveWindow(w.form.get());
    // The Tab key moves the focus only in an active window, and activation may arrive later than
    // the call that asks for it.
    QVERIFY(QTest::qWaitForWindowActive(w.form.get()));
    const QList<QRadioButton*> modes = w->bodyPanel()->findChildren<QRadioButton*>();
    QCOMPARE(modes.size(), 2);
    // Told apart by their text, so the test does not depend on the order in which the children are
    // found.
    QRadioButton* overwrite = modes[0]->text() == QStringLiteral("Overwrite") ? modes[0] : modes[1];
    QRadioButton* insert = overwrite == modes[0] ? modes[1] : modes[0];
    QVERIFY(insert->isChecked());
    // The control Tab leaves just before the choice.
    QWidget* before = overwrite->previousInFocusChain();
    // Walks backwards past widgets that Tab would not stop at: those without a tab policy,
    // disabled or hidden. The focus chain is a ring, so coming back to the start means there is no
    // such control, which the check after the loop reports.
    while (before != overwrite && !((before->focusPolicy() & Qt::TabFocus) && before->isEnabled() &&
                                    before->isVisible())) {
        before = before->previousInFocusChain();
    }
    QVERIFY(before != overwrite);
    // A function, because the QTRY macros evaluate their expression again and again until it holds
    // or time runs out.
    const auto focus = [] { return QApplication::focusWidget(); };

    // Sets the starting point with a neutral reason, so that only the key press below counts as
    // tabbing.
    before->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(before, Qt::Key_Tab);
    QTRY_COMPARE(focus(), insert);
    QTest::keyClick(insert, Qt::Key_Space);  // Space keeps the mode
    QVERIFY(insert->isChecked());
    // Going backwards from the chosen mode has to reach the control before the choice directly,
    // without a stop at the other mode.
    QTest::keyClick(insert, Qt::Key_Backtab, Qt::ShiftModifier);
    QTRY_COMPARE(focus(), before);
    QVERIFY(insert->isChecked());

    w->bodyPanel()->setRecordMode(wk::audio::RecordMode::Overwrite);
    // Now the first button of the pair is the chosen one, so Tab forward has to skip the one after
    // it. The exact target is left open; it must only lie outside the choice.
    overwrite->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(overwrite, Qt::Key_Tab);
    QTRY_VERIFY(focus() != overwrite && focus() != insert);
    QVERIFY(overwrite->isChecked());
}

void TestDictateLetter::cancelDuringConversionFinishesTheLetter() {
    DropFolder drop;
    wk::test::writeSite(drop);
    // The pause keeps the conversion running well past the 300 ms after which the timer below
    // acts.
    drop.writeProgram("WAV2WMA.exe", "sleep 1\nhead -c 6000 /dev/zero > \"$2\"");
    drop.writeRequest("dictateme.msg", wk::test::usualRequest());
    DictationWindow w(Answer::Yes);
    PromptScript& prompts = w.prompts();
    w->show();
    dictate(w, 3000);
    // Filled in by the timer and checked after the click, because a failing check inside the
    // lambda would leave only the lambda and not the test.
    bool sawConversion = false;
    bool sawBusy = false;
    // The click on OK further down returns only when the conversion is over, but events are still
    // handled meanwhile. That is how this timer can act in the middle of it.
    QTimer::singleShot(300, w.form.get(), [&] {
        sawConversion = w->converting();
        // The window shows that it works: the busy cursor and a line saying what it does.
        sawBusy = QApplication::overrideCursor() &&
                  QApplication::overrideCursor()->shape() == Qt::BusyCursor &&
                  w->ConvertingLabel->isVisible() &&
                  w->ConvertingLabel->text() == QStringLiteral("Compressing the dictation...");
        // Keys and buttons while the converter runs: players are closed, nothing acts.
        for (int key : {Qt::Key_R, Qt::Key_P, Qt::Key_E, Qt::Key_W}) {
            wk::test::pressKey(w.form.get(), Qt::Key(key), Qt::ControlModifier | Qt::ShiftModifier);
        }
        w->bodyPanel()->player()->click(wk::dictation::PlayerButton::Record);
        w->BitBtn4->click();
        w->close();  // the close box: waits for the sequence
        // Cancel comes after the close box while the conversion still runs. Together they ask the
        // question a single time.
        w->TavroBitBtn1->click();
    });
    // Taken after the dictation, so mid() leaves out its calls and shows what happened from OK
    // onwards. No Record call may appear there, although Ctrl+Shift+R and the Record button were
    // pressed.
    const int bodyCalls = w.body->calls.size();
    w->BitBtn4->click();
    QVERIFY(sawConversion);
    QVERIFY(sawBusy);
    QVERIFY(!QApplication::overrideCursor());
    QVERIFY(!w->isVisible());
    // Only the OK sequence and the closing touched the player.
    QCOMPARE(w.body->calls.mid(bodyCalls), (QStringList{"stop", "save", "close", "close"}));
    QCOMPARE(prompts.prompts().size(), 1);
    QCOMPARE(prompts.prompts().first().text,
             QStringLiteral("Are you sure you want to close dictation ?"));
    // Cancel was answered with Yes and the letter is finished all the same, with its result and
    // its WMA file.
    QCOMPARE(wk::text::readLines(drop.path("dictateme.ok")).value(4), QStringLiteral("COMPLETED"));
    QVERIFY(drop.exists("body1.wma"));
    // The second press of OK, made during the conversion, must not start the sequence again.
    QCOMPARE(drop.logMessages().count("DICTATION - OK button pressed"), 1);
}

// The application is asked to end while the converter runs: the letter stops where it is,
// without a result, an error line or a message, and the window is no longer busy.
void TestDictateLetter::quitDuringConversionEndsTheLetterQuietly() {
    DropFolder drop;
    wk::test::writeSite(drop);
    // exec replaces the shell by the sleep, so there is one process and ending it leaves no child
    // running on.
    drop.writeProgram("WAV2WMA.exe", "exec sleep 30");
    drop.writeRequest("dictateme.msg", wk::test::usualRequest());
    DictationWindow w(Answer::Yes);
    w->show();
    dictate(w, 3000);
    // Asks the application to quit at the moment the converter is started, so the request always
    // falls into the conversion and no timer is needed.
    w.services.programs().onStart = [&w](const QString&) { w.services.lifetime().requestQuit(); };
    QElapsedTimer clock;
    clock.start();
    w->BitBtn4->click();
    // The converter would need 30 s, so staying below 20 s shows that the window did not wait for
    // it.
    QVERIFY(clock.elapsed() < 20000);
    QVERIFY(!w->converting());
    // One command only: the missing WMA file must not be taken for a failed conversion and tried
    // again.
    QCOMPARE(w.services.programs().commandLines().size(), 1);
    QVERIFY(w.services.prompts().prompts().isEmpty());
    QVERIFY(!drop.exists("dictateme.ok"));
    const QStringList log = drop.logMessages();
    QVERIFY2(log.filter("ERROR").isEmpty(), qPrintable(log.join('\n')));
    QVERIFY(log.contains("DICTATION - WAV2WMA.EXE run"));
    QVERIFY(
        !log.contains("DICTATION - WAV2WMA.EXE FAILED - no WMA file created !! - retrying....."));
}

void TestDictateLetter::refusedRequests_data() {
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("no lines") << QStringList{};
    QTest::newRow("two lines") << QStringList{"Smith", "Dr Adams"};
    // The request names its files the Windows way, so a backslash counts as a folder separator and
    // this name would lead out of the drop folder.
    QTest::newRow("notes climbs out")
        << QStringList{"Smith", "Dr Adams", "..\\outside.wav", "b.wav", "b.wma"};
    QTest::newRow("body absolute")
        << QStringList{"Smith", "Dr Adams", "n.wav", "/tmp/wk-body.wav", "b.wma"};
    QTest::newRow("wma in a folder")
        << QStringList{"Smith", "Dr Adams", "n.wav", "b.wav", "sub\\b.wma"};
    // The names differ only in case. On Windows they are one file, so the notes and the body would
    // overwrite each other.
    QTest::newRow("same file twice")
        << QStringList{"Smith", "Dr Adams", "same.wav", "SAME.wav", "b.wma"};
    QTest::newRow("records into the template")
        << QStringList{"Smith", "Dr Adams", "n.wav", "empty.wav", "b.wma"};
    // Files the drop folder itself needs are protected in every role and in any case. This row
    // aims at the template with the WMA name in capitals, the one before it with the body.
    QTest::newRow("converts onto the template")
        << QStringList{"Smith", "Dr Adams", "n.wav", "b.wav", "EMPTY.WAV"};
    QTest::newRow("records onto a table")
        << QStringList{"Smith", "Dr Adams", "plets.db", "b.wav", "b.wma"};
    QTest::newRow("converts onto the result")
        << QStringList{"Smith", "Dr Adams", "n.wav", "b.wav", "dictateme.ok"};
    QTest::newRow("records onto the converter")
        << QStringList{"Smith", "Dr Adams", "n.wav", "wav2wma.exe", "b.wma"};
    QTest::newRow("converts onto the scan program")
        << QStringList{"Smith", "Dr Adams", "n.wav", "b.wav", "VAZUVURID.EXE"};
    QTest::newRow("records onto the blank paper")
        << QStringList{"Smith", "Dr Adams", "blankpaper.jpg", "b.wav", "b.wma"};
    // A daily log is recognised by the pattern of its name; the folder need not hold a log of that
    // day.
    QTest::newRow("records onto a daily log")
        << QStringList{"Smith", "Dr Adams", "Watchkeep_2013_01_02.log", "b.wav", "b.wma"};
}

void TestDictateLetter::refusedRequests() {
    QFETCH(QStringList, lines);
    DropFolder drop;
    wk::test::writeSite(drop);
    drop.writeRequest("dictateme.msg", lines);
    // Taken before the window exists, so the comparison at the end shows whether a refused request
    // created or removed a file.
    const QStringList before = QDir(drop.root()).entryList(QDir::Files);
    DictationWindow w(Answer::Yes);
    PromptScript& prompts = w.prompts();
    const QStringList& commandLines = w.services.programs().commandLines();
    w->show();
    QVERIFY(!w->prepared());
    QCOMPARE(prompts.prompts().size(), 1);
    QVERIFY(prompts.prompts().first().text.contains("cannot be used"));
    // Cancel is enabled at once here, because nothing can be dictated and there is no other way to
    // leave the window.
    QVERIFY(w->TavroBitBtn1->isEnabled());
    QVERIFY(!w->BitBtn4->isEnabled());
    QVERIFY(!w.body->isOpen() && !w.notes->isOpen());
    QVERIFY(drop.logMessages().filter("DICTATION - ERROR - request refused").size() == 1);
    // The keys do nothing; Cancel closes without a result.
    wk::test::pressKey(w.form.get(), Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier);
    w->TavroBitBtn1->click();
    QVERIFY(!w->isVisible());
    QVERIFY(commandLines.isEmpty());
    QVERIFY(!drop.exists("dictateme.ok"));
    // This path lies outside the drop folder, so the comparison of the folder's contents would not
    // notice it.
    QVERIFY(!QFile::exists("/tmp/wk-body.wav"));
    QStringList after = QDir(drop.root()).entryList(QDir::Files);
    // The day's log is written while the test runs and would show up as a new file. Everything
    // else must be as before, except for the request, which is deleted even when it is refused.
    after.removeIf([](const QString& f) { return f.startsWith("Watchkeep_"); });
    QStringList expected = before;
    expected.removeAll("dictateme.msg");
    QCOMPARE(after, expected);
}

void TestDictateLetter::unreadableRequestKeepsNothingOfThePrevious() {
    DropFolder drop;
    wk::test::writeSite(drop);
    DictationWindow w(Answer::Yes);
    PromptScript& prompts = w.prompts();
    drop.writeRequest("dictateme.msg", wk::test::usualRequest());
    w->show();
    dictate(w, 2000);
    w->BitBtn4->click();
    // Clears away the first letter's result, so that its absence at the end speaks for the second
    // request.
    QFile::remove(drop.path("dictateme.ok"));
    const QByteArray firstBody = drop.readBytes("body1.wav");

    // A folder under the request's name is found like a request but cannot be opened for reading,
    // whatever rights the user has.
    QDir(drop.root()).mkdir("dictateme.msg");  // there, but cannot be read as a file
    w->show();
    QVERIFY(!w->prepared());
    // The fields of the first letter must be gone. If its body name survived, the window would
    // hold a path to a recording that has already been sent.
    QCOMPARE(w->SurnameEdit->text(), QString());
    QCOMPARE(w->request().bodyFileName, QString());
    QVERIFY(prompts.prompts().last().text.contains("could not be read"));
    QVERIFY(!w.body->isOpen());
    QVERIFY(w->TavroBitBtn1->isEnabled());
    w->TavroBitBtn1->click();
    QVERIFY(!w->isVisible());
    QVERIFY(!drop.exists("dictateme.ok"));
    QCOMPARE(drop.readBytes("body1.wav"), firstBody);  // the earlier letter is untouched
}

void TestDictateLetter::unusualTables_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QStringList>("authors");
    QTest::addColumn<QStringList>("topLevelTypes");
    // With no letter types the tree still gets one item, with an empty text. It is the same
    // outcome as the single empty line in letterTypeTree_data.
    QTest::newRow("both tables empty") << "empty" << QStringList{} << QStringList{""};
    QTest::newRow("extra fields") << "extra" << QStringList{"Dr Extra"}
                                  << QStringList{"Referral", "Report"};
    // B is missing from the expected list because its level 2.4 puts it below A. C with level 0
    // and D with a blank level come out at the top.
    QTest::newRow("levels 2.4, 0 and blank")
        << "levels" << QStringList{"Dr Adams", QStringLiteral("Dr Zoë Ñúñez"), "Dr Zed"}
        << QStringList{"A", "C", "D"};
}

void TestDictateLetter::unusualTables() {
    QFETCH(QString, kind);
    QFETCH(QStringList, authors);
    QFETCH(QStringList, topLevelTypes);
    using wk::db::FieldType;
    DropFolder drop;
    wk::test::writeSite(drop);
    if (kind == "empty") {
        wk::test::writeSpecialists(drop, {});
        wk::test::writeLetterTypes(drop, {});
    } else if (kind == "extra") {
        // The specialist table here ends with a Phone field and the letter table with a Comment
        // field. Neither may disturb the reading of the fields the window needs.
        wk::db::writeParadoxTable(drop.path("specialist.DB"),
                                  {{"Code", FieldType::Long, 4},
                                   {"Specialist", FieldType::Alpha, 40},
                                   {"DefaultChargeBand", FieldType::Alpha, 3},
                                   {"Inactive", FieldType::Logical, 1},
                                   {"VavadevEnabled", FieldType::Logical, 1},
                                   {"VavadevUploadPath", FieldType::Alpha, 150},
                                   {"VavadevDownloadPath", FieldType::Alpha, 150},
                                   {"Phone", FieldType::Alpha, 20}},
                                  {{7, "Dr Extra", "B", QVariant(), false, "", "", "0123"}});
        wk::db::writeParadoxTable(drop.path("PLETS.DB"),
                                  {{"Key", FieldType::Long, 4},
                                   {"Description", FieldType::Alpha, 60},
                                   {"Level", FieldType::Number, 8},
                                   {"Filename", FieldType::Alpha, 15},
                                   {"Include In Notes", FieldType::Alpha, 1},
                                   {"Label File", FieldType::Alpha, 15},
                                   {"Comment", FieldType::Alpha, 30}},
                                  {{1, "Referral", 1.0, "", "", "", "x"},
                                   {2, "To GP", 2.0, "", "", "", "y"},
                                   {3, "Report", 1.0, "", "", "", "z"}});
    } else {
        // 2.4 rounds to 2; 0 and a blank level mean the top.
        wk::db::writeParadoxTable(
            drop.path("PLETS.DB"),
            {{"Key", FieldType::Long, 4},
             {"Description", FieldType::Alpha, 60},
             {"Level", FieldType::Number, 8},
             {"Filename", FieldType::Alpha, 15},
             {"Include In Notes", FieldType::Alpha, 1},
             {"Label File", FieldType::Alpha, 15}},
            {{1, "A", 1.0}, {2, "B", 2.4}, {3, "C", 0.0}, {4, "D", QVariant()}});
    }
    QStringList lines = wk::test::usualRequest();
    // With an empty author the window lists everyone in the table, so the box shows which records
    // were read.
    lines[1] = "";
    drop.writeRequest("dictateme.msg", lines);
    DictationWindow w;
    w->show();
    QVERIFY(w->prepared());
    QCOMPARE(comboItems(w->SpecialistEdit), authors);
    QStringList top;
    for (int i = 0; i < w->Outline1->topLevelItemCount(); ++i) {
        top.append(w->Outline1->topLevelItem(i)->text(0));
    }
    QCOMPARE(top, topLevelTypes);
}

void TestDictateLetter::preparationFailures_data() {
    QTest::addColumn<QString>("fault");
    // The second column of text names the fault for the test body, which compares these words
    // literally, so both places have to be changed together.
    QTest::newRow("no empty.wav") << "no template";
    QTest::newRow("empty.wav is no WAV") << "template not a wav";
    QTest::newRow("empty empty.wav") << "template empty";
    QTest::newRow("no PLETS.DB") << "no plets";
    QTest::newRow("PLETS.DB not a table") << "plets garbage";
    QTest::newRow("letter type too deep") << "plets too deep";
    QTest::newRow("letter type two thousand million levels deep") << "plets impossible";
    QTest::newRow("specialist.DB lacks a field") << "specialist field";
    QTest::newRow("no sound recorder") << "no recorder";
}

void TestDictateLetter::preparationFailures() {
    QFETCH(QString, fault);
    DropFolder drop;
    wk::test::writeSite(drop);
    // Each branch damages one file of an otherwise complete site before the request is written.
    // "no recorder" has no branch, because there the services differ and not the files.
    if (fault == "no template") {
        QFile::remove(drop.path("empty.wav"));
    } else if (fault == "template not a wav") {
        drop.writeBytes("empty.wav", QByteArray("This is not a sound file\r\n"));
    } else if (fault == "template empty") {
        drop.writeBytes("empty.wav", QByteArray());
    } else if (fault == "no plets") {
        QFile::remove(drop.path("PLETS.DB"));
    } else if (fault == "plets garbage") {
        drop.writeBytes("PLETS.DB", QByteArray(4096, '\x07'));
    } else if (fault == "plets too deep") {
        // Level 3 directly after level 1 leaves out a level, which fillOutline refuses with an
        // exception.
        wk::test::writeLetterTypes(drop, {{"Referral", 1}, {"Deep", 3}});
    } else if (fault == "plets impossible") {
        // A level of 2e9 still fits a 32-bit integer, so it cannot be caught by the number's range
        // alone. It has to end in the same message as any other level that is too deep.
        wk::test::writeLetterTypes(drop, {{"Referral", 1}, {"Deep", 2e9}});
    } else if (fault == "specialist field") {
        wk::db::writeParadoxTable(drop.path("specialist.DB"),
                                  {{"Specialist", wk::db::FieldType::Alpha, 40},
                                   {"Inactive", wk::db::FieldType::Logical, 1}},
                                  {{"Dr Adams", false}});
    }
    drop.writeRequest("dictateme.msg", wk::test::usualRequest());
    // Services without a recorder at all, for the window that has none.
    wk::test::TestServices bareServices(wk::test::TestServices::Time::Real, Answer::Yes);
    // Declared after the services it will be given, so it is destroyed before them.
    std::unique_ptr<TDictateLetterForm> bare;
    DictationWindow faked(Answer::Yes);
    // The checks below go through these pointers, which lets the same lines serve the window with
    // fake recorders and the one without any.
    TDictateLetterForm* form = faked.form.get();
    PromptScript* prompts = &faked.prompts();
    if (fault == "no recorder") {
        bare = std::make_unique<TDictateLetterForm>(bareServices);
        form = bare.get();
        prompts = &bareServices.prompts();
    }
    form->show();
    QVERIFY(!form->prepared());
    QCOMPARE(prompts->prompts().size(), 1);
    QVERIFY(prompts->prompts().first().text.startsWith("Dictation cannot start"));
    if (fault.startsWith("plets too deep") || fault == "plets impossible") {
        // The message must name the letter type at fault, so that the entry can be found and
        // corrected in the table.
        QVERIFY2(prompts->prompts().first().text.contains("\"Deep\""),
                 qPrintable(prompts->prompts().first().text));
    }
    QVERIFY(form->TavroBitBtn1->isEnabled());
    QVERIFY(!form->BitBtn4->isEnabled());
    // A preparation that fails halfway must not leave one of the two players open.
    QVERIFY(!form->bodyPanel()->playerOpen() && !form->notesPanel()->playerOpen());
    QVERIFY(!drop.logMessages().filter("DICTATION - ERROR - Dictation cannot start").isEmpty());
    // Cancel is the way out after every fault. It leaves no result, and the request is gone too,
    // so the same fault does not come back by itself.
    form->TavroBitBtn1->click();
    QVERIFY(!form->isVisible());
    QVERIFY(!drop.exists("dictateme.ok"));
    QVERIFY(!drop.exists("dictateme.msg"));
}

// The tests show real widgets, which need the application object with widget support that this
// macro creates.
QTEST_MAIN(TestDictateLetter)
#include "test_dictateletter.moc"
