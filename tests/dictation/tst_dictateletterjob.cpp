// A dictated letter without its window: the request and its checks, the practice's
// tables, the recordings' files, saving, the converter and the result, closing and the
// session's end, with the log lines of each step. Pauses take no time; no window is made.

#include "core/log.h"
#include "dictation/dictateletterjob.h"
#include "platform/text/ansitext.h"
#include "tests/dictation/dictationfixture.h"

#include <sys/stat.h>
#include <QDir>
#include <QElapsedTimer>
#include <QtEndian>
#include <QtTest>

using wk::dictation::DictateLetterJob;
using wk::dictation::LetterDetails;
using wk::test::DropFolder;
using wk::test::FakeRecorder;
using wk::test::TestServices;
using wk::ui::Answer;

namespace {

// Letter types as (description, level).
using LetterTypeRows = QList<QPair<QString, double>>;

// A job over the usual site (or a bare drop folder), its log lines kept in memory.
struct Job {
    // Declared first and so destroyed last: the job and its services are gone before the folder
    // is.
    DropFolder drop;
    // Pauses return at once, and a prompt for which no answer is queued is answered Yes.
    TestServices services{TestServices::Time::Instant, Answer::Yes};
    // Stands before `job` so that it still exists while the job is destroyed; the log hook appends
    // to it through `this`.
    QStringList log;
    // Built in the constructor's body rather than as a plain member, because the site's files and
    // the log hook have to be in place first.
    std::unique_ptr<DictateLetterJob> job;

    enum class Site { Usual, None };
    explicit Job(Site site = Site::Usual) {
        if (site == Site::Usual) {
            wk::test::writeSite(drop);
        }
        // Hooked in before the job is made, so no line of the job can be lost.
        services.services().log = [this](const QString& line) { log.append(line); };
        job = std::make_unique<DictateLetterJob>(services.services());
    }
    // The log hook holds `this`; a copy would go on writing into the first object's list.
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;

    // With this, `j->` reaches the job under test and `j.` the folder, services and log around it.
    DictateLetterJob* operator->() const { return job.get(); }

    // Writes the request as the practice system would and reads it at once. The result is the
    // job's own, false when the file could not be read.
    bool read(const QStringList& lines) {
        drop.writeRequest("dictateme.msg", lines);
        return job->readRequest();
    }
    // The recordings' files made and opened on fake recorders, as the window does.
    void prepare(FakeRecorder& notes, FakeRecorder& body) {
        // QVERIFY leaves a function with a plain return, which is why this helper returns nothing
        // and hands the recorders back through its parameters.
        QVERIFY(read(wk::test::usualRequest()));
        QVERIFY(job->requestProblem().isEmpty());
        // The job makes both files and then calls back with their paths, so the recorders open
        // files that already exist.
        job->newLetter([&](const QString& notesPath, const QString& bodyPath) {
            notes.open(notesPath);
            body.open(bodyPath);
        });
    }
};

// The accents and the long dash are outside ASCII, so the result file can only match if the text
// is converted to the ANSI code page.
const LetterDetails kDetails{QStringLiteral("Dr Zoë"), QStringLiteral("urgent – café"),
                             QStringLiteral("To GP"), QStringLiteral("Secretary")};

}  // namespace

class TestDictateLetterJob : public QObject {
    Q_OBJECT

private slots:
    void requestLines_data();
    void requestLines();
    void fileNames_data();
    void fileNames();
    void readingTheRequest();
    void unreadableRequestKeepsNothingOfThePrevious_data();
    void unreadableRequestKeepsNothingOfThePrevious();
    void requestChecks_data();
    void requestChecks();
    void methods_data();
    void methods();
    void specialists_data();
    void specialists();
    void letterTypes_data();
    void letterTypes();
    void impossibleLevelsAreRefused_data();
    void impossibleLevelsAreRefused();
    void unusableTablesThrow_data();
    void unusableTablesThrow();
    void newLetterCopiesTheTemplate();
    void newLetterRefusesABadTemplate_data();
    void newLetterRefusesABadTemplate();
    void plantedRecordingEntries_data();
    void plantedRecordingEntries();
    void templateFaultIsNamedAsTheTemplate();
    void templateHoldingSoundIsLogged();
    void savingTheRecordings_data();
    void savingTheRecordings();
    void closingSavedPlayers();
    void sendingConvertsAndReports();
    void converterFailures_data();
    void converterFailures();
    void converterReasonFollowsEachFailure();
    void hangingConverterIsStopped();
    void typedTextKeepsNoControlCharacters();
    void resultThatCannotBeWritten();
    void applicationEndingStopsTheLetter();
    void closing_data();
    void closing();
    void sessionEnd_data();
    void sessionEnd();
};

void TestDictateLetterJob::requestLines_data() {
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("bureau");
    QTest::addColumn<QString>("method");
    // With no lines the defaults show: no body name, bureau NONE and method Secretary.
    QTest::newRow("0 lines") << 0 << ""
                             << "NONE"
                             << "Secretary";
    // Three lines end at the notes file. The body name is the fourth line, so it stays empty
    // instead of taking a neighbour's value.
    QTest::newRow("3 lines") << 3 << ""
                             << "NONE"
                             << "Secretary";
    QTest::newRow("5 lines") << 5 << "b.wav"
                             << "NONE"
                             << "Secretary";
    QTest::newRow("6 lines") << 6 << "b.wav"
                             << "Bureau X"
                             << "Secretary";
    QTest::newRow("7 lines") << 7 << "b.wav"
                             << "Bureau X"
                             << "Other";
}

void TestDictateLetterJob::requestLines() {
    QFETCH(int, count);
    QFETCH(QString, body);
    QFETCH(QString, bureau);
    QFETCH(QString, method);
    const QStringList all = {"P", "A", "n.wav", "b.wav", "b.wma", "Bureau X", "Other", "extra"};
    // The first `count` lines are passed, so each row is the same request cut short: 5 gives P to
    // b.wma, leaving bureau and method at their defaults.
    const auto r = wk::dictation::requestFromLines(all.mid(0, count));
    QCOMPARE(r.bodyFileName, body);
    QCOMPARE(r.bureau, bureau);
    QCOMPARE(r.method, method);
}

void TestDictateLetterJob::fileNames_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("allowed");
    QTest::newRow("plain") << "body 12.wav" << true;
    QTest::newRow("8-bit") << QStringLiteral("lettre_é.wav") << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("blank") << "  " << false;
    QTest::newRow("parent") << ".." << false;
    // Backslashes count as separators too, although the tests run on a system where they are
    // ordinary characters in a name.
    QTest::newRow("climbs out") << "..\\..\\windows\\x.wav" << false;
    QTest::newRow("unix path") << "/tmp/x.wav" << false;
    QTest::newRow("sub folder") << "sub/x.wav" << false;
    // A drive letter leads out of the folder even without a slash after it.
    QTest::newRow("drive") << "d:x.wav" << false;
    QTest::newRow("absolute windows") << "c:\\corbeck\\x.wav" << false;
    // The converter's command line puts each path between double quotes, so a quote inside a name
    // would end the argument early and begin another.
    QTest::newRow("quote breaks the command line") << "x.wav\" \"y" << false;
}

