#include "core/dispatcher.h"
#include "core/log.h"
#include "core/waits.h"
#include "platform/os/dropfolder.h"
#include "platform/text/ansitext.h"
#include "tests/support/testsupport.h"

#include <sys/stat.h>
#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <QtTest>

namespace {

// A window standing in for a request's window: it takes its request file when shown,
// as the real windows do, records what happened, and closes itself.
class StandInWindow : public QDialog {
public:
    StandInWindow(QStringList* journal, QString name, QString request)
        : journal_(journal), name_(std::move(name)), request_(std::move(request)) {}

protected:
    void showEvent(QShowEvent* e) override {
        QDialog::showEvent(e);
        journal_->append(name_ + " shown");
        wk::os::dropFileDelete(request_);
        QTimer::singleShot(0, this, &QDialog::accept);
    }

private:
    QStringList* journal_;
    QString name_;
    QString request_;
};

}  // namespace

class TestDispatcher : public QObject {
    Q_OBJECT
private slots:
    void init() {
        wk::ActivityLog::instance().setEnabled(true);
        journal_.clear();
        minimised_ = 0;
        services_ = std::make_unique<wk::test::TestServices>(wk::test::TestServices::Time::Instant);
    }
    void cleanup() {
        services_.reset();
        wk::ActivityLog::instance().setEnabled(false);
    }

    void servesEveryRequestPresentInItsOrder() {
        wk::test::DropFolder drop;
        drop.writeRequest("dictateme.msg", {"x"});
        drop.writeRequest("scanme.msg", {"Smith"});
        wk::RequestDispatcher dispatcher = makeDispatcher();
        dispatcher.tick();
        QCOMPARE(journal_, (QStringList{"scan shown", "dictation shown"}));
        QCOMPARE(drop.logMessages(),
                 (QStringList{"SCANNING - scanme.msg detected",
                              "SCANNING - scanme.msg NewScanForm created",
                              "SCANNING - Scan Complete - OK", "DICTATION - dictateme.msg detected",
                              "DICTATION - completed -ok", "Watchkeep minised"}));
        QCOMPARE(minimised_, 2);
    }

    void captureRemovesStaleResultsBeforeItsWindow() {
        wk::test::DropFolder drop;
        drop.writeRequest("captureme.msg", {"Smith"});
        for (const char* stale : {"captureme.jpg", "CAPTUREME.OK", "captureme.tok"}) {
            drop.writeBytes(stale, "old");
        }
        wk::RequestDispatcher dispatcher = makeDispatcher();
        dispatcher.windows().videoCapture = [this, &drop] {
            // By the time the window exists the old results are gone.
            journal_ << QString("stale left: %1")
                            .arg(drop.exists("captureme.jpg") + drop.exists("CAPTUREME.OK") +
                                 drop.exists("captureme.tok"));
            return std::make_unique<StandInWindow>(&journal_, "capture", "captureme.msg");
        };
        dispatcher.tick();
        QCOMPARE(journal_, (QStringList{"stale left: 0", "capture shown"}));
        QCOMPARE(drop.logMessages(),
                 (QStringList{"CAPTURE - captureme.msg detected",
                              "SCANNING - captureme.msg VideoCapture form created",
                              "SCANNING - Capture Complete - OK"}));
    }

    void tabletRequestNamesTheNoteImage() {
        wk::test::DropFolder drop;
        drop.writeRequest("tabletme.msg", {u"Zoë Ñúñez 12.jpg"_qs, "ignored"});
        drop.writeBytes("tabletme.ok", "old");
        QString load, save;
        wk::RequestDispatcher dispatcher = makeDispatcher();
        dispatcher.windows().handwriting = [&](const QString& l, const QString& s) {
            load = l;
            save = s;
            return std::make_unique<StandInWindow>(&journal_, "notes", "tabletme.msg");
        };
        dispatcher.tick();
        QVERIFY(!drop.exists("tabletme.ok"));
        QCOMPARE(dispatcher.tabletRequestLine(), u"Zoë Ñúñez 12.jpg"_qs);
        QCOMPARE(load, u"c:\\corbeck\\Zoë Ñúñez 12.jpg"_qs);
        QCOMPARE(save, load);
        QCOMPARE(drop.logMessages(),
                 (QStringList{"TABLET - tabletme.msg detected",
                              u"TABLET - data read from tabletme.msg : Zoë Ñúñez 12.jpg"_qs,
                              "TABLE - Handwriting input complete - OK"}));
    }

    void photoLogsNoCompletionLine() {
        wk::test::DropFolder drop;
        drop.writeRequest("scanphotome.msg", {"x"});
        wk::RequestDispatcher dispatcher = makeDispatcher();
        dispatcher.tick();
        QCOMPARE(journal_, QStringList{"photo shown"});
        QCOMPARE(drop.logMessages(), QStringList{"SCANPHOTO - scanphotome.msg detected"});
        QCOMPARE(minimised_, 1);
    }

