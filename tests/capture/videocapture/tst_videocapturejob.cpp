// The capture request without its window, on a temporary drop folder and an instant
// clock: the request read and taken, Save's order (picture first, then the result through
// its token file) with its lines and log lines, a failed frame capture, Cancel, the
// lost device's log line, and the live picture's fitted size.

#include "capture/videocapturejob.h"
#include "core/dates.h"
#include "core/log.h"
#include "platform/camera/videosource.h"
#include "platform/text/ansitext.h"
#include "tests/support/testsupport.h"

#include <QDate>
#include <QDir>
#include <QtTest>

using wk::capture::CaptureRequest;
using wk::capture::VideoCaptureJob;
using wk::test::DropFolder;
using wk::test::TestServices;

class TestVideoCaptureJob : public QObject {
    Q_OBJECT

private slots:
    void init() { wk::ActivityLog::instance().setEnabled(true); }
    void cleanup() { wk::ActivityLog::instance().setEnabled(false); }

    void takeRequestReadsAndDeletesIt_data() {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("categories");
        QTest::newRow("name and categories") << QByteArray("Smith John\r\nSkin\r\nWound\r\n")
                                             << "Smith John" << QStringList{"Skin", "Wound"};
        QTest::newRow("single line") << QByteArray("Jones\r\n") << "Jones" << QStringList{};
        // Empty lines count as categories. After "Ann" come an empty line, "Eye" and another empty
        // line, giving three entries, and the last line ending adds no fourth.
        QTest::newRow("empty lines kept")
            << QByteArray("Ann\r\n\r\nEye\r\n\r\n") << "Ann" << QStringList{"", "Eye", ""};
        // The bytes EB, FC and E9 are single 8-bit characters. Read as UTF-8 they would be invalid
        // and the names would be spoilt.
        QTest::newRow("8-bit text")
            << QByteArray("Zo\xEB M\xFCller\r\nD\xE9rmatologie\r\n")
            << QString::fromUtf8("Zoë Müller") << QStringList{QString::fromUtf8("Dérmatologie")};
        // A bare LF ends a line as well, and a last line without any ending still counts.
        QTest::newRow("LF only, no last ending")
            << QByteArray("Lee\nNail\nScalp") << "Lee" << QStringList{"Nail", "Scalp"};
        QTest::newRow("empty file") << QByteArray() << "" << QStringList{};
    }

    void takeRequestReadsAndDeletesIt() {
        QFETCH(QByteArray, request);
        DropFolder drop;
        TestServices services(TestServices::Time::Instant);
        drop.writeBytes("captureme.msg", request);
        VideoCaptureJob job(services);
        const CaptureRequest asked = job.takeRequest();
        QTEST(asked.name, "name");
        QTEST(asked.categories, "categories");
        // Taking a request removes its file, even an empty one, and a normal read leaves no line
        // in the log.
        QVERIFY(!drop.exists("captureme.msg"));
        QVERIFY(drop.logMessages().isEmpty());
    }

    void missingRequestReadsAsEmpty() {
        DropFolder drop;
        TestServices services(TestServices::Time::Instant);
        VideoCaptureJob job(services);
        const CaptureRequest asked = job.takeRequest();
        QCOMPARE(asked.name, QString());
        QVERIFY(asked.categories.isEmpty());
        // A missing request is not an error and is not logged, in contrast to one that exists but
        // cannot be read.
        QVERIFY(drop.logMessages().isEmpty());
    }

    void unreadableRequestReadsAsEmptyWithAnErrorLine() {
        DropFolder drop;
        TestServices services(TestServices::Time::Instant);
        // A folder under the request's name cannot be read as one.
        QVERIFY(QDir(drop.root()).mkdir("captureme.msg"));
        VideoCaptureJob job(services);
        const CaptureRequest asked = job.takeRequest();
        QCOMPARE(asked.name, QString());
        QVERIFY(asked.categories.isEmpty());
        const QStringList log = drop.logMessages();
        // Compares just the start of the line, because the reason after the last dash comes from
        // the system and may differ between platforms.
        QVERIFY2(std::any_of(log.begin(), log.end(),
                             [](const QString& line) {
                                 return line.startsWith(QStringLiteral(
                                     "CAPTURE - ERROR - captureme.msg could not be read - "));
                             }),
                 qPrintable(log.join('\n')));
    }

