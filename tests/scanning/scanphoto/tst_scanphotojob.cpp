// The scan photo request's work without its window: the request, the earlier photo, the
// result's lines and OK's files.

#include "core/log.h"
#include "platform/text/ansitext.h"
#include "scanning/scanphotojob.h"
#include "tests/support/testsupport.h"

#include <QDir>
#include <QImage>
#include <QtTest>
#include <algorithm>
#include <memory>

using wk::scanning::ScanPhotoJob;
using wk::test::DropFolder;
using wk::test::TestServices;

namespace {

// Puts a ScanPhotoJob through its steps with no window and judges it from outside: by the files
// left in a drop folder, the lines in the activity log and the prompts that were recorded. Before
// a test runs, init builds the folder and then the services, and each call to job() makes a new
// job on those services, so what passes from one step to the next does so through files. The data
// functions supply rows to the test of the same name, which runs once per row with its own folder.
int linesStartingWith(const QStringList& log, const QString& start) {
    return int(std::count_if(log.cbegin(), log.cend(),
                             [&](const QString& line) { return line.startsWith(start); }));
}

// The factors keep the colour values in range: x * 4 ends at 63 * 4 = 252 and y * 5 at 47 * 5 =
// 235. A larger image would need smaller factors, as QColor takes 0 to 255 only.
QImage photo() {
    QImage image(64, 48, QImage::Format_RGB888);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            image.setPixelColor(x, y, QColor(x * 4, y * 5, 128));
        }
    }
    return image;
}

}  // namespace

class TestScanPhotoJob : public QObject {
    Q_OBJECT
    std::unique_ptr<DropFolder> drop_;
    // Declared after drop_, so that it is also destroyed first if cleanup has not run.
    std::unique_ptr<TestServices> services_;

    ScanPhotoJob job() { return ScanPhotoJob(services_->services()); }
    wk::test::PromptScript& prompts() { return services_->prompts(); }

private slots:
    // Qt Test calls this before every data row, not just once per test function, so files and
    // prompts of one row cannot be counted in the next.
    void init() {
        drop_ = std::make_unique<DropFolder>();
        services_ = std::make_unique<TestServices>(TestServices::Time::Instant);
        // The log is one object for the whole process, unlike the folder and the services. It is
        // switched on here because the tests count its lines.
        wk::ActivityLog::instance().setEnabled(true);
    }
    // Takes things down in the reverse order of init. Emptying the folder pointer here also means
    // that init never builds a new folder while the old one still exists.
    void cleanup() {
        services_.reset();
        drop_.reset();
    }

    void readRequest_data() {
        QTest::addColumn<QByteArray>("request");  // empty: no request file
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("choices");
        QTest::addColumn<bool>("errorLine");
        // The byte EB is ë in the Windows ANSI and Latin-1 code pages, so the request is not
        // UTF-8. The blank line between the choices stays as an empty choice, while the line break
        // at the end adds none.
        QTest::newRow("name and choices")
            << QByteArray("Zo\xeb Smith\r\nSkin lesion\r\n\r\nWound\r\n") << "Zoë Smith"
            << QStringList{"Skin lesion", "", "Wound"} << false;
        QTest::newRow("name only")
            << QByteArray("Jones, Ann\r\n") << "Jones, Ann" << QStringList{} << false;
        // A file with nothing but a line break is a valid request with an empty name: no error is
        // logged, unlike for a missing file.
        QTest::newRow("empty file") << QByteArray("\r\n") << "" << QStringList{} << false;
        QTest::newRow("no request") << QByteArray() << "" << QStringList{} << true;
        // One byte over the limit for a line. The good first line is not kept either: the name
        // comes back empty.
        QTest::newRow("line too long")
            << QByteArray("Smith\r\n") + QByteArray(wk::text::kMaxLineBytes + 1, 'x') << ""
            << QStringList{} << true;
        // Every line is short here; it is the amount that is refused, 7 + 100000 * 7 = 700007
        // bytes.
        QTest::newRow("a hundred thousand choices")
            << QByteArray("Smith\r\n") + QByteArray("Wound\r\n").repeated(100000) << ""
            << QStringList{} << true;
    }
    // The request is read and taken; one that cannot be read leaves the fields empty and
    // says so in the log.
    void readRequest() {
        QFETCH(QByteArray, request);
        QFETCH(QString, name);
        QFETCH(QStringList, choices);
        QFETCH(bool, errorLine);
        if (!request.isEmpty()) {
            drop_->writeBytes(QStringLiteral("scanphotome.msg"), request);
        }
        const wk::text::NameAndList asked = job().readRequest();
        QCOMPARE(asked.name, name);
        QCOMPARE(asked.list, choices);
        // Also checked for the rows that fail: a request that could not be read must not stay
        // behind for the next run.
        QVERIFY(!drop_->exists(QStringLiteral("scanphotome.msg")));
        // Only the start of the line is compared, as the reason follows it. Counting also catches
        // an error that is logged twice.
        QCOMPARE(
            linesStartingWith(drop_->logMessages(),
                              QStringLiteral("SCANPHOTO - ERROR - scanphotome.msg not read - ")),
            errorLine ? 1 : 0);
        QVERIFY(prompts().prompts().isEmpty());
    }