    void aWindowThatCannotBeCreatedLeavesItsRequestAndEndsTheTick() {
        wk::test::DropFolder drop;
        drop.writeRequest("scanme.msg", {"Smith"});
        drop.writeRequest("scanphotome.msg", {"x"});
        wk::RequestDispatcher dispatcher = makeDispatcher();
        dispatcher.windows().scanDocument = nullptr;  // not plugged in
        dispatcher.tick();
        dispatcher.tick();
        QVERIFY(drop.exists("scanme.msg"));
        // The later check never ran: the failure ended each tick silently.
        QVERIFY(journal_.isEmpty());
        QCOMPARE(drop.logMessages(),
                 (QStringList{"SCANNING - scanme.msg detected", "SCANNING - scanme.msg detected"}));
        QCOMPARE(minimised_, 0);
    }

    void anUnreadableTabletRequestStaysForTheNextTick() {
        wk::test::DropFolder drop;
        QVERIFY(::mkfifo(QFile::encodeName(drop.path("tabletme.msg")).constData(), 0600) == 0);
        wk::RequestDispatcher dispatcher = makeDispatcher();
        dispatcher.tick();
        QVERIFY(drop.exists("tabletme.msg"));
        QCOMPARE(drop.logMessages(), QStringList{"TABLET - tabletme.msg detected"});
        QVERIFY(journal_.isEmpty());
    }

    // A request the dispatcher reads itself and that can never be read (a line beyond the
    // limit) is taken and refused once, not tried again at every tick.
    void aRequestWithAnOverlongLineIsRefusedOnce_data() {
        QTest::addColumn<QString>("request");
        QTest::addColumn<QString>("detected");
        QTest::newRow("tablet") << "tabletme.msg"
                                << "TABLET - tabletme.msg detected";
        QTest::newRow("transcription") << "transcribeme.msg"
                                       << "TRANSCRIPTION - transcribeme.msg detected";
        QTest::newRow("booking") << "quellby1.msg" << QString();
    }
    void aRequestWithAnOverlongLineIsRefusedOnce() {
        QFETCH(QString, request);
        QFETCH(QString, detected);
        wk::test::DropFolder drop;
        drop.writeBytes(request, QByteArray(wk::text::kMaxLineBytes + 1, 'A') + "\r\n");
        wk::RequestDispatcher dispatcher = makeDispatcher();
        dispatcher.tick();
        dispatcher.tick();
        QVERIFY(!drop.exists(request));
        QStringList expected;
        if (!detected.isEmpty()) {
            expected << detected;
        }
        expected << QStringLiteral(
                        "Watchkeep - ERROR - %1 refused - line 1 of %1 is longer "
                        "than 1048576 bytes")
                        .arg(request);
        QCOMPARE(drop.logMessages(), expected);
        QVERIFY(journal_.isEmpty());
    }

    // A request file beyond the size limit is taken and refused once, at once, like one
    // with an overlong line: it is never read, and never tried again.
    void aRequestTooLargeIsRefusedOnce() {
        wk::test::DropFolder drop;
        drop.writeBytes("tabletme.msg", QByteArray("note.jpg\r\n").repeated(300000));
        wk::RequestDispatcher dispatcher = makeDispatcher();
        dispatcher.tick();
        dispatcher.tick();
        QVERIFY(!drop.exists("tabletme.msg"));
        QCOMPARE(drop.logMessages(),
                 QStringList({"TABLET - tabletme.msg detected",
                              "Watchkeep - ERROR - tabletme.msg refused - tabletme.msg is 3000000 "
                              "bytes, more than the 2 MB a request or list may hold; it is not "
                              "read"}));
        QVERIFY(journal_.isEmpty());
    }

    void nothingOpensOnceTheApplicationIsEnding() {
        wk::test::DropFolder drop;
        drop.writeRequest("scanme.msg", {"Smith"});
        wk::RequestDispatcher dispatcher = makeDispatcher();
        services_->lifetime().requestQuit(0);
        dispatcher.tick();
        QVERIFY(journal_.isEmpty());
        QVERIFY(drop.exists("scanme.msg"));
    }

    void theSessionEndingDuringAWindowEndsTheTick() {
        wk::test::DropFolder drop;
        drop.writeRequest("scanme.msg", {"Smith"});
        drop.writeRequest("scanphotome.msg", {"x"});
        QDialog* open = nullptr;
        services_->services().lifetime = std::make_shared<wk::Lifetime>([&](int) {
            open = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (open) {
                open->reject();
            }
        });
        wk::RequestDispatcher dispatcher = makeDispatcher();
        wk::Lifetime& lifetime = *services_->services().lifetime;
        dispatcher.windows().scanDocument = [this, &lifetime] {
            auto w = std::make_unique<QDialog>();
            // The session ends while the window is open: the application's loops end.
            QTimer::singleShot(0, w.get(), [&lifetime] { lifetime.requestQuit(0); });
            journal_ << "scan shown";
            return w;
        };
        dispatcher.tick();
        QVERIFY(open);
        QCOMPARE(journal_, QStringList{"scan shown"});
        QVERIFY(!drop.logMessages().contains("SCANNING - Scan Complete - OK"));
        QCOMPARE(minimised_, 0);
    }