void TestDictateLetterJob::fileNames() {
    QFETCH(QString, name);
    QFETCH(bool, allowed);
    // The function returns the reason for refusing, and an empty string means allowed. The wording
    // is checked through `requestProblem()` further down.
    QCOMPARE(wk::dictation::fileNameProblem(name).isEmpty(), allowed);
}

// Reading and deleting are separate steps: the file is still there after a successful read and
// goes only when `deleteRequest()` is called. The log list is compared whole, so the order of the
// lines counts too.
void TestDictateLetterJob::readingTheRequest() {
    // Reading a request needs none of the practice's tables, so a bare folder is enough.
    Job j(Job::Site::None);
    j->shown();
    QVERIFY(j.read({QStringLiteral("Müller, Jürgen"), "Dr Adams", "n.wav", "b.wav", "b.wma",
                    "City Typing", "Bureau"}));
    QCOMPARE(j->request().patient, QStringLiteral("Müller, Jürgen"));
    QCOMPARE(j->request().author, QStringLiteral("Dr Adams"));
    QCOMPARE(j->request().wmaFileName, QStringLiteral("b.wma"));
    QCOMPARE(j->request().bureau, QStringLiteral("City Typing"));
    QVERIFY(j.drop.exists("dictateme.msg"));
    j->deleteRequest();
    QVERIFY(!j.drop.exists("dictateme.msg"));
    QCOMPARE(j.log, (QStringList{
                        "DICTATION - Dictation screen displayed",
                        "DICTATION - opened dictateme.msg", "DICTATION - read dictateme.msg",
                        "DICTATION - closed dictateme.msg", "DICTATION - deleted dictateme.msg"}));
}

void TestDictateLetterJob::unreadableRequestKeepsNothingOfThePrevious_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("missing") << "missing";
    QTest::newRow("a folder") << "folder";
    QTest::newRow("a line beyond the limit") << "long";
}

void TestDictateLetterJob::unreadableRequestKeepsNothingOfThePrevious() {
    QFETCH(QString, kind);
    Job j(Job::Site::None);
    // A good request is read first, so that the job has a patient and file names that could
    // wrongly survive the failed read.
    QVERIFY(j.read(wk::test::usualRequest()));
    // Frees the name for the folder or the long file; for the first row, the absent file is itself
    // the case.
    j->deleteRequest();
    if (kind == "folder") {
        QVERIFY(QDir(j.drop.root()).mkdir("dictateme.msg"));
    } else if (kind == "long") {
        // The first line is good and the second is one byte over the limit. The patient must still
        // come out empty, so the lines before the fault are not kept either.
        j.drop.writeBytes("dictateme.msg",
                          "Smith\r\n" + QByteArray(wk::text::kMaxLineBytes + 1, 'x') + "\r\n");
    }
    j.log.clear();
    QVERIFY(!j->readRequest());
    QCOMPARE(j->request().patient, QString());
    QCOMPARE(j->request().bodyFileName, QString());
    // The method goes back to its default rather than to an empty text, as for a request of no
    // lines.
    QCOMPARE(j->request().method, QStringLiteral("Secretary"));
    QCOMPARE(j.log.size(), 1);
    QVERIFY2(j.log.first().startsWith("DICTATION - ERROR - dictateme.msg could not be read: "),
             qPrintable(j.log.first()));
}

void TestDictateLetterJob::requestChecks_data() {
    QTest::addColumn<QStringList>("names");  // notes, body, compressed
    QTest::addColumn<QString>("problem");    // the start of the reason; empty: accepted
    QTest::addColumn<QString>("logLine");
    const QString clash = "The dictation request cannot be used: it names the same file twice";
    // An accepted request gives no reason and logs nothing, so both texts are empty.
    QTest::newRow("usual") << QStringList{"n.wav", "b.wav", "b.wma"} << ""
                           << "";
    QTest::newRow("8-bit names") << QStringList{QStringLiteral("n_é.wav"), "b 1.wav", "b 1.wma"}
                                 << ""
                                 << "";
    // The refused name is empty, so the log line ends right after the colon and its blank.
    QTest::newRow("no notes name")
        << QStringList{"", "b.wav", "b.wma"}
        << "The dictation request cannot be used: for the instructions recording no file "
           "name is given."
        << "DICTATION - ERROR - request refused, file name not allowed: ";
    QTest::newRow("notes climbs out")
        << QStringList{"..\\outside.wav", "b.wav", "b.wma"}
        << "The dictation request cannot be used: for the instructions recording "
           "\"..\\outside.wav\" is not a plain file name in the drop folder."
        << "DICTATION - ERROR - request refused, file name not allowed: ..\\outside.wav";
    // Just the start of the reason is given, enough to show which of the three roles was refused.
    QTest::newRow("body absolute")
        << QStringList{"n.wav", "/tmp/wk-body.wav", "b.wma"}
        << "The dictation request cannot be used: for the letter recording"
        << "DICTATION - ERROR - request refused, file name not allowed: /tmp/wk-body.wav";
    QTest::newRow("wma in a folder")
        << QStringList{"n.wav", "b.wav", "sub\\b.wma"}
        << "The dictation request cannot be used: for the compressed letter"
        << "DICTATION - ERROR - request refused, file name not allowed: sub\\b.wma";
    // Names are compared without regard to case, as Windows does: same.wav and SAME.wav would be
    // one file, and one recording would overwrite the other.
    QTest::newRow("same file twice")
        << QStringList{"same.wav", "SAME.wav", "b.wma"} << clash
        << "DICTATION - ERROR - request refused, file names clash: same.wav, SAME.wav, b.wma";
    // The three names are checked against each other, not just the two recordings: here the
    // converter would write its output over the notes.
    QTest::newRow("converts onto the notes")
        << QStringList{"n.wav", "b.wav", "N.WAV"} << clash
        << "DICTATION - ERROR - request refused, file names clash: n.wav, b.wav, N.WAV";
    // A file the site or Watchkeep keeps in the drop folder, under any of the three roles,
    // in any case or with the trailing dots and blanks Windows drops.
    const QString kept = "The dictation request cannot be used: for the ";
    const QString notAllowed = "DICTATION - ERROR - request refused, file name not allowed: ";
    QTest::newRow("records into the template")
        << QStringList{"n.wav", "empty.wav", "b.wma"}
        << kept + "letter recording \"empty.wav\" is a template of the site."
        << notAllowed + "empty.wav";
    QTest::newRow("records onto a table")
        << QStringList{"plets.db", "b.wav", "b.wma"}
        << kept + "instructions recording \"plets.db\" is a table of the practice"
        << notAllowed + "plets.db";
    // The index beside a table is protected like the table itself, and again in any case.
    QTest::newRow("records onto a table's index")
        << QStringList{"n.wav", "Specialist.PX", "b.wma"} << kept + "letter recording"
        << notAllowed + "Specialist.PX";
    QTest::newRow("converts onto the token")
        << QStringList{"n.wav", "b.wav", "DICTATEME.TOK"} << kept + "compressed letter"
        << notAllowed + "DICTATEME.TOK";
    QTest::newRow("records onto the converter")
        << QStringList{"n.wav", "wav2wma.exe", "b.wma"} << kept + "letter recording"
        << notAllowed + "wav2wma.exe";
    QTest::newRow("converts onto the scan program")
        << QStringList{"n.wav", "b.wav", "VAZUVURID.EXE"}
        << kept + "compressed letter \"VAZUVURID.EXE\" is a program of the site."
        << notAllowed + "VAZUVURID.EXE";
    QTest::newRow("records onto the blank paper")
        << QStringList{"blankpaper.jpg", "b.wav", "b.wma"} << kept + "instructions recording"
        << notAllowed + "blankpaper.jpg";
    QTest::newRow("records onto today's log")
        << QStringList{"Watchkeep_2026_12_18.log", "b.wav", "b.wma"}
        << kept + "instructions recording \"Watchkeep_2026_12_18.log\" is a log"
        << notAllowed + "Watchkeep_2026_12_18.log";
    QTest::newRow("records onto the crash log")
        << QStringList{"n.wav", "WATCHKEEP.LOG", "b.wma"} << kept + "letter recording"
        << notAllowed + "WATCHKEEP.LOG";
    QTest::newRow("converts onto another request")
        << QStringList{"n.wav", "b.wav", "scanme.msg"} << kept + "compressed letter"
        << notAllowed + "scanme.msg";
    QTest::newRow("records onto the scan")
        << QStringList{"SCAN.TIF", "b.wav", "b.wma"} << kept + "instructions recording"
        << notAllowed + "SCAN.TIF";
    QTest::newRow("records onto a list") << QStringList{"n.wav", "users.txt", "b.wma"}
                                         << kept + "letter recording" << notAllowed + "users.txt";
    // Windows drops the final dot and blank, so this name would open empty.wav. The log keeps the
    // spelling the request used.
    QTest::newRow("template spelt with a trailing dot")
        << QStringList{"n.wav", "EMPTY.WAV. ", "b.wma"} << kept + "letter recording"
        << notAllowed + "EMPTY.WAV. ";
}