    // A tab or a pasted line break typed in a field stays inside its own line.
    void saveKeepsNoControlCharacters() {
        DropFolder drop;
        TestServices services(TestServices::Time::Instant);
        VideoCaptureJob job(services);
        // The tab becomes a blank, while CR, LF and the escape character are dropped: "Left, tab,
        // forearm, CR LF, healing, escape" gives "Left forearmhealing", and "Wou, LF, nd" gives
        // "Wound".
        const QString date =
            job.save([&](const QString&) { drop.writeBytes("captureme.jpg", "picture"); },
                     QStringLiteral("Left\tforearm\r\nhealing\x1b"), QStringLiteral("Wou\nnd"));
        // The whole file is compared. A line break that got through would add a line, and a reader
        // taking the category from the third line would get the wrong text.
        QCOMPARE(drop.readBytes("captureme.ok"),
                 (date + QStringLiteral("\r\nLeft forearmhealing\r\nWound\r\n")).toLatin1());
    }

    void saveWritesThePictureFirstThenTheResult_data() {
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("category");
        QTest::newRow("8-bit description")
            << QString::fromUtf8("Left forearm, café-au-lait") << "Wound";
        QTest::newRow("typed category, no description") << ""
                                                        << "Dermoscopy";
        // With both texts empty the file still has three lines, the last two empty, so the
        // position of each value stays fixed.
        QTest::newRow("nothing") << ""
                                 << "";
    }

    void saveWritesThePictureFirstThenTheResult() {
        QFETCH(QString, description);
        QFETCH(QString, category);
        DropFolder drop;
        TestServices services(TestServices::Time::Instant);
        VideoCaptureJob job(services);
        QStringList framePaths;
        bool resultBeforePicture = false;
        const QString date = job.save(
            [&](const QString& path) {
                framePaths << path;
                // Looks at the folder at the very moment the picture is asked for. Neither the
                // token nor the result may exist yet, so a finished result implies that its
                // picture was taken.
                resultBeforePicture = drop.exists("captureme.tok") || drop.exists("captureme.ok");
                drop.writeBytes("captureme.jpg", "picture");
            },
            description, category);
        // Comparing the whole list checks two things: the frame function was called exactly once,
        // and it was given the full path in the drop folder.
        QCOMPARE(framePaths, QStringList{drop.path("captureme.jpg")});
        QCOMPARE(job.framePath(), drop.path("captureme.jpg"));
        QVERIFY(!resultBeforePicture);
        const QString today = wk::ShortDateText(QDate::currentDate());
        // save() returns the date it wrote, so the caller need not work it out again and perhaps
        // get another day.
        QCOMPARE(date, today);
        QCOMPARE(wk::text::splitLines(drop.readBytes("captureme.ok")),
                 (QStringList{today, description, category}));
        QVERIFY(drop.readBytes("captureme.ok").endsWith(category.toLatin1() + "\r\n"));
        // Applies to the first data row alone, the one with an accented letter. The other rows
        // have no such byte to look for.
        if (description.contains(QChar(0xE9))) {
            QVERIFY(drop.readBytes("captureme.ok").contains("caf\xE9"));
        }
        QVERIFY(!drop.exists("captureme.tok"));
        QCOMPARE(drop.readBytes("captureme.jpg"), QByteArray("picture"));
        QVERIFY(wk::test::containsInOrder(
            drop.logMessages(),
            {"CAPTURE - opening captureme.tok", "CAPTURE - writing to captureme.tok",
             "CAPTURE - written to captureme.tok", "CAPTURE - closed captureme.tok",
             "CAPTURE - renamed captureme.tok to captureme.ok"}));
    }