    void aRequestStillBeingWrittenWaitsForTheNextTick() {
        wk::test::DropFolder drop;
        drop.writeRequest("scanme.msg", {"Smith"});
        drop.writeRequest("scanphotome.msg", {"x"});
        QFile writer(drop.path("scanme.msg"));
        QVERIFY(writer.open(QIODevice::Append));
        wk::RequestDispatcher dispatcher = makeDispatcher();
        dispatcher.tick();
        QVERIFY(journal_.isEmpty());
        QVERIFY(drop.exists("scanme.msg"));
        QVERIFY(drop.exists("scanphotome.msg"));
        QVERIFY(drop.logMessages().isEmpty());
        writer.close();
        dispatcher.tick();
        QCOMPARE(journal_, (QStringList{"scan shown", "photo shown"}));
        QVERIFY(!drop.exists("scanme.msg"));
    }

    void aRequestLeftOpenForWritingIsServedAfterTenSeconds_data() {
        QTest::addColumn<qint64>("later");
        QTest::addColumn<bool>("served");
        QTest::newRow("just under") << qint64(9999) << false;
        QTest::newRow("ten seconds") << qint64(10000) << true;
    }
    void aRequestLeftOpenForWritingIsServedAfterTenSeconds() {
        QFETCH(qint64, later);
        QFETCH(bool, served);
        wk::test::DropFolder drop;
        drop.writeRequest("scanme.msg", {"Smith"});
        QFile writer(drop.path("scanme.msg"));
        QVERIFY(writer.open(QIODevice::Append));
        wk::RequestDispatcher dispatcher = makeDispatcher();
        dispatcher.tick();
        services_->instantClock()->advance(later);
        dispatcher.tick();
        QCOMPARE(journal_.contains("scan shown"), served);
        QCOMPARE(drop.exists("scanme.msg"), !served);
        QCOMPARE(
            drop.logMessages().contains(
                "Watchkeep - scanme.msg still open for writing after 10 seconds - served anyway"),
            served);
    }

    void aMissingDropFolderDispatchesNothing() {
        wk::test::DropFolder drop;
        drop.writeRequest("scanme.msg", {"Smith"});
        drop.writeRequest("transcribeme.msg", {"x"});
        const QString missing = drop.path("missing");
        wk::RequestDispatcher dispatcher = makeDispatcher();
        qputenv("WATCHKEEP_DROP_FOLDER", QFile::encodeName(missing));
        dispatcher.tick();
        qputenv("WATCHKEEP_DROP_FOLDER", QFile::encodeName(drop.root()));
        QVERIFY(journal_.isEmpty());
        QCOMPARE(minimised_, 0);
        QVERIFY(!QFileInfo::exists(missing));
        QVERIFY(drop.exists("scanme.msg"));
        QVERIFY(drop.exists("transcribeme.msg"));
        QVERIFY(drop.logMessages().isEmpty());
        // The same requests are served once the folder is there again.
        dispatcher.tick();
        QCOMPARE(journal_, QStringList{"scan shown"});
        QVERIFY(!drop.exists("transcribeme.msg"));
    }

private:
    wk::RequestDispatcher makeDispatcher() {
        wk::RequestWindows windows;
        windows.scanDocument = [this] {
            return std::make_unique<StandInWindow>(&journal_, "scan", "scanme.msg");
        };
        windows.videoCapture = [this] {
            return std::make_unique<StandInWindow>(&journal_, "capture", "captureme.msg");
        };
        windows.handwriting = [this](const QString&, const QString&) {
            return std::make_unique<StandInWindow>(&journal_, "notes", "tabletme.msg");
        };
        windows.scanPhoto = [this] {
            return std::make_unique<StandInWindow>(&journal_, "photo", "scanphotome.msg");
        };
        dictation_ = std::make_unique<StandInWindow>(&journal_, "dictation", "dictateme.msg");
        windows.dictation = [this] { return dictation_.get(); };
        return wk::RequestDispatcher(*services_, std::move(windows), [this] { ++minimised_; });
    }

    QStringList journal_;
    int minimised_ = 0;
    std::unique_ptr<StandInWindow> dictation_;
    std::unique_ptr<wk::test::TestServices> services_;
};

QTEST_MAIN(TestDispatcher)
#include "tst_dispatcher.moc"