void TestDictateLetterJob::requestChecks() {
    QFETCH(QStringList, names);
    QFETCH(QString, problem);
    QFETCH(QString, logLine);
    Job j(Job::Site::None);
    QVERIFY(j.read(QStringList{"Smith", "Dr Adams"} + names));
    // Drops the lines from reading, so what remains comes from the check alone.
    j.log.clear();
    const QString found = j->requestProblem();
    if (problem.isEmpty()) {
        QCOMPARE(found, QString());
        QVERIFY(j.log.isEmpty());
        return;
    }
    QVERIFY2(found.startsWith(problem), qPrintable(found));
    // One line for each refusal, holding the bare names. The sentence for the user is logged
    // separately by `preparationFailed()`.
    QCOMPARE(j.log, QStringList{logLine});
    j->preparationFailed(found);
    QCOMPARE(j.log.last(), "DICTATION - ERROR - " + found);
}

void TestDictateLetterJob::methods_data() {
    QTest::addColumn<QStringList>("extra");  // lines 6 and 7
    QTest::addColumn<QStringList>("methods");
    QTest::addColumn<int>("current");
    QTest::newRow("five lines") << QStringList{} << QStringList{"Secretary"} << 0;
    QTest::newRow("bureau and other method")
        << QStringList{"City Typing", "Bureau"} << QStringList{"Secretary", "Transcription Bureau"}
        << 1;
    QTest::newRow("bureau, secretary asked")
        << QStringList{"City Typing", "Secretary"}
        << QStringList{"Secretary", "Transcription Bureau"} << 0;
    QTest::newRow("bureau, no line 7")
        << QStringList{"City Typing"} << QStringList{"Secretary", "Transcription Bureau"} << 0;
    QTest::newRow("line 6 empty") << QStringList{"", "Bureau"} << QStringList{"Secretary"} << 0;
    QTest::newRow("line 6 NONE") << QStringList{"NONE", "Bureau"} << QStringList{"Secretary"} << 0;
}

void TestDictateLetterJob::methods() {
    QFETCH(QStringList, extra);
    QFETCH(QStringList, methods);
    QFETCH(int, current);
    const auto choice = wk::dictation::methodChoice(
        wk::dictation::requestFromLines(wk::test::usualRequest() + extra));
    QCOMPARE(choice.methods, methods);
    QCOMPARE(choice.current, current);
}

void TestDictateLetterJob::specialists_data() {
    QTest::addColumn<QString>("author");
    QTest::addColumn<QStringList>("active");
    QTest::addColumn<int>("changes");  // record changes seen, the opening's included
    QTest::addColumn<bool>("xoVox");
    // The site: Dr Adams, Dr Old (inactive), Dr Zoë Ñúñez (XoVox), Dr Zed (XoVox).
    QTest::newRow("first record") << "Dr Adams" << QStringList{} << 1 << false;
    // Opening the table counts as one record change, and moving to Dr Zed as the second.
    QTest::newRow("XoVox author") << "Dr Zed" << QStringList{} << 2 << true;
    QTest::newRow("8-bit XoVox author")
        << QStringLiteral("Dr Zoë Ñúñez") << QStringList{} << 2 << true;
    // The search fails and the table stays on its first record, Dr Adams, who does not use XoVox.
    // So there is one change and the answer is false.
    QTest::newRow("author not in the table") << "Dr Nobody" << QStringList{} << 1 << false;
    // With no author the table is walked to collect the active names. Four records give the
    // opening and three moves, 4 in all: Dr Old counts as a change but is left out of the list.
    // The walk stops on Dr Zed, hence XoVox.
    QTest::newRow("no author: the walk ends on the last")
        << "" << QStringList{"Dr Adams", QStringLiteral("Dr Zoë Ñúñez"), "Dr Zed"} << 4 << true;
}

void TestDictateLetterJob::specialists() {
    QFETCH(QString, author);
    QFETCH(QStringList, active);
    QFETCH(int, changes);
    QFETCH(bool, xoVox);
    Job j;
    QStringList lines = wk::test::usualRequest();
    // The author is the second line of the request.
    lines[1] = author;
    QVERIFY(j.read(lines));
    int seen = 0;
    // The callback runs on each record change, which lets the test count moves without a window.
    QCOMPARE(j->openSpecialists([&] { ++seen; }), active);
    QCOMPARE(seen, changes);
    QCOMPARE(j->specialistUsesXoVox(), xoVox);
    // The XoVox answer is read from the current record, so it must be false again once the job has
    // closed.
    j->closed();
    QVERIFY(!j->specialistUsesXoVox());
    QCOMPARE(j.log.last(), QStringLiteral("DICTATION - DictateLetter screen closed"));
}

