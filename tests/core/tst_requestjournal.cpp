// Requests kept aside while their window serves them: dropped when the window is gone, put
// back at the next start when the run ended under the window.

#include "core/log.h"
#include "core/requestjournal.h"
#include "tests/support/testsupport.h"

#include <QDir>
#include <QStandardPaths>
#include <QtTest>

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

    void aMissingRequestIsNotKept() {
        wk::test::DropFolder drop;
        wk::keepRequestInService("scanme.msg");
        QVERIFY(wk::putBackInterruptedRequests().isEmpty());
        QVERIFY(!drop.exists("scanme.msg"));
    }
};

QTEST_GUILESS_MAIN(TestRequestJournal)
#include "tst_requestjournal.moc"
