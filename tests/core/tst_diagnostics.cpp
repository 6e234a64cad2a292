// The workstation check: each item's good and failing case on a temporary drop folder,
// with fixtures for the system's parts (a search path with or without wine, a sysfs tree
// of hidraw nodes, a lock file of a running copy).
//
// The sound and scanner items look at real services: run plainly they meet none (no sound
// server, no SANE backend); with WK_EXPECT_SERVICES=1 the test is run inside
// with-pulseaudio.sh and with-sane-test.sh and meets both.

#include "core/diagnostics.h"
#include "platform/db/paradoxtable.h"
#include "platform/db/practicetables.h"
#include "platform/imaging/jpegfile.h"
#include "platform/ipc/bookingcomponent.h"
#include "platform/os/programrunner.h"
#include "platform/os/singleinstance.h"
#include "tests/support/testsupport.h"

#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLocalServer>
#include <QLockFile>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QtTest>
#include <optional>

using wk::diagnostics::Finding;
using wk::diagnostics::Status;

// Lets a Status be held in a QVariant, which the test tables need for addColumn<Status>() and
// QFETCH.
Q_DECLARE_METATYPE(wk::diagnostics::Status)

namespace {

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
    // The old state is read in the initialiser list, before qputenv overwrites it in the body.
    ScopedEnv(const char* name, const QByteArray& value)
        : name_(name), had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name)) {
        qputenv(name, value);
    }
    ~ScopedEnv() {
        // qgetenv gives an empty array both for an unset variable and for one set to nothing, so
        // had_ decides whether to put a value back or remove the variable.
        if (had_) {
            qputenv(name_, old_);
        } else {
            qunsetenv(name_);
        }
    }

private:
    // Only the pointer is kept, so the name must outlive the object; string literals do.
    const char* name_;
    bool had_;
    QByteArray old_;
};

// The result points into 'findings' and is good only while that list lives unchanged, so pass a
// named list and not a temporary. It is null when no finding has that item name.
const Finding* findItem(const QList<Finding>& findings, const QString& item) {
    for (const Finding& f : findings) {
        if (f.item == item) {
            return &f;
        }
    }
    return nullptr;
}

// A 16-bit mono PCM WAV file of 'frames' silent frames.
QByteArray silentWav(int frames) {
    // Two bytes a frame: 100 frames make 200 bytes of sound.
    QByteArray data(frames * 2, '\0');
    QByteArray wav;
    QDataStream out(&wav, QIODevice::WriteOnly);
    // QDataStream writes big-endian unless told otherwise, while the sizes and rates in a RIFF
    // file are little-endian.
    out.setByteOrder(QDataStream::LittleEndian);
    // Raw writes keep the tags bare; streaming a char pointer with << would put a length in front
    // of it.
    out.writeRawData("RIFF", 4);
    // The RIFF size counts what follows it: 4 bytes of "WAVE", 24 of format chunk and 8 of data
    // header make 36, plus the sound. For 100 frames that is 236.
    out << quint32(36 + data.size());
    out.writeRawData("WAVEfmt ", 8);
    // The values depend on one another: 11025 frames a second at 2 bytes a frame give 22050 bytes
    // a second. Change the rate or the sample width and the others must follow.
    out << quint32(16) << quint16(1) << quint16(1) << quint32(11025) << quint32(22050) << quint16(2)
        << quint16(16);
    out.writeRawData("data", 4);
    out << quint32(data.size());
    out.writeRawData(data.constData(), data.size());
    return wav;
}

// Gives every field a width of 20, which is enough for the short values these tests store.
QList<wk::db::FieldInfo> alphaFields(const QStringList& names) {
    QList<wk::db::FieldInfo> fields;
    for (const QString& name : names) {
        fields.append({name, wk::db::FieldType::Alpha, 20});
    }
    return fields;
}

// A hidraw node as sysfs lists it, with its device node under DEV (when 'withNode').
void addHidNode(const QString& sysfs, const QString& dev, const QString& node, const QString& name,
                const QString& id, bool withNode) {
    QDir().mkpath(sysfs + QLatin1Char('/') + node + QStringLiteral("/device"));
    QFile uevent(sysfs + QLatin1Char('/') + node + QStringLiteral("/device/uevent"));
    // A QVERIFY in a helper marks the test as failed but returns only from the helper, so the
    // calling test carries on.
    QVERIFY(uevent.open(QIODevice::WriteOnly));
    // The ID has the form bus:vendor:product, with the last two padded to eight hex digits, as in
    // 0003:00000911:0000149A.
    uevent.write(
        QStringLiteral(
            "DRIVER=hid-generic\nHID_ID=%1\nHID_NAME=%2\nHID_PHYS=usb-0000:00:14.0-1/input0\n")
            .arg(id, name)
            .toUtf8());
    // An ordinary empty file stands for the device node, since it can be opened. Without it the
    // node is listed in sysfs but opening it fails.
    if (withNode) {
        QFile device(dev + QLatin1Char('/') + node);
        QVERIFY(device.open(QIODevice::WriteOnly));
    }
}