void TestDictateLetterJob::letterTypes_data() {
    QTest::addColumn<LetterTypeRows>("rows");
    QTest::addColumn<QStringList>("lines");
    // Each line is indented by one blank less than its level: level 1 has none, level 2 has one.
    QTest::newRow("two levels") << LetterTypeRows{{"Referral", 1}, {"To GP", 2}, {"Report", 1}}
                                << QStringList{"Referral", " To GP", "Report"};
    // A half goes to the even number, so 2.5 becomes 2, while 2.6 becomes 3 and gets two blanks. D
    // at 3 is allowed because C before it counts as 2.
    QTest::newRow("2.4 rounds to 2, 2.5 to 2, 2.6 to 3, 0 is the top")
        << LetterTypeRows{{"A", 1}, {"B", 2.4}, {"C", 2.5}, {"D", 2.6}, {"E", 0}}
        << QStringList{"A", " B", " C", "  D", "E"};
    QTest::newRow("empty table: one empty line") << LetterTypeRows{} << QStringList{""};
    // The value is far outside the range of an integer, yet it counts as level 1. B at 2 is
    // therefore only one level deeper and is accepted.
    QTest::newRow("a level below the top is the top")
        << LetterTypeRows{{"A", -3e300}, {"B", 2}} << QStringList{"A", " B"};
}

// A Level deeper than the tree can go is refused at once, naming the record, before any
// line is made of it (a Level of two thousand million was two thousand million blanks).
void TestDictateLetterJob::impossibleLevelsAreRefused_data() {
    QTest::addColumn<LetterTypeRows>("rows");
    QTest::addColumn<QString>("says");
    // After a level 1 the deepest allowed is 2, so 3 is refused. Records are numbered from 1 in
    // the message.
    QTest::newRow("two levels down at once")
        << LetterTypeRows{{"A", 1}, {"B", 3}} << "\"B\" (record 2) has Level 3";
    // The first record has nothing above it, so it can only stand at the top.
    QTest::newRow("the first record below the top")
        << LetterTypeRows{{"A", 2}} << "\"A\" (record 1) has Level 2";
    // The level before it is 2, and the message must write the large number out in full rather
    // than with an exponent.
    QTest::newRow("two thousand million") << LetterTypeRows{{"A", 1}, {"B", 2}, {"C", 2e9}}
                                          << "\"C\" (record 3) has Level 2000000000";
    // Only the name and record number are checked here, since 1e308 written out would be hundreds
    // of digits long.
    QTest::newRow("as large as a number goes")
        << LetterTypeRows{{"A", 1}, {"B", 1e308}} << "\"B\" (record 2)";
}

void TestDictateLetterJob::impossibleLevelsAreRefused() {
    QFETCH(LetterTypeRows, rows);
    QFETCH(QString, says);
    Job j;
    // Replaces the letter types written with the usual site; the table is not read until
    // `letterTypeLines()` is called.
    wk::test::writeLetterTypes(j.drop, rows);
    try {
        // Caught by hand instead of with the exception macro, because the message itself is
        // examined.
        j->letterTypeLines();
        QFAIL("the letter types were taken");
    } catch (const wk::db::TableError& e) {
        const QString message = QString::fromUtf8(e.what());
        QVERIFY2(message.startsWith(QStringLiteral("Table PLETS.DB: the letter type ")),
                 qPrintable(message));
        QVERIFY2(message.contains(says), qPrintable(message));
        QVERIFY2(message.contains(QStringLiteral("more than one level deeper")),
                 qPrintable(message));
    }
}

// The lines come back ready for a list, already indented. Making them logs nothing: the single log
// line comes from `letterTypesLoaded()`, which the caller uses once its list is filled.
void TestDictateLetterJob::letterTypes() {
    QFETCH(LetterTypeRows, rows);
    QFETCH(QStringList, lines);
    Job j;
    wk::test::writeLetterTypes(j.drop, rows);
    QCOMPARE(j->letterTypeLines(), lines);
    j->letterTypesLoaded();
    QCOMPARE(j.log, QStringList{"DICTATION - list of types of letter loaded -ok"});
}

void TestDictateLetterJob::unusableTablesThrow_data() {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("specialists");  // the fault is in the specialists' table
    QTest::newRow("no PLETS.DB") << "missing" << false;
    QTest::newRow("PLETS.DB not a table") << "garbage" << false;
    QTest::newRow("no specialist.DB") << "missing" << true;
    QTest::newRow("specialist.DB lacks a field") << "field" << true;
}

// A table that is absent, unreadable or short of a field has to end in an exception, never in an
// empty list that would look like a practice without letter types or specialists.
void TestDictateLetterJob::unusableTablesThrow() {
    QFETCH(QString, fault);
    QFETCH(bool, specialists);
    Job j;
    QVERIFY(j.read(wk::test::usualRequest()));
    const QString table = specialists ? "specialist.DB" : "PLETS.DB";
    if (fault == "missing") {
        QVERIFY(QFile::remove(j.drop.path(table)));
    } else if (fault == "garbage") {
        // The file is there and has a plausible size, so the fault can only be found by reading
        // its header.
        j.drop.writeBytes(table, QByteArray(4096, '\x07'));
    } else {
        // A well-formed table with just these two fields: it opens, and the fault shows only when
        // the fields are looked up.
        wk::db::writeParadoxTable(j.drop.path(table),
                                  {{"Specialist", wk::db::FieldType::Alpha, 40},
                                   {"Inactive", wk::db::FieldType::Logical, 1}},
                                  {{"Dr Adams", false}});
    }
    int seen = 0;
    if (specialists) {
        QVERIFY_THROWS_EXCEPTION(std::exception, j->openSpecialists([&] { ++seen; }));
        // The fault is found before a record is reported, so the caller's callback never sees a
        // half-opened table.
        QCOMPARE(seen, 0);
        QVERIFY(!j->specialistUsesXoVox());
    } else {
        QVERIFY_THROWS_EXCEPTION(std::exception, j->letterTypeLines());
    }
}

// Both recordings start as byte-for-byte copies of the template, and the callback gets the notes
// path first and the body path second.
void TestDictateLetterJob::newLetterCopiesTheTemplate() {
    Job j;
    // A template of several copy blocks, with every byte value.
    QByteArray big = wk::test::emptyWav();
    // Counting modulo 256 puts every byte value in the tail, so a copy that altered line ends or
    // stopped at a zero byte would differ.
    for (int i = 0; i < 10000; ++i) {
        big.append(static_cast<char>(i % 256));
    }
    // Replaces the site's template before the request is read, so the copies are made from this
    // one.
    j.drop.writeBytes("empty.wav", big);
    QVERIFY(j.read(wk::test::usualRequest()));
    QStringList opened;
    j->newLetter([&](const QString& notes, const QString& body) { opened = {notes, body}; });
    QCOMPARE(opened, (QStringList{j.drop.path("notes1.wav"), j.drop.path("body1.wav")}));
    QCOMPARE(j.drop.readBytes("notes1.wav"), big);
    QCOMPARE(j.drop.readBytes("body1.wav"), big);
    // Reading the request has logged its own lines before these, so only the last two are
    // compared.
    QCOMPARE(j.log.mid(j.log.size() - 2), (QStringList{"DICTATION - NewLetter procedure called",
                                                       "DICTATION - NewLetter procedure ended"}));
}

