// Requests kept aside while their window serves them: dropped when the window is gone, put
// back at the next start when the run ended under the window.

#include "core/log.h"
#include "core/requestjournal.h"
#include "tests/support/testsupport.h"

#include <QDialog>
#include <QDir>
#include <QStandardPaths>
#include <QtTest>
#include <memory>

class TestRequestJournal : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init() {
        QDir(wk::requestJournalFolder()).removeRecursively();
        wk::ActivityLog::instance().setEnabled(true);
    }
    void cleanup() { wk::ActivityLog::instance().setEnabled(false); }

    void aServedRequestLeavesNothingBehind() {
        wk::test::DropFolder drop;
        drop.writeRequest("scanme.msg", {"Ann Other"});
        wk::keepRequestInService("scanme.msg");
        QFile::remove(drop.path("scanme.msg"));  // taken by its window
        wk::releaseRequestInService("scanme.msg");
        QVERIFY(wk::putBackInterruptedRequests().isEmpty());
        QVERIFY(!drop.exists("scanme.msg"));
    }

    // The run ended under the window: the request comes back byte for byte, once.
    void anInterruptedRequestIsPutBack() {
        wk::test::DropFolder drop;
        const QByteArray bytes("Ann \xd6ther\r\nNOTES\r\n");
        drop.writeBytes("SCANME.MSG", bytes);
        drop.writeBytes("tabletme.msg", "note.jpg\r\n");
        wk::keepRequestInService("scanme.msg");
        wk::keepRequestInService("tabletme.msg");
        QFile::remove(drop.path("SCANME.MSG"));
        QFile::remove(drop.path("tabletme.msg"));

        QCOMPARE(wk::putBackInterruptedRequests(), (QStringList{"scanme.msg", "tabletme.msg"}));
        QCOMPARE(drop.readBytes("scanme.msg"), bytes);
        QCOMPARE(drop.readBytes("tabletme.msg"), QByteArray("note.jpg\r\n"));
        QVERIFY(drop.logMessages().contains(
            "Watchkeep - scanme.msg was being served when Watchkeep last ended: put back to be "
            "served again"));
        QVERIFY(wk::putBackInterruptedRequests().isEmpty());
    }

    // A newer request of the same kind is never overwritten by the old one.
    void aNewerRequestWins() {
        wk::test::DropFolder drop;
        drop.writeRequest("captureme.msg", {"old"});
        wk::keepRequestInService("captureme.msg");
        drop.writeRequest("captureme.msg", {"new"});
        QVERIFY(wk::putBackInterruptedRequests().isEmpty());
        QCOMPARE(drop.readBytes("captureme.msg"), QByteArray("new\r\n"));
        QVERIFY(QDir(wk::requestJournalFolder()).isEmpty());
    }

    // The window serving a request goes: closed after its work, the copy is dropped; taken
    // down by the end of the session (no result written, the request already taken), the
    // copy stays and the next start serves the request again. A window that could not be
    // created leaves the request in the folder and no copy behind.
    void aWindowGoneAtTheSessionEndLeavesItsRequestToTheNextStart_data() {
        QTest::addColumn<bool>("sessionEnding");
        QTest::addColumn<bool>("created");
        QTest::addColumn<bool>("servedAgain");
        QTest::newRow("closed") << false << true << false;
        QTest::newRow("session ended") << true << true << true;
        QTest::newRow("not created, session ending") << true << false << false;
    }
    void aWindowGoneAtTheSessionEndLeavesItsRequestToTheNextStart() {
        QFETCH(bool, sessionEnding);
        QFETCH(bool, created);
        QFETCH(bool, servedAgain);
        wk::test::DropFolder drop;
        const QByteArray bytes("Ann Other\r\nReferral\r\n");
        drop.writeBytes("scanme.msg", bytes);
        bool ending = false;
        auto make = wk::keptWhileServed(
            "scanme.msg",
            [&drop, created]() -> std::unique_ptr<QDialog> {
                if (!created) {
                    return nullptr;
                }
                QFile::remove(drop.path("scanme.msg"));  // the window takes its request
                return std::make_unique<QDialog>();
            },
            [&ending] { return ending; });

        std::unique_ptr<QDialog> window = make();
        QCOMPARE(window != nullptr, created);
        ending = sessionEnding;
        if (sessionEnding) {
            QCOMPARE(wk::noteRequestsInServiceAtSessionEnd(),
                     created ? QStringList{"scanme.msg"} : QStringList{});
        }
        window.reset();

        const QString keptLine = QStringLiteral(
            "Watchkeep - scanme.msg was being served when the session ended: kept to be served "
            "again at the next start");
        QCOMPARE(drop.logMessages().contains(keptLine), servedAgain);
        if (!created) {
            QCOMPARE(drop.readBytes("scanme.msg"), bytes);
            QVERIFY(wk::putBackInterruptedRequests().isEmpty());
            return;
        }
        QVERIFY(!drop.exists("scanme.msg"));
        QCOMPARE(wk::putBackInterruptedRequests(),
                 servedAgain ? QStringList{"scanme.msg"} : QStringList{});
        QCOMPARE(drop.exists("scanme.msg"), servedAgain);
        if (servedAgain) {
            QCOMPARE(drop.readBytes("scanme.msg"), bytes);
        }
    }

    void aMissingRequestIsNotKept() {
        wk::test::DropFolder drop;
        wk::keepRequestInService("scanme.msg");
        QVERIFY(wk::putBackInterruptedRequests().isEmpty());
        QVERIFY(!drop.exists("scanme.msg"));
    }
};

QTEST_MAIN(TestRequestJournal)
#include "tst_requestjournal.moc"