    void failedFrameCaptureWritesNoResult() {
        DropFolder drop;
        TestServices services(TestServices::Time::Instant);
        VideoCaptureJob job(services);
        bool thrown = false;
        try {
            // The exception has to pass through save() unchanged, type and text included, since
            // the caller tells the user about it. The frame function throws before writing, so no
            // picture exists either.
            job.save(
                [](const QString&) { throw wk::camera::CaptureError("the still was not taken"); },
                "note", "Skin");
        } catch (const wk::camera::CaptureError& e) {
            thrown = true;
            QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("the still was not taken"));
        }
        // Without this the test would also pass if save() swallowed the exception, because the
        // checks in the catch block would simply not run.
        QVERIFY(thrown);
        for (const char* f : {"captureme.jpg", "captureme.tok", "captureme.ok"}) {
            QVERIFY2(!drop.exists(f), f);
        }
        QVERIFY(!drop.logMessages().contains(QStringLiteral("CAPTURE - opening captureme.tok")));
    }

    void cancelDeletesALeftOverPicture_data() {
        QTest::addColumn<bool>("leftOver");
        QTest::newRow("picture left over") << true;
        // Cancel with no picture to delete must go through quietly, as that is the usual case.
        QTest::newRow("no picture") << false;
    }

    void cancelDeletesALeftOverPicture() {
        QFETCH(bool, leftOver);
        DropFolder drop;
        TestServices services(TestServices::Time::Instant);
        if (leftOver) {
            drop.writeBytes("captureme.jpg", "left over");
        }
        // A second picture shows that Cancel deletes just its own file and does not clear the
        // folder.
        drop.writeBytes("other.jpg", "kept");
        VideoCaptureJob job(services);
        job.cancel();
        QVERIFY(!drop.exists("captureme.jpg"));
        QVERIFY(!drop.exists("captureme.ok"));
        QCOMPARE(drop.readBytes("other.jpg"), QByteArray("kept"));
    }

    void lostDeviceIsLogged() {
        DropFolder drop;
        TestServices services(TestServices::Time::Instant);
        VideoCaptureJob job(services);
        job.deviceLost(QStringLiteral("the device was removed"));
        // The whole log is compared, so one loss gives exactly one line.
        QCOMPARE(drop.logMessages(),
                 QStringList{"CAPTURE - ERROR - capture device lost - the device was removed"});
    }

    // Each side gives a percentage, 100 / video * area, rounded to a whole number. The smaller one
    // scales both sides, which keeps the proportions and fits the area. In the first row width
    // gives 156 and height 125, so 1.25 turns 640 by 480 into 800 by 600.
    void previewFit_data() {
        QTest::addColumn<QSize>("area");
        QTest::addColumn<QSize>("video");
        QTest::addColumn<QSize>("expected");
        QTest::newRow("wide area, 4:3 video")
            << QSize(1000, 600) << QSize(640, 480) << QSize(800, 600);  // pw 156, ph 125
        // Width gives 100 and height 208, so the picture stays at its own size and the spare
        // height is left empty.
        QTest::newRow("tall area") << QSize(640, 1000) << QSize(640, 480) << QSize(640, 480);
        // Width gives 50 and height 62, so one half is used: 320 by 240.
        QTest::newRow("smaller area") << QSize(320, 300) << QSize(640, 480) << QSize(320, 240);
        // Both sides give 100, so the size is unchanged whichever of them is used.
        QTest::newRow("tie takes height") << QSize(640, 480) << QSize(640, 480) << QSize(640, 480);
        // 100/640*1000 = 156.25 -> 156; 100/360*500 = 138.9 -> 139: s = 1.39
        QTest::newRow("16:9") << QSize(1000, 500) << QSize(640, 360) << QSize(890, 500);
        // 100/400*250 = 62.5 -> 62 (half to even); 100/300*300 = 100: s = 0.62
        QTest::newRow("half to even") << QSize(250, 300) << QSize(400, 300) << QSize(248, 186);
    }

    // In the 16:9 row 1.39 times 360 is 500.4, shown as 500. In the last row rounding 62.5 up to
    // 63 would give a width of 252, more than the 250 there are.
    void previewFit() {
        QFETCH(QSize, area);
        QFETCH(QSize, video);
        QTEST(wk::capture::fitPreview(area.width(), area.height(), video.width(), video.height()),
              "expected");
    }
};

QTEST_MAIN(TestVideoCaptureJob)
#include "tst_videocapturejob.moc"