void TestDictateLetterJob::newLetterRefusesABadTemplate_data() {
    QTest::addColumn<QString>("fault");
    QTest::newRow("no empty.wav") << "missing";
    QTest::newRow("empty empty.wav") << "empty";
    QTest::newRow("recording cannot be made") << "blocked";
}

// When either recording cannot be made, `newLetter()` throws before it calls back, so no recorder
// opens a file that is only half prepared. The closing log line is left out too.
void TestDictateLetterJob::newLetterRefusesABadTemplate() {
    QFETCH(QString, fault);
    Job j;
    if (fault == "missing") {
        QVERIFY(QFile::remove(j.drop.path("empty.wav")));
    } else if (fault == "empty") {
        // The template exists but holds no bytes, so copying it would succeed and give recordings
        // without even a header.
        j.drop.writeBytes("empty.wav", {});
    } else {
        // The notes recording comes first and can still be made, so this tests a failure at the
        // second of the two.
        QVERIFY(QDir(j.drop.root()).mkdir("body1.wav"));  // no file can be written there
    }
    QVERIFY(j.read(wk::test::usualRequest()));
    bool opened = false;
    QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                             j->newLetter([&](const QString&, const QString&) { opened = true; }));
    QVERIFY(!opened);
    QVERIFY(!j.log.contains("DICTATION - NewLetter procedure ended"));
}

void TestDictateLetterJob::plantedRecordingEntries_data() {
    QTest::addColumn<QString>("entry");
    QTest::newRow("link out of the folder") << "outside";
    QTest::newRow("link to the site's table") << "table";
    QTest::newRow("fifo") << "fifo";
}

// What stands under a recording's name is never written through nor waited on: the
// request is refused, and the copy itself (were it asked) leaves the far end untouched.
void TestDictateLetterJob::plantedRecordingEntries() {
    QFETCH(QString, entry);
    Job j;
    QTemporaryDir outside;
    // Lies in a second temporary directory, so a write through the link would change a file
    // outside the drop folder.
    const QString outsideFile = outside.filePath("precious.wav");
    QFile precious(outsideFile);
    QVERIFY(precious.open(QIODevice::WriteOnly));
    precious.write(QByteArray(47, 'p'));
    precious.close();
    // Kept for comparison: the second row links the recording's name to this table, inside the
    // same folder.
    const QByteArray table = j.drop.readBytes("specialist.DB");
    const QByteArray notesPath = QFile::encodeName(j.drop.path("notes1.wav"));
    if (entry == "outside") {
        QVERIFY(QFile::link(outsideFile, j.drop.path("notes1.wav")));
    } else if (entry == "table") {
        QVERIFY(QFile::link(j.drop.path("specialist.DB"), j.drop.path("notes1.wav")));
    } else {
        // Opening a fifo normally waits until the other end is opened too. Nothing opens it here,
        // so an ordinary open would hang the test rather than fail it.
        QVERIFY(::mkfifo(notesPath.constData(), 0600) == 0);
    }
    QVERIFY(j.read(wk::test::usualRequest()));
    // The request is read normally, and the entry is noticed only by this check, which looks at
    // what stands on the disk under each name and not just at the spelling.
    const QString problem = j->requestProblem();
    QVERIFY2(problem.startsWith("The dictation request cannot be used: for the instructions "
                                "recording \"notes1.wav\" is "),
             qPrintable(problem));
    QCOMPARE(j.log.last(),
             "DICTATION - ERROR - request refused, file name not allowed: notes1.wav");
    // The copy alone, as a later change might call it: nothing is written through.
    QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                             j->newLetter([](const QString&, const QString&) {}));
    // Compared for every row, so the two link cases and the fifo are all shown to leave the table
    // as it was.
    QCOMPARE(j.drop.readBytes("specialist.DB"), table);
    QVERIFY(precious.open(QIODevice::ReadOnly));
    QCOMPARE(precious.readAll(), QByteArray(47, 'p'));
}

// A template that cannot be recorded into is said to be the template, by its name, not
// as a recording made from it nor by a path of this machine.
void TestDictateLetterJob::templateFaultIsNamedAsTheTemplate() {
    Job j;
    // The length is given because the text holds zero bytes, at which a plain C string would end.
    // The RIFF and WAVE marks are right, but no format or data chunk follows them.
    j.drop.writeBytes("empty.wav", QByteArray("RIFF\x10\0\0\0WAVEnot a sound at all", 28));
    QVERIFY(j.read(wk::test::usualRequest()));
    bool opened = false;
    try {
        // The bytes could be copied without trouble, so the template must be examined as a sound
        // file before the recorders are called on to open it.
        j->newLetter([&](const QString&, const QString&) { opened = true; });
        QFAIL("the template was taken");
    } catch (const std::runtime_error& e) {
        const QString message = QString::fromUtf8(e.what());
        QVERIFY2(message.startsWith(QStringLiteral(
                     "the recording template \"empty.wav\" cannot be recorded into (")),
                 qPrintable(message));
        // The message may reach the user, so it names the template alone, without the folder's
        // path.
        QVERIFY2(!message.contains(j.drop.root()), qPrintable(message));
        QVERIFY2(!message.contains(QStringLiteral("notes1.wav")), qPrintable(message));
    }
    QVERIFY(!opened);
}

// A template that holds sound starts every recording with it: the letter is made all the
// same, and the log says so.
void TestDictateLetterJob::templateHoldingSoundIsLogged() {
    Job j;
    QByteArray wav = wk::test::emptyWav();
    // 2 seconds × 11025 samples × 2 bytes is 44100 bytes.
    const QByteArray sound(2 * 11025 * 2, '\x11');  // two seconds of 16-bit mono
    // In a plain 44-byte header the RIFF size stands at offset 4 and counts all that follows it:
    // 36 + 44100 = 44136. The data size, 44100, stands at offset 40. Without both changes the
    // header would still describe an empty sound.
    qToLittleEndian(quint32(36 + sound.size()), wav.data() + 4);
    qToLittleEndian(quint32(sound.size()), wav.data() + 40);
    j.drop.writeBytes("empty.wav", wav + sound);
    QVERIFY(j.read(wk::test::usualRequest()));
    bool opened = false;
    j->newLetter([&](const QString&, const QString&) { opened = true; });
    QVERIFY(opened);
    // 44100 bytes at 22050 bytes a second give the 2.0 s in the line.
    QVERIFY2(j.log.contains("DICTATION - WARNING - the recording template empty.wav holds 2.0 s "
                            "of sound: every recording starts with it"),
             qPrintable(j.log.join('\n')));
}