// A "wine" on the search path BIN; the check only looks for it.
// The start of a Windows program built for MACHINE (0x014C 32-bit, 0x8664 64-bit).
QByteArray peProgram(quint16 machine) {
    // Everything not set below stays zero, so this is enough to tell the machine type by but is no
    // program that could run.
    QByteArray bytes(0x100, '\0');
    bytes[0] = 'M';
    bytes[1] = 'Z';
    // Offset 60 holds the position of the PE header as a little-endian number. The header is at
    // 0x80, so one byte is enough and the zeros after it complete the value.
    bytes[60] = char(0x80);
    // The length is given because the literal holds zero bytes. Without it the array would end
    // after "PE", and replacing four bytes by two would shift the rest.
    bytes.replace(0x80, 4, QByteArray("PE\0\0", 4));
    // The machine type follows the signature, low byte first: 0x8664 is stored as 0x64, then 0x86.
    bytes[0x84] = char(machine & 0xFF);
    bytes[0x85] = char(machine >> 8);
    return bytes;
}

void writeWine(const QTemporaryDir& bin) {
    QFile file(bin.filePath(QStringLiteral("wine")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\n");
    // A file without the execute bit would not count as a program on a search path.
    QVERIFY(file.setPermissions(file.permissions() | QFileDevice::ExeOwner));
}

// The tables and templates a practice keeps in the drop folder.
void writePracticeFiles(const wk::test::DropFolder& drop,
                        const QStringList& specialistFields = wk::db::specialistFields()) {
    // One value for each field, all null but the first. The list of fields must not be empty, as
    // the next line writes to its first place.
    QList<QVariant> specialist(specialistFields.size());
    specialist[0] = QStringLiteral("Dr Hale");
    // One specialist and no letter types: the "1 records" that tablesAndTemplates() expects comes
    // from here.
    wk::db::writeParadoxTable(drop.path(wk::db::kSpecialistTable), alphaFields(specialistFields),
                              {specialist});
    wk::db::writeParadoxTable(drop.path(wk::db::kLetterTypeTable),
                              alphaFields(wk::db::letterTypeFields()), {});
    drop.writeBytes(QStringLiteral("empty.wav"), silentWav(100));
    QImage page(40, 30, QImage::Format_RGB32);
    page.fill(Qt::white);
    wk::imaging::saveJpeg(page, drop.path(QStringLiteral("blankpaper.jpg")), 90);
}

}  // namespace

// Calls the checks directly and steers them through the drop folder, environment variables and
// paths passed in, which the tests set up for their own scope. Slots ending in _data are not
// tests: QtTest calls them to fill the rows for the slot of the same name, which then runs once a
// row.
class TestDiagnostics : public QObject {
    Q_OBJECT

private slots:
    void formatsOneLinePerFinding();
    void dropFolder();
    void freeSpace_data();
    void freeSpace();
    void wine_data();
    void wine();
    void freeSpaceThatCannotBeRead();
    void dropFolderInPrefix_data();
    void dropFolderInPrefix();
    void sitePrograms_data();
    void sitePrograms();
    void tablesAndTemplates_data();
    void tablesAndTemplates();
    void recordingTemplateHoldingSound();
    void scanners();
    void sound();
    void cameras();
    void dictationDevices();
    void joystick();
    void bookingComponent();
    void runningWatchkeep();
    void exitCodeSaysWhetherAnythingFailed();
};

// The status word is padded to eight characters, which exitCodeSaysWhetherAnythingFailed() relies
// on when it cuts the lines. The arrow appears only when there is advice.
void TestDiagnostics::formatsOneLinePerFinding() {
    QCOMPARE(wk::diagnostics::formatFinding({Status::Ok, "scanners", "test:0", {}}),
             QStringLiteral("OK      scanners: test:0"));
    QCOMPARE(wk::diagnostics::formatFinding({Status::Failed, "joystick", "gone", "plug it in"}),
             QStringLiteral("FAILED  joystick: gone -> plug it in"));
    QCOMPARE(wk::diagnostics::formatFinding({Status::Warning, "Wine", "x", {}}),
             QStringLiteral("WARNING Wine: x"));
}

// Takes one path through three states: a folder, nothing at all, and a plain file. The order
// matters, because each state is made from the one before it.
void TestDiagnostics::dropFolder() {
    wk::test::DropFolder drop;
    Finding f = wk::diagnostics::checkDropFolder();
    // The machine's free space decides between OK and WARNING; only a full disc fails.
    QVERIFY2(f.status != Status::Failed, qPrintable(f.detail));
    QVERIFY(f.detail.startsWith(drop.root() + QStringLiteral(", writable, ")));

    const QString root = drop.root();
    QVERIFY(QDir(root).removeRecursively());
    f = wk::diagnostics::checkDropFolder();
    QCOMPARE(f.status, Status::Failed);
    QVERIFY(f.detail.contains(QStringLiteral("does not exist")));
    QVERIFY(!f.advice.isEmpty());
    QVERIFY2(!QFileInfo::exists(root), "the check made the folder");

    // A file now sits where the folder was, so a check that only asked whether the path exists
    // would pass it.
    QFile file(root);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    f = wk::diagnostics::checkDropFolder();
    QCOMPARE(f.status, Status::Failed);
    QVERIFY(f.detail.contains(QStringLiteral("not a folder")));
    QFile::remove(root);
    QDir().mkpath(root);  // for the fixture's own tidy-up
}

void TestDiagnostics::freeSpace_data() {
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<Status>("status");
    // Typed as qint64 so that the products below are too; QtTest requires a row's values to have
    // exactly the type of their column.
    constexpr qint64 mib = 1024 * 1024;
    QTest::newRow("nothing") << qint64(0) << Status::Failed;
    QTest::newRow("just under 200 MB") << 200 * mib - 1 << Status::Failed;
    QTest::newRow("200 MB") << 200 * mib << Status::Warning;
    QTest::newRow("just under 1 GB") << 1024 * mib - 1 << Status::Warning;
    QTest::newRow("1 GB") << 1024 * mib << Status::Ok;
    // The mark for an unreadable figure must warn, although as a number it lies below the 200 MB
    // limit that fails.
    QTest::newRow("unknown (-1)") << qint64(-1) << Status::Warning;
}

void TestDiagnostics::freeSpace() {
    QFETCH(qint64, bytes);
    QFETCH(Status, status);
    QCOMPARE(wk::diagnostics::freeSpaceStatus(bytes), status);
}

void TestDiagnostics::wine_data() {
    QTest::addColumn<bool>("wineInstalled");
    QTest::addColumn<bool>("prefix");
    QTest::addColumn<bool>("windowsProgram");
    QTest::addColumn<bool>("initialised");
    QTest::addColumn<Status>("status");
    QTest::newRow("wine and its prefix") << true << true << true << true << Status::Ok;
    // The folder WINEPREFIX names does exist in this row, but it is empty.
    QTest::newRow("wine without a prefix") << true << false << false << false << Status::Warning;
    QTest::newRow("prefix never initialised") << true << true << true << false << Status::Warning;
    // A missing wine is only a warning as long as the drop folder holds no Windows program; the
    // row after this one adds such a program and expects a failure.
    QTest::newRow("no wine, only native programs")
        << false << true << false << true << Status::Warning;
    QTest::newRow("no wine, a Windows program needs it")
        << false << true << true << true << Status::Failed;
}

void TestDiagnostics::wine() {
    QFETCH(bool, wineInstalled);
    QFETCH(bool, prefix);
    QFETCH(bool, windowsProgram);
    QFETCH(bool, initialised);
    QFETCH(Status, status);
    wk::test::DropFolder drop;
    QTemporaryDir bin;
    QTemporaryDir winePrefix;
    if (wineInstalled) {
        writeWine(bin);
    }
    // drive_c and system.reg are made separately, so a row can have a prefix folder that was never
    // initialised: the first is there and the second is not.
    if (prefix) {
        QVERIFY(QDir().mkpath(winePrefix.filePath(QStringLiteral("drive_c"))));
    }
    if (initialised) {
        QFile reg(winePrefix.filePath(QStringLiteral("system.reg")));
        QVERIFY(reg.open(QIODevice::WriteOnly));
    }
    if (windowsProgram) {
        // Content matters as well as name: the file begins with "MZ", as Windows programs do.
        drop.writeBytes(QStringLiteral("WAV2WMA.exe"), "MZ\x90");
    }
    // Replaces the whole search path with the temporary folder, so a wine installed on the machine
    // running the test cannot change the result.
    ScopedEnv path("PATH", QFile::encodeName(bin.path()));
    ScopedEnv wp("WINEPREFIX", QFile::encodeName(winePrefix.path()));
    const Finding f = wk::diagnostics::checkWine();
    QCOMPARE(f.status, status);
    // Advice goes with anything short of OK, and OK comes with none.
    QCOMPARE(f.advice.isEmpty(), status == Status::Ok);
}

void TestDiagnostics::freeSpaceThatCannotBeRead() {
    wk::test::DropFolder drop;
    QVERIFY(wk::diagnostics::freeBytesOf(drop.root()) > 0);
    // A folder that is not there has no figure to read and gives -1, which differs from the 0 of a
    // full disc.
    QCOMPARE(wk::diagnostics::freeBytesOf(drop.path("no such folder")), qint64(-1));
    // The -1 is handed in directly, so the wording can be tested on a folder whose space can in
    // fact be read.
    const Finding f = wk::diagnostics::freeSpaceFinding(drop.root(), -1);
    QCOMPARE(f.status, Status::Warning);
    QVERIFY2(f.detail.contains(QStringLiteral("free space cannot be read")), qPrintable(f.detail));
    QVERIFY(!f.advice.isEmpty());
    // The folder's own figure: what the check reports is what statvfs says of it.
    const Finding real = wk::diagnostics::checkDropFolder();
    QVERIFY2(real.detail.startsWith(drop.root() + QStringLiteral(", writable, ")) &&
                 !real.detail.contains(QStringLiteral("cannot be read")),
             qPrintable(real.detail));
}

void TestDiagnostics::dropFolderInPrefix_data() {
    QTest::addColumn<QString>("layout");
    QTest::addColumn<Status>("status");
    QTest::addColumn<QString>("detail");
    // The detail column is a piece of the expected text, not the whole, because the full text
    // holds temporary paths.
    QTest::newRow("the prefix's own c:\\corbeck") << "own" << Status::Ok << "c:\\corbeck of";
    QTest::newRow("linked from the prefix") << "linked" << Status::Ok << "c:\\corbeck of";
    QTest::newRow("another prefix, WINEPREFIX unset")
        << "other prefix" << Status::Failed << "(WINEPREFIX unset)";
    QTest::newRow("outside any prefix") << "outside" << Status::Failed << "is in no Wine prefix";
    QTest::newRow("outside, no prefix at all")
        << "outside, no prefix" << Status::Warning << "is in no Wine prefix";
}

// Builds a home folder with its own .wine, places the drop folder according to the layout, and
// then points the environment at both. The DropFolder fixture is not used here, since where the
// folder lies is the very thing being tested.
void TestDiagnostics::dropFolderInPrefix() {
    QFETCH(QString, layout);
    QFETCH(Status, status);
    QFETCH(QString, detail);
    QTemporaryDir home;
    // Wine falls back to .wine under the home folder when WINEPREFIX is unset, so this is the
    // default prefix too.
    const QString prefix = home.filePath(QStringLiteral(".wine"));
    const QString corbeck = prefix + QStringLiteral("/drive_c/corbeck");
    // Only the last layout goes without a drive_c. That difference alone turns its result from
    // Failed, as in "outside", to Warning.
    if (layout != QLatin1String("outside, no prefix")) {
        QVERIFY(QDir().mkpath(prefix + QStringLiteral("/drive_c")));
    }
    QString root = home.filePath(QStringLiteral("elsewhere/drop"));
    if (layout == QLatin1String("own")) {
        root = corbeck;
    } else if (layout == QLatin1String("other prefix")) {
        // Here the drop folder lies in a drive_c as well, but under "practice", so that folder is
        // the prefix the advice has to name.
        root = home.filePath(QStringLiteral("practice/drive_c/corbeck"));
    }
    // For "own" this makes the corbeck folder itself; for "linked" it makes the folder the link
    // will point to.
    QVERIFY(QDir().mkpath(root));
    if (layout == QLatin1String("linked")) {
        // The link is created at 'corbeck' and leads to 'root', so the drop folder is reached
        // through the prefix though it lies elsewhere.
        QVERIFY(QFile::link(root, corbeck));
    }
    ScopedEnv drop("WATCHKEEP_DROP_FOLDER", QFile::encodeName(root));
    ScopedEnv homeEnv("HOME", QFile::encodeName(home.path()));
    // Optional, so that the object can be made in either branch and still last until the end of
    // the test.
    std::optional<ScopedEnv> winePrefix;
    if (layout != QLatin1String("other prefix")) {
        winePrefix.emplace("WINEPREFIX", QFile::encodeName(prefix));
    } else {
        // The ScopedEnv is made first only to save the old value and restore it later. It can set
        // a variable but not remove it, and an empty WINEPREFIX is not an unset one, hence the
        // qunsetenv after it.
        winePrefix.emplace("WINEPREFIX", QByteArray());
        qunsetenv("WINEPREFIX");
    }
    const Finding f = wk::diagnostics::checkDropFolderInPrefix();
    QCOMPARE(f.status, status);
    QVERIFY2(f.detail.contains(detail), qPrintable(f.detail));
    QCOMPARE(f.advice.isEmpty(), status == Status::Ok);
    if (layout == QLatin1String("other prefix")) {
        // The advice must point to the prefix the folder really belongs to.
        QVERIFY2(f.advice.contains(home.filePath(QStringLiteral("practice"))),
                 qPrintable(f.advice));
    }
}

void TestDiagnostics::sitePrograms_data() {
    QTest::addColumn<QString>("program");  // what is in the drop folder, by name
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("executable");
    QTest::addColumn<bool>("wine");
    // The item to look up, which need not be the program in the first column: SWITCH.EXE is put
    // there to satisfy WMA2WAV.EXE.
    QTest::addColumn<QString>("item");
    QTest::addColumn<Status>("status");
    QTest::addColumn<QString>("detail");
    // A script stands for a native program whatever its .EXE name says, so these rows show that
    // the content decides.
    const QByteArray script = "#!/bin/sh\nexit 0\n";
    QTest::newRow("native scan program") << "VAZUVURID.EXE" << script << true << false
                                         << "site program VAZUVURID.EXE" << Status::Ok << "native";
    QTest::newRow("any case of its name") << "vazuvurid.exe" << script << true << false
                                          << "site program VAZUVURID.EXE" << Status::Ok << "native";
    // Only four bytes, so there is no PE header to read a machine type from; the program is still
    // expected to count as one for wine.
    QTest::newRow("Windows converter under wine")
        << "WAV2WMA.exe" << QByteArray("MZ\x90\0", 4) << false << true << "site program WAV2WMA.exe"
        << Status::Ok << "Windows, runs under wine";
    QTest::newRow("64-bit Windows converter")
        << "WAV2WMA.exe" << peProgram(0x8664) << false << true << "site program WAV2WMA.exe"
        << Status::Ok << "Windows, runs under wine";
    // The machine this runs on decides: CI installs only 64-bit Wine.
    QTest::newRow("32-bit Windows converter")
        << "WAV2WMA.exe" << peProgram(0x014C) << false << true << "site program WAV2WMA.exe"
        << (wk::os::wineRuns32Bit() ? Status::Ok : Status::Failed)
        << (wk::os::wineRuns32Bit() ? "Windows, runs under wine"
                                    : "32-bit Windows program but only 64-bit Wine");
    QTest::newRow("Windows converter, no wine")
        << "WAV2WMA.exe" << QByteArray("MZ\x90\0", 4) << false << false
        << "site program WAV2WMA.exe" << Status::Failed << "wine is not installed";
    QTest::newRow("native program not executable")
        << "WMA2WAV.EXE" << script << false << false << "site program WMA2WAV.EXE" << Status::Failed
        << "not executable";
    // An empty program name means that nothing is put in the drop folder. The same empty folder
    // gives Failed for the scan program, Warning for the transcription program and OK for
    // SWITCH.EXE.
    QTest::newRow("scan program missing")
        << "" << QByteArray() << false << false << "site program VAZUVURID.EXE" << Status::Failed
        << "missing";
    QTest::newRow("transcription program missing")
        << "" << QByteArray() << false << false << "site program transcribeletter.exe"
        << Status::Warning << "missing";
    QTest::newRow("SWITCH.EXE stands in for WMA2WAV.EXE")
        << "SWITCH.EXE" << script << true << false << "site program WMA2WAV.EXE" << Status::Ok
        << "SWITCH.EXE converts";
    QTest::newRow("SWITCH.EXE is optional")
        << "" << QByteArray() << false << false << "site program SWITCH.EXE" << Status::Ok
        << "optional";
}

void TestDiagnostics::sitePrograms() {
    QFETCH(QString, program);
    QFETCH(QByteArray, content);
    QFETCH(bool, executable);
    QFETCH(bool, wine);
    QFETCH(QString, item);
    QFETCH(Status, status);
    QFETCH(QString, detail);
    wk::test::DropFolder drop;
    QTemporaryDir bin;
    if (wine) {
        writeWine(bin);
    }
    // With no wine written, the search path is an empty folder, so the machine's own wine stays
    // out of the result.
    ScopedEnv path("PATH", QFile::encodeName(bin.path()));
    if (!program.isEmpty()) {
        drop.writeBytes(program, content);
        QFile file(drop.path(program));
        const auto exec = QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther;
        // Sets or clears all three execute bits, so the row does not depend on the permissions the
        // file was created with.
        QVERIFY(file.setPermissions(executable ? file.permissions() | exec
                                               : file.permissions() & ~exec));
    }
    const QList<Finding> findings = wk::diagnostics::checkSitePrograms();
    // The list has five entries whatever is in the folder; missing programs are reported, not left
    // out.
    QCOMPARE(findings.size(), 5);
    const Finding* f = findItem(findings, item);
    QVERIFY(f);
    QCOMPARE(f->status, status);
    QVERIFY2(f->detail.contains(detail), qPrintable(f->detail));
    QCOMPARE(f->advice.isEmpty(), status == Status::Ok);
}

// A template holding sound is no failure (dictation works) but is warned: every
// dictation would start with it. A template that cannot be used is named, not its path.
void TestDiagnostics::recordingTemplateHoldingSound() {
    wk::test::DropFolder drop;
    writePracticeFiles(drop);
    // 110250 frames at 11025 a second last 10.0 seconds. The 100 frames of the usual template last
    // about 0.009 seconds and are passed as empty.
    drop.writeBytes(QStringLiteral("empty.wav"), silentWav(11025 * 10));
    // The findings are picked by position, so the item name is compared next to show that the
    // third one is the recording template.
    Finding f = wk::diagnostics::checkTablesAndTemplates()[2];
    QCOMPARE(f.item, QStringLiteral("template empty.wav"));
    QCOMPARE(f.status, Status::Warning);
    QCOMPARE(f.detail, QStringLiteral("11025 Hz, 1 channel(s), holds 10.0 s of sound: every "
                                      "dictation starts with it"));
    QVERIFY(!f.advice.isEmpty());
    // A bare RIFF start: the header announces 16 bytes (0x10) but only "WAVE" follows, with
    // neither a format nor a data chunk.
    drop.writeBytes(QStringLiteral("empty.wav"), QByteArray("RIFF\x10\0\0\0WAVE", 12));
    f = wk::diagnostics::checkTablesAndTemplates()[2];
    QCOMPARE(f.status, Status::Failed);
    QVERIFY2(!f.detail.contains(drop.root()), qPrintable(f.detail));
    QVERIFY2(f.detail.contains(QStringLiteral("empty.wav")), qPrintable(f.detail));
}

void TestDiagnostics::tablesAndTemplates_data() {
    // Written as file:fault, for example "PLETS.DB:level"; an empty string leaves all the files
    // good.
    QTest::addColumn<QString>("broken");  // which file is spoilt, and how
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("detail");
    QTest::newRow("all present and sound") << ""
                                           << ""
                                           << "";
    QTest::newRow("specialists missing") << "specialist.DB:missing"
                                         << "table specialist.DB"
                                         << "missing";
    // The detail names the field that is expected to be missing, so it has to be the last one in
    // specialistFields(), which the test takes off.
    QTest::newRow("specialists without a field") << "specialist.DB:field"
                                                 << "table specialist.DB"
                                                 << "VavadevDownloadPath";
    QTest::newRow("letter types not a table") << "PLETS.DB:garbage"
                                              << "table PLETS.DB"
                                              << "cannot be used";
    QTest::newRow("letter type two thousand million levels deep")
        << "PLETS.DB:level"
        << "table PLETS.DB"
        << "\"Deep\" (record 2) has Level 2000000000, more than one level deeper";
    QTest::newRow("recording template missing") << "empty.wav:missing"
                                                << "template empty.wav"
                                                << "missing";
    QTest::newRow("recording template not a WAV file") << "empty.wav:garbage"
                                                       << "template empty.wav"
                                                       << "cannot be recorded into";
    QTest::newRow("blank page missing") << "blankpaper.jpg:missing"
                                        << "template blankpaper.jpg"
                                        << "missing";
    QTest::newRow("blank page not a JPEG") << "blankpaper.jpg:garbage"
                                           << "template blankpaper.jpg"
                                           << "cannot be read";
}

// Writes a full set of good files, spoils at most one of them, and expects a failure for that item
// alone while the others stay OK.
void TestDiagnostics::tablesAndTemplates() {
    QFETCH(QString, broken);
    QFETCH(QString, item);
    QFETCH(QString, detail);
    wk::test::DropFolder drop;
    QStringList specialistFields = wk::db::specialistFields();
    if (broken == QLatin1String("specialist.DB:field")) {
        // The table is still well formed but one column short, which tests the check on its fields
        // and not the reading of the file.
        specialistFields.removeLast();
    }
    writePracticeFiles(drop, specialistFields);

    if (!broken.isEmpty()) {
        // Splits at the first colon: "specialist.DB:missing" gives the file name and "missing".
        // The "field" fault matches no branch below, because it was dealt with before the files
        // were written.
        const QString name = broken.section(QLatin1Char(':'), 0, 0);
        const QString how = broken.section(QLatin1Char(':'), 1);
        if (how == QLatin1String("missing")) {
            QVERIFY(QFile::remove(drop.path(name)));
        } else if (how == QLatin1String("garbage")) {
            // Overwrites the good file. The same bytes serve as a bad table, a bad WAV file and a
            // bad JPEG.
            drop.writeBytes(name, QByteArray(3000, 'x'));
        } else if (how == QLatin1String("level")) {
            using wk::db::FieldType;
            // Replaces the empty letter type table with two records, giving values for the first
            // three of the six fields. Level goes from 1 to 2000000000, where a record may be at
            // most one deeper than the one before it, so the second record is the one reported.
            wk::db::writeParadoxTable(
                drop.path(name),
                {{"Key", FieldType::Long, 4},
                 {"Description", FieldType::Alpha, 60},
                 {"Level", FieldType::Number, 8},
                 {"Filename", FieldType::Alpha, 15},
                 {"Include In Notes", FieldType::Alpha, 1},
                 {"Label File", FieldType::Alpha, 15}},
                {{1, QStringLiteral("Top"), 1.0}, {2, QStringLiteral("Deep"), 2e9}});
        }
    }

    const QList<Finding> findings = wk::diagnostics::checkTablesAndTemplates();
    QCOMPARE(findings.size(), 4);
    // For the row with nothing broken 'item' is empty and matches no finding, so all four go
    // through the OK branch.
    for (const Finding& f : findings) {
        if (f.item == item) {
            QCOMPARE(f.status, Status::Failed);
            QVERIFY2(f.detail.contains(detail), qPrintable(f.detail));
            QVERIFY(!f.advice.isEmpty());
        } else {
            QVERIFY2(f.status == Status::Ok, qPrintable(f.item + QStringLiteral(": ") + f.detail));
        }
    }
    if (item.isEmpty()) {
        QCOMPARE(findItem(findings, QStringLiteral("table specialist.DB"))->detail,
                 QStringLiteral("1 records, every field the dictation window reads"));
        QCOMPARE(findItem(findings, QStringLiteral("template empty.wav"))->detail,
                 QStringLiteral("11025 Hz, 1 channel(s)"));
    }
}

void TestDiagnostics::scanners() {
    const Finding f = wk::diagnostics::checkScanners();
    // Gives 0 when the variable is unset or not a number, so a plain run takes the branch without
    // services.
    if (qEnvironmentVariableIntValue("WK_EXPECT_SERVICES") == 1) {
        // SANE's test backend, two devices.
        QCOMPARE(f.status, Status::Ok);
        QVERIFY2(f.detail.contains(QStringLiteral("test:0")), qPrintable(f.detail));
    } else {
        QCOMPARE(f.status, Status::Warning);
        QCOMPARE(f.detail, QStringLiteral("SANE finds none"));
    }
}

void TestDiagnostics::sound() {
    const QList<Finding> findings = wk::diagnostics::checkSound();
    // One finding for input and one for output, both expected to have the same status.
    QCOMPARE(findings.size(), 2);
    const Status expected =
        qEnvironmentVariableIntValue("WK_EXPECT_SERVICES") == 1 ? Status::Ok : Status::Failed;
    for (const Finding& f : findings) {
        QVERIFY2(f.status == expected, qPrintable(f.item + QStringLiteral(": ") + f.detail));
        QCOMPARE(f.advice.isEmpty(), expected == Status::Ok);
    }
}

void TestDiagnostics::cameras() {
    // judgeCameras() is given the names, so both results can be tested without a camera. The names
    // are joined in the order given.
    Finding f = wk::diagnostics::judgeCameras({});
    QCOMPARE(f.status, Status::Warning);
    QVERIFY(!f.advice.isEmpty());
    f = wk::diagnostics::judgeCameras({QStringLiteral("vivid"), QStringLiteral("USB Camera")});
    QCOMPARE(f.status, Status::Ok);
    QCOMPARE(f.detail, QStringLiteral("vivid, USB Camera"));
    // The real look-up gives one line whatever is attached.
    QCOMPARE(wk::diagnostics::checkCameras().item, QStringLiteral("cameras"));
}

// Adds nodes to a made-up sysfs tree step by step and runs the check again after each step, so
// later counts include the nodes added earlier.
void TestDiagnostics::dictationDevices() {
    QTemporaryDir sysfs;
    QTemporaryDir dev;
    addHidNode(sysfs.path(), dev.path(), QStringLiteral("hidraw0"),
               QStringLiteral("Logitech USB Keyboard"), QStringLiteral("0003:0000046D:0000C31C"),
               true);
    // Only other HID devices: nothing to drive.
    QList<Finding> findings = wk::diagnostics::checkDictationDevices(sysfs.path(), dev.path());
    // With no dictation device there is a single warning, and it names the other HID devices that
    // were seen.
    QCOMPARE(findings.size(), 1);
    QCOMPARE(findings[0].status, Status::Warning);
    QVERIFY(findings[0].detail.contains(QStringLiteral("Logitech USB Keyboard")));

    addHidNode(sysfs.path(), dev.path(), QStringLiteral("hidraw1"),
               QStringLiteral("Philips SpeechMike Pro USB HID-Key's & LED's"),
               QStringLiteral("0003:00000911:0000149A"), true);
    // A foot switch whose node this user cannot open (here: it has no node at all).
    addHidNode(sysfs.path(), dev.path(), QStringLiteral("hidraw2"),
               QStringLiteral("OLYMPUS HID FootSwitch RS Series"),
               QStringLiteral("0003:000007B4:00000218"), false);
    findings = wk::diagnostics::checkDictationDevices(sysfs.path(), dev.path());
    // Two findings for three nodes: the keyboard is left out as soon as there is a dictation
    // device to report.
    QCOMPARE(findings.size(), 2);
    QCOMPARE(findings[0].status, Status::Ok);
    // The IDs are shown as their last four hex digits: 00000911 and 0000149A become 0911:149A.
    QCOMPARE(
        findings[0].detail,
        dev.path() + QStringLiteral("/hidraw1 \"Philips SpeechMike Pro USB HID-Key's & LED's\" "
                                    "(0911:149A), usable"));
    QCOMPARE(findings[1].status, Status::Failed);
    QVERIFY(findings[1].detail.contains(QStringLiteral("(07B4:0218), cannot be opened")));
    QVERIFY(findings[1].advice.contains(QStringLiteral("udev rules")));

    // No hidraw devices at all.
    QTemporaryDir empty;
    // The device folder still holds hidraw0 and hidraw1, but the sysfs tree lists nothing, and it
    // is the tree that counts.
    findings = wk::diagnostics::checkDictationDevices(empty.path(), dev.path());
    QCOMPARE(findings.size(), 1);
    QCOMPARE(findings[0].status, Status::Warning);
}

void TestDiagnostics::joystick() {
    QTemporaryDir dev;
    const QString js0 = dev.filePath(QStringLiteral("js0"));
    // Nothing exists at the path yet: a joystick that is not there is a warning, while one that
    // cannot be opened is a failure.
    QCOMPARE(wk::diagnostics::checkJoystick(js0).status, Status::Warning);

    // A node that is there but cannot be opened: a socket refuses open() to everyone.
    QLocalServer socket;
    // Given an absolute path, the server creates its socket at exactly that place.
    QVERIFY(socket.listen(js0));
    Finding f = wk::diagnostics::checkJoystick(js0);
    QCOMPARE(f.status, Status::Failed);
    QVERIFY(f.detail.contains(QStringLiteral("cannot be opened")));
    socket.close();
    // The path must be free before the next step, as a socket left there could not be opened as a
    // file.
    QFile::remove(js0);

    QFile file(js0);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    f = wk::diagnostics::checkJoystick(js0);
    QCOMPARE(f.status, Status::Ok);
    QVERIFY(f.advice.isEmpty());
}

void TestDiagnostics::bookingComponent() {
    // No bus listens at this address, so the connection object exists but is not connected. That
    // fails, whereas a working bus without the component only warns.
    const QDBusConnection nowhere = QDBusConnection::connectToBus(
        QStringLiteral("unix:path=/nonexistent/watchkeep-test/bus"), QStringLiteral("nowhere"));
    QCOMPARE(wk::diagnostics::checkBookingComponent(nowhere).status, Status::Failed);

    QDBusConnection bus = QDBusConnection::sessionBus();
    QVERIFY2(bus.isConnected(), "the test runs on a session bus of its own");
    QCOMPARE(wk::diagnostics::checkBookingComponent(bus).status, Status::Warning);
    const QString service = QString::fromLatin1(wk::ipc::kBookingService);
    // Owning the name is enough to count as running; no object is registered and no call is
    // answered here.
    QVERIFY(bus.registerService(service));
    const Finding f = wk::diagnostics::checkBookingComponent(bus);
    // Given up before the comparisons, because a failing QCOMPARE returns at once and would leave
    // the name taken.
    bus.unregisterService(service);
    QCOMPARE(f.status, Status::Ok);
    QCOMPARE(f.detail, service + QStringLiteral(" is running"));
}

void TestDiagnostics::runningWatchkeep() {
    QTemporaryDir runtime;
    // Moves the lock file into a temporary folder, so a copy really running in this session
    // neither disturbs the test nor is disturbed by it.
    ScopedEnv xdg("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    QCOMPARE(wk::diagnostics::checkRunningWatchkeep().status, Status::Warning);

    // A lock left by a copy that is gone counts as none.
    {
        QFile stale(runtime.filePath(QStringLiteral("Watchkeep.lock")));
        QVERIFY(stale.open(QIODevice::WriteOnly));
        // The layout of a QLockFile: process number, program name, host name. The number is above
        // the largest Linux gives out, so no process can have it, and the host must be this one
        // because a process number means nothing for another machine. The file is closed, and so
        // written out, at the end of the block.
        stale.write("999999999\nWatchkeep\n" + QSysInfo::machineHostName().toUtf8() + "\n");
    }
    QCOMPARE(wk::diagnostics::checkRunningWatchkeep().status, Status::Warning);
    QFile::remove(runtime.filePath(QStringLiteral("Watchkeep.lock")));

    // The lock is taken by this very process, which is why the process number expected below is
    // the test's own.
    wk::os::SingleInstanceGuard running;
    QVERIFY(running.acquire());
    const Finding f = wk::diagnostics::checkRunningWatchkeep();
    QCOMPARE(f.status, Status::Ok);
    QCOMPARE(f.detail, QStringLiteral("running in this session (process %1)")
                           .arg(QCoreApplication::applicationPid()));
    // Looking did not take the guard from its holder.
    QVERIFY(running.held());
    // A second guard is refused even within the same process, which shows that the lock itself is
    // still in place after the check.
    wk::os::SingleInstanceGuard second;
    QVERIFY(!second.acquire());
}

// Runs the whole report and checks both its exit code and its text: 0 when nothing failed, 1
// otherwise, with warnings not counting.
void TestDiagnostics::exitCodeSaysWhetherAnythingFailed() {
    wk::test::DropFolder drop;
    // With the services there, a workstation set up as a practice's is fine (warnings for
    // what this machine lacks: wine, cameras, dictation devices); without them, and with
    // an empty drop folder, several items fail.
    const bool complete = qEnvironmentVariableIntValue("WK_EXPECT_SERVICES") == 1;
    if (complete) {
        writePracticeFiles(drop);
        // SWITCH.EXE is not written: it is optional, so the report must still come out without a
        // failure.
        for (const char* name :
             {"VAZUVURID.EXE", "WAV2WMA.exe", "WMA2WAV.EXE", "transcribeletter.exe"}) {
            drop.writeProgram(QString::fromLatin1(name), QStringLiteral("exit 0"));
        }
    }
    QString text;
    QTextStream out(&text);
    const int code = wk::diagnostics::reportWorkstation(out);
    // The report itself is the failure message, so a wrong code shows at once which item caused
    // it.
    QVERIFY2(code == (complete ? 0 : 1), qPrintable(text));
    const QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Every item has its line.
    for (const char* item :
         {"drop folder", "Wine", "site program VAZUVURID.EXE", "site program WAV2WMA.exe",
          "site program WMA2WAV.EXE", "site program SWITCH.EXE",
          "site program transcribeletter.exe", "table specialist.DB", "table PLETS.DB",
          "template empty.wav", "template blankpaper.jpg", "scanners", "sound input",
          "sound output", "cameras", "dictation device", "joystick", "booking component",
          "Watchkeep"}) {
        const auto has = [&](const QString& line) {
            // Skips the eight characters of the status column: "FAILED  joystick: gone" leaves
            // "joystick: gone". The colon makes the item name match as a whole and not as the
            // start of a longer one.
            return line.mid(8).startsWith(QLatin1String(item) + QLatin1Char(':'));
        };
        QVERIFY2(std::any_of(lines.begin(), lines.end(), has), item);
    }
    // Also catches stray lines, since a line without a status in front fails here.
    for (const QString& line : lines) {
        QVERIFY2(line.startsWith(QLatin1String("OK      ")) ||
                     line.startsWith(QLatin1String("WARNING ")) ||
                     line.startsWith(QLatin1String("FAILED  ")),
                 qPrintable(line));
    }
}

// A core application is enough: QImage, used for the blank page, works without a GUI one, so no
// display is needed.
QTEST_GUILESS_MAIN(TestDiagnostics)
#include "tst_diagnostics.moc"