    void removeOldPhoto_data() {
        QTest::addColumn<QString>("old");  // "", "file" or "folder"
        QTest::addColumn<bool>("removed");
        QTest::newRow("none") << "" << true;
        QTest::newRow("an earlier photo") << "file" << true;
        // "Removed" means that no earlier photo is left, so having none to begin with counts as
        // success too.
        QTest::newRow("cannot be removed") << "folder" << false;
    }
    void removeOldPhoto() {
        QFETCH(QString, old);
        QFETCH(bool, removed);
        if (old == QLatin1String("file")) {
            drop_->writeBytes(QStringLiteral("scanned.jpg"), "an earlier patient's photo");
        } else if (old == QLatin1String("folder")) {
            // A folder with something in it cannot be deleted as a file or as an empty folder,
            // which makes the removal fail without any change of access rights.
            QVERIFY(QDir(drop_->root()).mkpath(QStringLiteral("scanned.jpg/inside")));
        }
        QCOMPARE(job().removeOldPhoto(nullptr), removed);
        // The user is told exactly once on failure and not at all on success.
        QCOMPARE(prompts().prompts().size(), removed ? 0 : 1);
        if (!removed) {
            QVERIFY(
                prompts().prompts().first().text.contains(QStringLiteral("could not be removed")));
        } else {
            QVERIFY(!drop_->exists(QStringLiteral("scanned.jpg")));
        }
    }

    void resultLines_data() {
        QTest::addColumn<QString>("date");
        QTest::addColumn<QString>("notes");
        QTest::addColumn<QString>("choice");
        QTest::addColumn<QStringList>("expected");
        // The result is the date, the lines of the note and the choice, in that order. An empty
        // note still takes up one line, so there are at least three, and the choice is always the
        // last.
        QTest::newRow("all empty") << "05/03/2024"
                                   << ""
                                   << "" << QStringList{"05/03/2024", "", ""};
        QTest::newRow("two-line note") << "05/03/2024"
                                       << "a\nb"
                                       << "typed" << QStringList{"05/03/2024", "a", "b", "typed"};
        // The line break at the end of the note yields an empty line of its own: "a\n" becomes "a"
        // and "".
        QTest::newRow("note ending in a line break")
            << "05/03/2024"
            << "a\n"
            << "x" << QStringList{"05/03/2024", "a", "", "x"};
        // Each underscore of the input mask turns into a blank and the slashes stay, so the date
        // keeps its ten characters even when nothing was typed.
        QTest::newRow("emptied date") << "__/__/____"
                                      << ""
                                      << "" << QStringList{"  /  /    ", "", ""};
        QTest::newRow("half a date") << "05/0_/____"
                                     << ""
                                     << "" << QStringList{"05/0 /    ", "", ""};
    }
    void resultLines() {
        QFETCH(QString, date);
        QFETCH(QString, notes);
        QFETCH(QString, choice);
        QFETCH(QStringList, expected);
        QCOMPARE(ScanPhotoJob::resultLines(date, notes, choice), expected);
    }

    void handBackWritesThePhotoAndTheResult() {
        const QStringList lines{"05/03/2024", "healing well", "Mol\u00e9"};
        job().handBack(photo(), lines, nullptr);
        QVERIFY(prompts().prompts().isEmpty());
        // Naming the format makes Qt read the file as JPEG whatever its extension. A missing or
        // unreadable file gives a null image, whose size fails the next check. Only the size is
        // compared because JPEG does not keep the pixels exactly.
        const QImage saved(drop_->path(QStringLiteral("scanned.jpg")), "JPEG");
        QCOMPARE(saved.size(), photo().size());
        // Every line ends in CR LF, the last one too, and é is written as the single byte E9.
        QCOMPARE(drop_->readBytes(QStringLiteral("scanphotome.ok")),
                 QByteArray("05/03/2024\r\nhealing well\r\nMol\xe9\r\n"));
        QCOMPARE(linesStartingWith(drop_->logMessages(), QStringLiteral("SCANPHOTO - ERROR")), 0);
    }

    // No picture (a scan that failed or was cancelled): the user is told, no photo goes
    // back and the result is written all the same.
    void handBackWithoutAPicture() {
        job().handBack(QImage(), {QStringLiteral("05/03/2024"), QString(), QString()}, nullptr);
        QCOMPARE(prompts().prompts().size(), 1);
        QCOMPARE(prompts().prompts().first().kind, wk::ui::PromptKind::Warning);
        QVERIFY(!drop_->exists(QStringLiteral("scanned.jpg")));
        // The two empty strings are written as empty lines, so the reader still finds three lines.
        QCOMPARE(drop_->readBytes(QStringLiteral("scanphotome.ok")),
                 QByteArray("05/03/2024\r\n\r\n\r\n"));
    }

    // A result that cannot be written is not shown to the user, but it is logged.
    void unwritableResultIsLogged() {
        // A folder in the place of the result file keeps it from being opened for writing.
        QVERIFY(QDir(drop_->root()).mkpath(QStringLiteral("scanphotome.ok/inside")));
        job().handBack(photo(), {QStringLiteral("05/03/2024"), QString(), QString()}, nullptr);
        QVERIFY(prompts().prompts().isEmpty());
        // The photo is written even though the result fails, so one can be there without the
        // other.
        QVERIFY(drop_->exists(QStringLiteral("scanned.jpg")));
        QCOMPARE(
            linesStartingWith(drop_->logMessages(),
                              QStringLiteral("SCANPHOTO - ERROR - scanphotome.ok not written - ")),
            1);
    }
};

// No GUI application is created. QImage works without one, but a widget or a QPixmap in these
// tests would not.
QTEST_GUILESS_MAIN(TestScanPhotoJob)
#include "tst_scanphotojob.moc"