void TestDictateLetterJob::savingTheRecordings_data() {
    QTest::addColumn<int>("bodyFailures");
    QTest::addColumn<int>("notesFailures");
    QTest::addColumn<bool>("saved");
    QTest::addColumn<QStringList>("bodyCalls");
    QTest::addColumn<QStringList>("notesCalls");
    QTest::addColumn<QStringList>("logLines");
    // mediaplayer2 in the log lines is the body and mediaplayer1 the notes. The body is saved
    // first.
    QTest::newRow("both saved") << 0 << 0 << true << QStringList{"stop", "save"}
                                << QStringList{"stop", "save"} << QStringList{};
    // Each try is a full stop and save. One failure leaves just the exception line, since the
    // second try succeeded.
    QTest::newRow("body saved on the second try")
        << 1 << 0 << true << QStringList{"stop", "save", "stop", "save"}
        << QStringList{"stop", "save"} << QStringList{"DICTATION - exception saving mediaplayer2"};
    // After two failed tries the body is given up and the notes recorder is not touched at all.
    // Nothing may be sent when either recording is unsaved.
    QTest::newRow("body not saved: notes not tried")
        << 2 << 0 << false << QStringList{"stop", "save", "stop", "save"} << QStringList{}
        << QStringList{"DICTATION - exception saving mediaplayer2",
                       "DICTATION - ERROR - mediaplayer2 could not be saved: disk full",
                       "DICTATION - ERROR - recordings not saved, nothing sent"};
    // The body was already saved when the notes failed, but the result is the same: no length is
    // returned and nothing is sent.
    QTest::newRow("notes not saved")
        << 0 << 2 << false << QStringList{"stop", "save"}
        << QStringList{"stop", "save", "stop", "save"}
        << QStringList{"DICTATION - exception saving mediaplayer1",
                       "DICTATION - ERROR - mediaplayer1 could not be saved: disk full",
                       "DICTATION - ERROR - recordings not saved, nothing sent"};
}

// Sets how many saves fail on each recorder and compares the calls, the log and the result. The
// result is the body's length when both are saved and empty otherwise, so one value tells the
// caller both whether to go on and what to report.
void TestDictateLetterJob::savingTheRecordings() {
    QFETCH(int, bodyFailures);
    QFETCH(int, notesFailures);
    QFETCH(bool, saved);
    QFETCH(QStringList, bodyCalls);
    QFETCH(QStringList, notesCalls);
    QFETCH(QStringList, logLines);
    Job j;
    FakeRecorder notes;
    FakeRecorder body;
    j.prepare(notes, body);
    // The length in milliseconds comes back as text, "12345", the form in which it goes into the
    // result file.
    body.setSound(12345);
    body.failSaves = bodyFailures;
    notes.failSaves = notesFailures;
    // Opening the files has left calls and log lines, which are cleared so that only the saving is
    // compared.
    body.calls.clear();
    notes.calls.clear();
    j.log.clear();
    const std::optional<QString> length = j->saveRecordings(body, notes);
    QCOMPARE(length.has_value(), saved);
    if (saved) {
        QCOMPARE(*length, QStringLiteral("12345"));
    }
    QCOMPARE(body.calls, bodyCalls);
    QCOMPARE(notes.calls, notesCalls);
    QCOMPARE(j.log, logLines);
}

// The body is closed first and its failure is logged but not passed on, so the notes are closed as
// well. The recordings are saved by then, and the final line is logged either way.
void TestDictateLetterJob::closingSavedPlayers() {
    Job j(Job::Site::None);
    QStringList closed;
    j->closeSavedPlayers(
        [&] {
            closed.append("body");
            throw wk::audio::AudioError("gone");
        },
        [&] { closed.append("notes"); });
    QCOMPARE(closed, (QStringList{"body", "notes"}));
    QCOMPARE(j.log, (QStringList{"DICTATION - exception closing mediaplayer2",
                                 "DICTATION - Media Player controls saved and closed"}));
}

void TestDictateLetterJob::sendingConvertsAndReports() {
    Job j;
    // The converter is a shell script. It writes down the arguments it was given and puts 6000
    // bytes into its second argument, the target, which is enough to count as converted at the
    // first try.
    j.drop.writeProgram(
        "WAV2WMA.exe",
        "printf '%s\\n' \"$@\" > \"$DROP/args.txt\"\nhead -c 6000 /dev/zero > \"$2\"");
    QVERIFY(j.read({"Smith", "Dr Adams", "n.wav", "b.wav", "b.wma"}));
    // This request uses names other than the usual ones, so the recording to convert has to be put
    // there by hand.
    j.drop.writeBytes("b.wav", wk::test::emptyWav());
    j.log.clear();
    int detailsRead = 0;
    int retries = 0;
    // Takes the letter from conversion to result. The first callback supplies the window's fields
    // when they are needed, the last one runs when the converter is tried again.
    j->sendLetter(
        [&] {
            ++detailsRead;
            // Read once the converter has run: the window's controls as they are then.
            return j.drop.exists("b.wma") ? kDetails : LetterDetails{};
        },
        QStringLiteral("12345"), [&] { ++retries; });
    QCOMPARE(detailsRead, 1);
    QCOMPARE(retries, 0);
    QVERIFY(!j->converting());
    // The command line keeps the site's Windows form, while the program itself is started with the
    // real paths in the drop folder, as args.txt shows.
    QCOMPARE(j.services.programs().commandLines(),
             QStringList{"c:\\corbeck\\WAV2WMA.exe \"c:\\corbeck\\b.wav\" \"c:\\corbeck\\b.wma\""});
    QCOMPARE(QString::fromUtf8(j.drop.readBytes("args.txt")).split('\n', Qt::SkipEmptyParts),
             (QStringList{j.drop.path("b.wav"), j.drop.path("b.wma")}));
    // Six lines in a fixed order: author, remark, letter type, length, the word COMPLETED and the
    // method. They are ANSI text with Windows line ends, so the comparison is made on bytes.
    QCOMPARE(j.drop.readBytes("dictateme.ok"),
             wk::text::toAnsi(QStringLiteral("Dr Zoë\r\nurgent – café\r\nTo GP\r\n12345\r\n"
                                             "COMPLETED\r\nSecretary\r\n")));
    QCOMPARE(j.log,
             (QStringList{"DICTATION - WAV2WMA.EXE run", "DICTATION - WAV2WMA.EXE completed OK",
                          "DICTATION - dictateme.ok opened", "DICTATION - dictateme.ok written",
                          "DICTATION - dictateme.ok closed"}));
}

// What the converter wrote to standard error follows each failure line, its own run's;
// a conversion that worked logs no reason, whatever its exit code.
void TestDictateLetterJob::converterReasonFollowsEachFailure() {
    Job j;
    // The script keeps its run number in a file, because each run is a new process. The number in
    // the message shows that a reason belongs to its own run and was not carried over from the
    // first.
    j.drop.writeProgram("WAV2WMA.exe",
                        "n=$(cat \"$DROP/n\" 2>/dev/null || echo 0); n=$((n+1)); echo $n > "
                        "\"$DROP/n\"\necho \"codec missing (try $n)\" >&2\nexit 2");
    QVERIFY(j.read(wk::test::usualRequest()));
    j->sendLetter([] { return kDetails; }, QStringLiteral("3000"), [] {});
    QVERIFY2(wk::test::containsInOrder(
                 j.log, {"DICTATION - WAV2WMA.EXE FAILED - no WMA file created !! - retrying.....",
                         "DICTATION - WAV2WMA.EXE wrote: codec missing (try 1)",
                         "DICTATION - WAV2WMA.EXE FAILED AGAIN !!- no WMA file created.",
                         "DICTATION - WAV2WMA.EXE wrote: codec missing (try 2)"}),
             qPrintable(j.log.join('\n')));

    Job ok;
    // Exit code 7 and a line on standard error, but a file of 9000 bytes: the file decides, so
    // this is a success and the text is not logged.
    ok.drop.writeProgram(
        "WAV2WMA.exe", "head -c 9000 /dev/zero > \"$2\"; echo 'licence expires soon' >&2; exit 7");
    QVERIFY(ok.read(wk::test::usualRequest()));
    ok->sendLetter([] { return kDetails; }, QStringLiteral("3000"), [] {});
    QVERIFY(ok.log.contains("DICTATION - WAV2WMA.EXE completed OK"));
    for (const QString& line : ok.log) {
        QVERIFY2(!line.contains(QStringLiteral(" wrote: ")), qPrintable(line));
    }
}

void TestDictateLetterJob::converterFailures_data() {
    QTest::addColumn<QString>("script");  // empty: no converter at all
    QTest::addColumn<bool>("staleWma");   // another letter's WMA of that name lies there
    QTest::addColumn<int>("runs");
    QTest::addColumn<bool>("retried");
    QTest::addColumn<bool>("failedAgain");
    QTest::addColumn<bool>("wmaLeft");
    // Each run adds one line to runs.txt, which is how the test counts starts.
    const QString count = "echo run >> \"$DROP/runs.txt\"\n";
    // A converter that cannot be started is treated like one that wrote nothing: one retry, then
    // the failure line.
    QTest::newRow("missing converter") << QString() << false << 0 << true << true << false;
    QTest::newRow("writes nothing") << count << false << 2 << true << true << false;
    // The old file has 9000 bytes and would pass for a good conversion. It must be gone before the
    // converter runs, or another letter's sound would be sent.
    QTest::newRow("stale wma, converter fails")
        << count + "exit 1" << true << 2 << true << true << false;
    // A file this small causes a retry, although the 6000 bytes above were accepted at once. After
    // the second run it is kept and no second failure is logged: by then it is enough that a file
    // exists.
    QTest::newRow("5035 bytes") << count + "head -c 5035 /dev/zero > \"$2\"" << false << 2 << true
                                << false << true;
    // At the first run runs.txt has one line, so the test fails and nothing is written. At the
    // second it has two and the file is made.
    QTest::newRow("second try works")
        << count + "[ $(wc -l < \"$DROP/runs.txt\") -ge 2 ] && head -c 9000 /dev/zero > \"$2\""
        << false << 2 << true << false << true;
    QTest::newRow("exit code is not looked at") << count + "head -c 9000 /dev/zero > \"$2\"; exit 7"
                                                << false << 1 << false << false << true;
}

// A conversion is tried at most twice, and even a complete failure does not stop the letter: the
// result file has the same six lines in every row.
void TestDictateLetterJob::converterFailures() {
    QFETCH(QString, script);
    QFETCH(bool, staleWma);
    QFETCH(int, runs);
    QFETCH(bool, retried);
    QFETCH(bool, failedAgain);
    QFETCH(bool, wmaLeft);
    Job j;
    // Removes the converter that came with the usual site, so an empty script really means there
    // is none.
    QFile::remove(j.drop.path("WAV2WMA.exe"));
    if (!script.isEmpty()) {
        j.drop.writeProgram("WAV2WMA.exe", script);
    }
    if (staleWma) {
        j.drop.writeBytes("body1.wma", QByteArray(9000, 'x'));
    }
    QVERIFY(j.read(wk::test::usualRequest()));
    int retries = 0;
    j->sendLetter([] { return kDetails; }, QStringLiteral("3000"), [&] { ++retries; });
    QCOMPARE(QString::fromUtf8(j.drop.readBytes("runs.txt")).count("run"), runs);
    // The callback runs once before the second try and not again when that fails too.
    QCOMPARE(retries, retried ? 1 : 0);
    QCOMPARE(
        j.log.contains("DICTATION - WAV2WMA.EXE FAILED - no WMA file created !! - retrying....."),
        retried);
    QCOMPARE(j.log.contains("DICTATION - WAV2WMA.EXE FAILED AGAIN !!- no WMA file created."),
             failedAgain);
    QCOMPARE(j.drop.exists("body1.wma"), wmaLeft);
    // The result is written in every case.
    const QStringList result = wk::text::readLines(j.drop.path("dictateme.ok"));
    QCOMPARE(result, (QStringList{QStringLiteral("Dr Zoë"), QStringLiteral("urgent – café"),
                                  "To GP", "3000", "COMPLETED", "Secretary"}));
}

// A pasted tab or line break in a field must not shift the lines the practice system reads.
void TestDictateLetterJob::typedTextKeepsNoControlCharacters() {
    // A tab becomes a blank, so the words stay apart. Line breaks, escape and delete are dropped
    // without a blank, which turns "urgent\r\nnow" into "urgentnow".
    const LetterDetails typed{QStringLiteral("Dr\tZoë"), QStringLiteral("urgent\r\nnow\x1b"),
                              QStringLiteral("To\nGP"), QStringLiteral("Secretary\x7f")};
    QCOMPARE(resultLines(typed, QStringLiteral("3000")),
             (QStringList{QStringLiteral("Dr Zoë"), "urgentnow", "ToGP", "3000", "COMPLETED",
                          "Secretary"}));
}

// The limit is real time and grows with the body's length: a converter that hangs is
// stopped after it, both times.
void TestDictateLetterJob::hangingConverterIsStopped() {
    Job j;
    // `exec` replaces the shell with sleep, so the process number written down is that of the
    // program that hangs. It also writes 7000 bytes first, to show that the output of a stopped
    // run is not taken as a good file.
    j.drop.writeProgram("WAV2WMA.exe",
                        "echo $$ >> \"$DROP/pids.txt\"\nhead -c 7000 /dev/zero > \"$2\"\n"
                        "exec sleep 60");
    FakeRecorder notes;
    FakeRecorder body;
    j.prepare(notes, body);
    // A short body keeps the test short, because its length is added to the limit.
    body.setSound(400);
    QVERIFY(j->saveRecordings(body, notes).has_value());
    j->setConverterTimeLimit(100);  // with the body's 400 ms: half a second each time
    // Pauses are instant in these services but the converter's limit is not, so it is measured
    // with a real clock.
    QElapsedTimer clock;
    clock.start();
    j->sendLetter([] { return kDetails; }, QStringLiteral("400"), [] {});
    const qint64 took = clock.elapsed();
    // Two runs of 100 + 400 ms take at least 1000 ms. The upper bound is far below the 60 seconds
    // of a single sleep, so passing it means that neither run was waited out.
    QVERIFY2(took >= 1000 && took < 20000, qPrintable(QString::number(took)));
    const QStringList pids =
        QString::fromUtf8(j.drop.readBytes("pids.txt")).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(pids.size(), 2);
    for (const QString& pid : pids) {
        // A running process has an entry under /proc, so its absence shows that the converter was
        // ended and not merely abandoned.
        QVERIFY2(!QFile::exists("/proc/" + pid.trimmed()), "the converter still runs");
    }
    QVERIFY(!j.drop.exists("body1.wma"));
    // Half a second is 0 in whole seconds, hence the odd-looking text. It is logged once for each
    // of the two runs.
    QCOMPARE(j.log.count("DICTATION - ERROR - WAV2WMA.EXE still running after 0 seconds - "
                         "stopped"),
             2);
    QVERIFY(j.log.contains("DICTATION - WAV2WMA.EXE FAILED AGAIN !!- no WMA file created."));
    // The result is written after a stopped converter too; index 3 is its fourth line, the length.
    QCOMPARE(wk::text::readLines(j.drop.path("dictateme.ok")).value(3), QStringLiteral("400"));
}

// A failure to write the result is logged and not thrown, so `sendLetter()` returns normally. The
// folder that was in the way is left as it is.
void TestDictateLetterJob::resultThatCannotBeWritten() {
    Job j(Job::Site::None);
    QVERIFY(j.read(wk::test::usualRequest()));
    // A folder under the result's name makes it impossible to write a file there.
    QVERIFY(QDir(j.drop.root()).mkdir("dictateme.ok"));
    j->sendLetter([] { return kDetails; }, QStringLiteral("3000"), [] {});
    QVERIFY(QFileInfo(j.drop.path("dictateme.ok")).isDir());
    QVERIFY(!j.log.contains("DICTATION - dictateme.ok opened"));
    // The converter's failure lines say FAILED and not ERROR, so the filter finds the result's
    // line alone.
    QCOMPARE(j.log.filter("ERROR").size(), 1);
    QVERIFY2(j.log.last().startsWith("DICTATION - ERROR - dictateme.ok cannot be written: "),
             qPrintable(j.log.last()));
}

// A quit while the converter runs: the letter stops there, without a result or an ERROR
// line, and the job is no longer converting.
void TestDictateLetterJob::applicationEndingStopsTheLetter() {
    Job j;
    j.drop.writeProgram("WAV2WMA.exe", "exec sleep 30");
    QVERIFY(j.read(wk::test::usualRequest()));
    // Asks for the quit as soon as the converter has started, so the job is certain to be waiting
    // for it at that moment.
    j.services.programs().onStart = [&](const QString&) { j.services.lifetime().requestQuit(); };
    bool retried = false;
    // The exception passes through `sendLetter()` to the caller, so no later step of the letter is
    // carried out.
    QVERIFY_THROWS_EXCEPTION(
        wk::ApplicationEnding,
        j->sendLetter([] { return kDetails; }, QStringLiteral("3000"), [&] { retried = true; }));
    QVERIFY(!retried);
    // The flag has to be cleared on the way out by exception as well, or the job would seem busy
    // for good.
    QVERIFY(!j->converting());
    QVERIFY(!j.drop.exists("dictateme.ok"));
    QVERIFY(j.log.filter("ERROR").isEmpty());
}

void TestDictateLetterJob::closing_data() {
    QTest::addColumn<Answer>("answer");
    QTest::addColumn<bool>("close");
    QTest::newRow("yes") << Answer::Yes << true;
    QTest::newRow("no") << Answer::No << false;
}

void TestDictateLetterJob::closing() {
    QFETCH(Answer, answer);
    QFETCH(bool, close);
    Job j(Job::Site::None);
    // Takes the place of the standing answer Yes, so the No row really tests a refusal.
    j.services.prompts().queue(answer);
    // No window exists in this test, so the prompt gets no parent.
    QCOMPARE(j->confirmClose(nullptr), close);
    // One question for each attempt to close, whichever answer is given.
    QCOMPARE(j.services.prompts().prompts().size(), 1);
    QCOMPARE(j.services.prompts().prompts().first().text,
             QStringLiteral("Are you sure you want to close dictation ?"));
    QCOMPARE(j.services.prompts().prompts().first().buttons, wk::ui::Buttons::YesNo);
}

void TestDictateLetterJob::sessionEnd_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("saveFailures");
    QTest::addColumn<bool>("keptInStore");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<QString>("logLine");
    QTest::newRow("saved") << "body1.wav" << 0 << false << QStringList{"stop", "save"}
                           << "DICTATION - session ended - body1.wav saved";
    // Only one try is made at the session's end, unlike the two of `saveRecordings()`. When it
    // fails, the recorder is closed with its store kept, so the sound is not lost.
    QTest::newRow("cannot be saved: kept")
        << "body1.wav" << 1 << true << QStringList{"stop", "save", "close keeping store"}
        << "DICTATION - ERROR - session ended - body1.wav could not be saved, kept for the "
           "next start: disk full";
    // Saving works, but the name matches body.wav on the tidy-up list when case is ignored. The
    // file would be removed later, so the store is kept as a second copy and the result is true.
    QTest::newRow("the tidy-up would remove it: kept")
        << "Body.wav" << 0 << true << QStringList{"stop", "save", "close keeping store"}
        << "DICTATION - session ended - Body.wav saved";
}

// Saves a recording that is still running when the session ends. The result says whether the store
// was kept: true after a failed save, or when the saved file itself would not survive the tidy-up.
void TestDictateLetterJob::sessionEnd() {
    QFETCH(QString, name);
    QFETCH(int, saveFailures);
    QFETCH(bool, keptInStore);
    QFETCH(QStringList, calls);
    QFETCH(QString, logLine);
    // The last row rests on this name being in the list; checked here so that a change of the list
    // shows up as such.
    QVERIFY(wk::tidyUpFiles().contains("body.wav"));
    Job j(Job::Site::None);
    j.drop.writeBytes(name, wk::test::emptyWav());
    FakeRecorder recorder;
    recorder.open(j.drop.path(name));
    // Recording is left running, so the stop among the expected calls is made by the job itself.
    recorder.record(wk::audio::RecordMode::Insert);
    recorder.advance(3000);
    recorder.failSaves = saveFailures;
    // Opening and recording have left calls of their own, which are not part of what the session's
    // end does.
    recorder.calls.clear();
    QCOMPARE(j->saveAtSessionEnd(recorder, name), keptInStore);
    QCOMPARE(recorder.calls, calls);
    QCOMPARE(j.log, QStringList{logLine});
}

// The job needs no window, so an application object without a user interface is enough and the
// test runs without a display.
QTEST_GUILESS_MAIN(TestDictateLetterJob)
#include "tst_dictateletterjob.moc"
