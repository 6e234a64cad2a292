/*
 * Examines what a workstation needs for scans, dictation, handwritten notes and bookings, and
 * turns each result into a Finding: a status, the item, a detail and, where there is something to
 * do, advice. The checks do not depend on one another's results and try the real thing where they
 * can: they open device nodes, read tables and templates, start a scanner session and ask the
 * session bus. Absent items and the failures they expect become findings, so the run goes on to
 * the next item. reportWorkstation runs the checks in a fixed order, prints the findings group by
 * group and reduces them to an exit value.
 */
#include "core/diagnostics.h"

#include "platform/audio/wavfile.h"
#include "platform/db/paradoxtable.h"
#include "platform/db/practicetables.h"
#include "platform/imaging/jpegfile.h"
#include "platform/ipc/bookingcomponent.h"
#include "platform/os/dropfolder.h"
#include "platform/os/programrunner.h"
#include "platform/os/singleinstance.h"
#include "platform/scanner/sanescanner.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <QAudioDevice>
#include <QCameraDevice>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMediaDevices>
#include <QStandardPaths>
#include <cerrno>
#include <cstring>

namespace wk::diagnostics {
namespace {

// Typed qint64 so that products stay in 64 bits: 10 * 1024 * kMiB is 10737418240, too large for a
// 32-bit int.
constexpr qint64 kMiB = 1024 * 1024;
// A scan of many pages or a long dictation needs some hundreds of megabytes on the way.
constexpr qint64 kFreeSpaceFailed = 200 * kMiB;
constexpr qint64 kFreeSpaceWarning = 1024 * kMiB;

// Shared by the advice for a missing program and for a Windows program that Wine here cannot run.
const QString kInstallSitePrograms = QStringLiteral(
    "run watchkeep-install-site-programs as this user (it puts the Linux programs in the drop "
    "folder), or copy the site's own program there");

// Advice left out stays empty, and formatFinding then prints no arrow.
Finding finding(Status status, const QString& item, const QString& detail,
                const QString& advice = {}) {
    return Finding{status, item, detail, advice};
}

// Counts in steps of 1024. From 10240 MB up the figure is in GB with one decimal, below that in
// whole MB rounded down: 5 GB reads "5120 MB", 12.5 GB reads "12.5 GB".
QString megabytes(qint64 bytes) {
    return bytes >= 10 * 1024 * kMiB
               ? QStringLiteral("%1 GB").arg(static_cast<double>(bytes) / (1024 * kMiB), 0, 'f', 1)
               : QStringLiteral("%1 MB").arg(bytes / kMiB);
}

// access() also refuses writing on a disc mounted read-only, which the permission bits alone would
// not show. For a folder this does not cover the right to enter it; checkDropFolder asks for that
// separately.
bool canReadAndWrite(const QString& path) {
    return ::access(QFile::encodeName(path).constData(), R_OK | W_OK) == 0;
}

// Opens a device node for a moment, as the program would (hidraw and joystick nodes take
// several readers at once). Empty when it opens, otherwise why not.
QString openError(const QString& path, int flags) {
    // O_NONBLOCK keeps the open from waiting on the device, and O_CLOEXEC keeps the descriptor out
    // of any program started in the meantime.
    const int fd = ::open(QFile::encodeName(path).constData(), flags | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // errno is read straight after the failed open, before another call can change it.
        return QString::fromLocal8Bit(std::strerror(errno));
    }
    ::close(fd);
    return {};
}

// whenMissing is the status reported when the file is absent, and Ok there marks an optional
// program. It has no say once the file exists: a program that is present but cannot be run is
// Failed, optional or not.
struct SiteProgram {
    QString name;
    QString use;
    Status whenMissing;
};

// The outside programs in the order of the requests that run them.
const QList<SiteProgram>& sitePrograms() {
    // Built at the first call and kept until the process ends, so the returned reference stays
    // valid for callers that loop over it.
    static const QList<SiteProgram> programs = {
        {QStringLiteral("VAZUVURID.EXE"), QStringLiteral("document scans"), Status::Failed},
        {QStringLiteral("WAV2WMA.exe"), QStringLiteral("dictations"), Status::Failed},
        {QStringLiteral("WMA2WAV.EXE"), QStringLiteral("transcriptions"), Status::Failed},
        {QStringLiteral("SWITCH.EXE"), QStringLiteral("transcriptions, instead of WMA2WAV.EXE"),
         Status::Ok},
        {QStringLiteral("transcribeletter.exe"), QStringLiteral("transcriptions"), Status::Warning},
    };
    return programs;
}

// Goes from the particular to the general: absent, Wine missing, 32-bit program without 32-bit
// Wine, any other launch error, usable. The test for kWineMissing must stay ahead of the general
// error test, or a missing Wine would be reported as a file without execute permission.
Finding checkSiteProgram(const SiteProgram& program) {
    const QString item = QStringLiteral("site program ") + program.name;
    if (!os::dropFileExists(program.name)) {
        // Either converter will do for transcriptions. With only SWITCH.EXE present, WMA2WAV.EXE
        // is reported as Ok; with neither, it falls through to its own whenMissing, which is
        // Failed.
        if (program.name == QLatin1String("WMA2WAV.EXE") &&
            os::dropFileExists(QStringLiteral("SWITCH.EXE"))) {
            return finding(Status::Ok, item, QStringLiteral("not installed; SWITCH.EXE converts"));
        }
        if (program.whenMissing == Status::Ok) {
            return finding(Status::Ok, item, QStringLiteral("not installed (optional)"));
        }
        // The transcription program belongs to the practice, so the advice for it does not point
        // to the installer of site programs.
        const QString advice = program.name == QLatin1String("transcribeletter.exe")
                                   ? QStringLiteral(
                                         "install the practice's transcription "
                                         "program in the drop folder where "
                                         "transcriptions are used")
                                   : kInstallSitePrograms;
        return finding(program.whenMissing, item,
                       QStringLiteral("missing: %1 cannot be done").arg(program.use), advice);
    }
    const QString path = os::dropPath(program.name);
    os::LaunchPlan plan;
    // The plan is made from the Windows form of the path, while the messages show the Linux path
    // that the user can look up.
    const int error = os::planLaunch(os::windowsDropPath(program.name), QString(), &plan);
    if (error == os::kWineMissing) {
        return finding(
            Status::Failed, item,
            QStringLiteral("%1 is a Windows program but wine is not installed").arg(path),
            QStringLiteral("install wine, or replace it with the Linux program (%1)")
                .arg(kInstallSitePrograms));
    }
    // planLaunch can succeed for a program that Wine still cannot run, so the program's machine
    // type is compared with what the installed Wine supports. The conditions run left to right:
    // wineRuns32Bit is asked only when a 32-bit Windows program is really there.
    if (error == 0 && plan.underWine && os::windowsMachineOf(path) == os::WindowsMachine::X86 &&
        !os::wineRuns32Bit()) {
        return finding(
            Status::Failed, item,
            QStringLiteral("%1 is a 32-bit Windows program but only 64-bit Wine is installed")
                .arg(path),
            QStringLiteral("install 32-bit Wine (dpkg --add-architecture i386; apt-get update; "
                           "apt-get install wine32), or replace it with the Linux program (%1)")
                .arg(kInstallSitePrograms));
    }
    if (error != 0) {
        return finding(Status::Failed, item,
                       QStringLiteral("%1 is not a Windows program and not executable").arg(path),
                       QStringLiteral("make it executable (chmod 755), or run "
                                      "watchkeep-install-site-programs --force"));
    }
    return finding(Status::Ok, item,
                   QStringLiteral("%1 (%2)").arg(
                       path, plan.underWine ? QStringLiteral("Windows, runs under wine")
                                            : QStringLiteral("native")));
}

// Existing is not enough: the table must open and hold the fields the caller lists, so a table
// with another layout shows up here and not when a dictation is started. A TableError from any of
// these steps becomes a Failed finding that carries the error's text.
Finding checkTable(const QString& name, const QStringList& fields) {
    const QString item = QStringLiteral("table ") + name;
    const QString advice =
        QStringLiteral(
            "the practice system keeps %1 in the drop folder; copy it there from "
            "the practice's data (wk-paradox dump shows what a table holds)")
            .arg(name);
    if (!os::dropFileExists(name)) {
        return finding(Status::Failed, item, QStringLiteral("missing: dictation cannot start"),
                       advice);
    }
    try {
        const auto table = db::ParadoxTable::open(os::dropPath(name));
        table.requireFields(fields);
        // The lines built are dropped; what counts is whether building them throws.
        if (name == db::kLetterTypeTable) {
            // The letter types must make a tree, or the dictation window cannot start.
            db::letterTypeLines(table);
        }
        return finding(Status::Ok, item,
                       QStringLiteral("%1 records, every field the dictation window reads")
                           .arg(table.recordCount()));
    } catch (const db::TableError& e) {
        return finding(Status::Failed, item,
                       QStringLiteral("cannot be used: %1").arg(QString::fromLocal8Bit(e.what())),
                       advice);
    }
}

// Separates a template that cannot be used from one that is merely unsuitable. A file whose format
// cannot be read is Failed, because recording takes its format from there; one that already holds
// sound can still be recorded into and is only a Warning.
Finding checkRecordingTemplate() {
    const QString name = QStringLiteral("empty.wav");
    const QString item = QStringLiteral("template ") + name;
    const QString advice = QStringLiteral(
        "copy the practice's empty.wav (the format every dictation is recorded in) into the drop "
        "folder");
    if (!os::dropFileExists(name)) {
        return finding(Status::Failed, item, QStringLiteral("missing: dictation cannot start"),
                       advice);
    }
    const QString path = os::dropPath(name);
    try {
        const audio::SoundFormat format = audio::readWavFormat(path);
        const QString detail =
            QStringLiteral("%1 Hz, %2 channel(s)").arg(format.sampleRate).arg(format.channels);
        // Zero means an empty template, the wanted state. A template with 2500 ms is reported as
        // holding "2.5 s" of sound.
        if (const qint64 ms = audio::templateSoundMs(path); ms > 0) {
            return finding(Status::Warning, item,
                           detail + QStringLiteral(", holds %1 s of sound: every dictation "
                                                   "starts with it")
                                        .arg(double(ms) / 1000.0, 0, 'f', 1),
                           QStringLiteral("replace it with the practice's empty.wav, which "
                                          "holds no sound"));
        }
        return finding(Status::Ok, item, detail);
    } catch (const std::exception& e) {
        // If the error's text contains the full path, it is cut down to the file name.
        return finding(Status::Failed, item,
                       QStringLiteral("cannot be recorded into: %1")
                           .arg(QString::fromLocal8Bit(e.what()).replace(path, name)),
                       advice);
    }
}

// Loading the page is the test itself, so a file that has the right name but cannot be read as a
// JPEG is Failed like an absent one. The size in the Ok line comes from the loaded image.
Finding checkBlankPage() {
    const QString name = QStringLiteral("blankpaper.jpg");
    const QString item = QStringLiteral("template ") + name;
    const QString advice =
        QStringLiteral("copy the practice's blankpaper.jpg into the drop folder");
    if (!os::dropFileExists(name)) {
        return finding(Status::Failed, item,
                       QStringLiteral("missing: handwritten notes cannot start on a blank page"),
                       advice);
    }
    try {
        const imaging::LoadedPage page = imaging::loadJpeg(os::dropPath(name));
        return finding(
            Status::Ok, item,
            QStringLiteral("%1 x %2 pixels").arg(page.image.width()).arg(page.image.height()));
    } catch (const std::exception& e) {
        return finding(Status::Failed, item,
                       QStringLiteral("cannot be read: %1").arg(QString::fromLocal8Bit(e.what())),
                       advice);
    }
}

// What sysfs tells about one hidraw node. Only node is sure to be filled; the other fields stay
// empty when the uevent file cannot be opened or lacks their line.
struct HidNode {
    QString node;
    QString name;
    QString vendor;   // four upper-case hex digits
    QString product;  // four upper-case hex digits
};

// Reads HID_NAME and HID_ID ("0003:00000911:0000149A") from a hidraw node's device.
HidNode readHidNode(const QString& classFolder, const QString& node) {
    HidNode hid{node, {}, {}, {}};
    QFile uevent(classFolder + QLatin1Char('/') + node + QStringLiteral("/device/uevent"));
    if (!uevent.open(QIODevice::ReadOnly)) {
        // With name and vendor empty the node does not count as dictation hardware, and
        // checkDictationDevices lists it by its node name.
        return hid;
    }
    for (const QByteArray& raw : uevent.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw);
        // The offsets 9 and 7 used below are the lengths of "HID_NAME=" and "HID_ID=", so they
        // must change along with the prefixes.
        if (line.startsWith(QLatin1String("HID_NAME="))) {
            hid.name = line.mid(9);
        } else if (line.startsWith(QLatin1String("HID_ID="))) {
            const QStringList parts = line.mid(7).split(QLatin1Char(':'));
            // The parts are bus, vendor and product, the last two padded to eight digits. Keeping
            // the last four turns 00000911 into "0911" and 0000149A into "149A". A value without
            // exactly three parts leaves both fields empty.
            if (parts.size() == 3) {
                hid.vendor = parts[1].right(4).toUpper();
                hid.product = parts[2].right(4).toUpper();
            }
        }
    }
    return hid;
}

// Philips (SpeechMike) and Olympus (DirectRec, foot switches) make the devices Watchkeep
// drives; their names say which.
bool isDictationHardware(const HidNode& hid) {
    // The vendor number alone is enough, whatever the device is called; the names catch devices
    // that report another vendor. Upper-casing makes the name test ignore case, and the vendor was
    // upper-cased when it was read, which "07B4" relies on.
    const QString name = hid.name.toUpper();
    return hid.vendor == QLatin1String("0911") || hid.vendor == QLatin1String("07B4") ||
           name.contains(QLatin1String("SPEECHMIKE")) ||
           name.contains(QLatin1String("DIRECTREC")) || name.contains(QLatin1String("FOOTSWITCH"));
}

}  // namespace

// The words are looked up by the number of the status, so their order must follow the Status enum.
// The width of -7 pads each word on the right to the length of "WARNING", which lines the items
// up. Item and detail are filled in by one call, so a "%3" inside an item's text is not mistaken
// for a place marker.
QString formatFinding(const Finding& f) {
    static const char* const words[] = {"OK", "WARNING", "FAILED"};
    QString line = QStringLiteral("%1 %2: %3")
                       .arg(QLatin1String(words[static_cast<int>(f.status)]), -7)
                       .arg(f.item, f.detail);
    if (!f.advice.isEmpty()) {
        line += QStringLiteral(" -> ") + f.advice;
    }
    return line;
}

// The first match decides, and the test for a negative figure must come first, or an unknown
// amount would count as a full disc. Exactly 200 MB is a Warning and exactly 1024 MB is Ok, since
// both limits are compared with "less than".
Status freeSpaceStatus(qint64 bytesFree) {
    // A figure that could not be read says nothing about the disc.
    return bytesFree < 0                   ? Status::Warning
           : bytesFree < kFreeSpaceFailed  ? Status::Failed
           : bytesFree < kFreeSpaceWarning ? Status::Warning
                                           : Status::Ok;
}

// Each test relies on the one before it: the folder exists, is a folder and can be used by this
// user. Only then is the free space looked at, whose text already calls the folder writable.
Finding checkDropFolder() {
    const QString item = QStringLiteral("drop folder");
    const QString root = os::dropFolderRoot();
    const QFileInfo info(root);
    if (!info.exists()) {
        return finding(Status::Failed, item, root + QStringLiteral(" does not exist"),
                       QStringLiteral("start Watchkeep once (it makes the folder) and check that "
                                      "the practice system sees it as c:\\corbeck; set "
                                      "WINEPREFIX or WATCHKEEP_DROP_FOLDER if it lives elsewhere"));
    }
    if (!info.isDir()) {
        return finding(Status::Failed, item, root + QStringLiteral(" is not a folder"),
                       QStringLiteral("move the file away; Watchkeep makes the folder"));
    }
    // A folder also needs execute permission, since without it the files inside cannot be reached
    // even when the folder can be listed.
    if (!canReadAndWrite(root) || ::access(QFile::encodeName(root).constData(), X_OK) != 0) {
        return finding(Status::Failed, item, root + QStringLiteral(" is not writable by this user"),
                       QStringLiteral("give this user the folder (chown -R USER: %1)").arg(root));
    }
    return freeSpaceFinding(root, freeBytesOf(root));
}

// Returns -1 when the system gives no figure, which freeSpaceStatus and freeSpaceFinding take as
// "unknown".
qint64 freeBytesOf(const QString& folder) {
    // The folder itself, not the mount table's idea of it (which a chroot may lack).
    struct statvfs fs {};
    if (::statvfs(QFile::encodeName(folder).constData(), &fs) != 0) {
        return -1;
    }
    // f_bavail counts the blocks open to ordinary users, without those reserved for root, in units
    // of f_frsize. Both are widened before multiplying, so a large disc does not overflow where
    // these types are 32 bits wide.
    return static_cast<qint64>(fs.f_bavail) * static_cast<qint64>(fs.f_frsize);
}

// Takes the figure as an argument, so the wording depends on nothing but its input. The caller
// must already have tested that root is writable, because both texts say so without looking.
Finding freeSpaceFinding(const QString& root, qint64 bytesFree) {
    const QString item = QStringLiteral("drop folder");
    const Status status = freeSpaceStatus(bytesFree);
    if (bytesFree < 0) {
        return finding(
            status, item, QStringLiteral("%1, writable, free space cannot be read").arg(root),
            QStringLiteral("check with df %1 that scans and recordings have room").arg(root));
    }
    return finding(
        status, item, QStringLiteral("%1, writable, %2 free").arg(root, megabytes(bytesFree)),
        status == Status::Ok ? QString()
                             : QStringLiteral("free some space on the disc of %1: scans and "
                                              "recordings are written there")
                                   .arg(root));
}

// Finds out whether Windows programs see Watchkeep's drop folder as c:\corbeck. There are three
// outcomes: it is that folder, it belongs to another Wine prefix, or it lies in no prefix at all.
Finding checkDropFolderInPrefix() {
    const QString item = QStringLiteral("drop folder in Wine");
    const QString root = os::dropFolderRoot();
    const QString prefix = os::winePrefix();
    // Wine's C: drive is what dosdevices/c: points at, drive_c unless the site moved it.
    QString driveC = QFileInfo(prefix + QStringLiteral("/dosdevices/c:")).canonicalFilePath();
    // canonicalFilePath is empty when the link is absent or leads nowhere, so the usual place of
    // the drive is assumed.
    if (driveC.isEmpty()) {
        driveC = prefix + QStringLiteral("/drive_c");
    }
    const QString corbeck = driveC + QStringLiteral("/corbeck");
    const QString rootReal = QFileInfo(root).canonicalFilePath();
    const QString corbeckReal = QFileInfo(corbeck).canonicalFilePath();
    // Equal text is enough, even before the folder exists. Otherwise the real paths are compared,
    // so a link from one place to the other also counts. The test for empty is needed because two
    // paths that do not exist both resolve to an empty string and would seem equal.
    if (root == corbeck || (!rootReal.isEmpty() && rootReal == corbeckReal)) {
        return finding(Status::Ok, item,
                       QStringLiteral("c:\\corbeck of the Wine prefix %1").arg(prefix));
    }
    // The folder is some prefix's c:\corbeck, only not that of the prefix Wine uses here. Programs
    // started here would then look for their files in a different folder, hence Failed.
    const QString otherPrefix = os::winePrefixOfDropFolder();
    if (!otherPrefix.isEmpty()) {
        return finding(
            Status::Failed, item,
            QStringLiteral("%1 is c:\\corbeck of the Wine prefix %2, but Wine here uses %3%4")
                .arg(root, otherPrefix, prefix,
                     qEnvironmentVariableIsSet("WINEPREFIX")
                         ? QString()
                         : QStringLiteral(" (WINEPREFIX unset)")),
            QStringLiteral("set WINEPREFIX=%1 for the practice system and Watchkeep alike")
                .arg(otherPrefix));
    }
    // With a C: drive in place, Windows programs would look in the wrong folder, which is Failed.
    // Without one there is no prefix here yet for them to look in, so it stays a Warning.
    const bool prefixThere = QFileInfo(driveC).isDir();
    return finding(
        prefixThere ? Status::Failed : Status::Warning, item,
        QStringLiteral("%1 is in no Wine prefix: the practice system and the Windows programs "
                       "see c:\\corbeck at %2")
            .arg(root, corbeck),
        QStringLiteral("unset WATCHKEEP_DROP_FOLDER (Watchkeep then uses %1), or make %1 a link "
                       "to %2")
            .arg(corbeck, root));
}

// Goes from Wine itself to its prefix and then to the prefix's registry, and stops at the first
// thing lacking, so the advice names the next step to take.
Finding checkWine() {
    const QString item = QStringLiteral("Wine");
    const QString wine = os::findWine();
    const QString prefix = os::winePrefix();
    if (wine.isEmpty()) {
        // A missing Wine is Failed only when a listed program is present and really is a Windows
        // executable. A Linux program under the same .exe name does not need Wine, so a folder
        // with only those gives a Warning.
        bool needed = false;
        for (const SiteProgram& program : sitePrograms()) {
            needed = needed || (os::dropFileExists(program.name) &&
                                os::isWindowsExecutable(os::dropPath(program.name)));
        }
        return finding(needed ? Status::Failed : Status::Warning, item,
                       needed ? QStringLiteral("not found, and Windows programs in the drop "
                                               "folder need it")
                              : QStringLiteral("not found (the practice system usually runs "
                                               "under it)"),
                       QStringLiteral("install wine (apt-get install wine)"));
    }
    if (!QFileInfo(prefix + QStringLiteral("/drive_c")).isDir()) {
        return finding(Status::Warning, item,
                       QStringLiteral("%1; no prefix at %2").arg(wine, prefix),
                       QStringLiteral("run the practice system under wine once as this user, or "
                                      "set WINEPREFIX to its prefix"));
    }
    // wineboot writes the registry when it makes a prefix; without it the first Windows
    // program would wait for the prefix to be made.
    if (!QFileInfo(prefix + QStringLiteral("/system.reg")).isFile()) {
        return finding(Status::Warning, item,
                       QStringLiteral("%1; the prefix %2 was never initialised").arg(wine, prefix),
                       QStringLiteral("run WINEPREFIX=%1 wineboot -i as this user").arg(prefix));
    }
    return finding(Status::Ok, item, QStringLiteral("%1, prefix %2").arg(wine, prefix));
}

QList<Finding> checkSitePrograms() {
    QList<Finding> findings;
    for (const SiteProgram& program : sitePrograms()) {
        findings.append(checkSiteProgram(program));
    }
    return findings;
}

// A missing table or template does not keep the others from being checked, so several gaps show up
// in one run.
QList<Finding> checkTablesAndTemplates() {
    return {checkTable(db::kSpecialistTable, db::specialistFields()),
            checkTable(db::kLetterTypeTable, db::letterTypeFields()), checkRecordingTemplate(),
            checkBlankPage()};
}

// Finding no scanner is only a Warning, as SANE itself works then; an exception from starting the
// session or listing the devices is Failed. The session is local to the try block, so it ends
// before the function returns.
Finding checkScanners() {
    const QString item = QStringLiteral("scanners");
    try {
        const scanner::Session session;
        const QList<scanner::DeviceInfo> devices = session.devices();
        if (devices.isEmpty()) {
            return finding(Status::Warning, item, QStringLiteral("SANE finds none"),
                           QStringLiteral("connect and switch on the scanner; scanimage -L lists "
                                          "what SANE sees; a scanner on USB may need this user "
                                          "in the scanner group"));
        }
        QStringList labels;
        for (const scanner::DeviceInfo& device : devices) {
            labels.append(device.label());
        }
        return finding(Status::Ok, item, labels.join(QStringLiteral(", ")));
    } catch (const std::exception& e) {
        return finding(
            Status::Failed, item,
            QStringLiteral("SANE cannot start: %1").arg(QString::fromLocal8Bit(e.what())),
            QStringLiteral("install libsane1 and the scanner's backend"));
    }
}

// Input and output are judged separately, so a workstation with speakers but no microphone gets
// one Ok and one Failed. The advice keeps its %1 open until the missing side is filled in.
QList<Finding> checkSound() {
    const QString advice = QStringLiteral(
        "start the desktop's sound server (PulseAudio or PipeWire: pactl info) and choose a "
        "default %1 in the sound settings");
    const QAudioDevice input = QMediaDevices::defaultAudioInput();
    const QAudioDevice output = QMediaDevices::defaultAudioOutput();
    return {
        input.isNull() ? finding(Status::Failed, QStringLiteral("sound input"),
                                 QStringLiteral("no default microphone (or no sound server)"),
                                 advice.arg(QStringLiteral("input")))
                       : finding(Status::Ok, QStringLiteral("sound input"), input.description()),
        output.isNull() ? finding(Status::Failed, QStringLiteral("sound output"),
                                  QStringLiteral("no default output (or no sound server)"),
                                  advice.arg(QStringLiteral("output")))
                        : finding(Status::Ok, QStringLiteral("sound output"), output.description()),
    };
}

// Decides from the names alone, without touching a device, so the verdict can be had for any list.
// No camera is a Warning, since only workstations that take captures need one.
Finding judgeCameras(const QStringList& names) {
    if (names.isEmpty()) {
        return finding(Status::Warning, QStringLiteral("cameras"), QStringLiteral("none found"),
                       QStringLiteral("connect the camera where captures are taken; v4l2-ctl "
                                      "--list-devices lists them; this user needs the video "
                                      "group"));
    }
    return finding(Status::Ok, QStringLiteral("cameras"), names.join(QStringLiteral(", ")));
}

Finding checkCameras() {
    QStringList names;
    for (const QCameraDevice& camera : QMediaDevices::videoInputs()) {
        names.append(camera.description());
    }
    return judgeCameras(names);
}

// sysfsClass tells what each device is, and devFolder holds the node of the same name that is
// opened. The result has one finding for each dictation device, or a single Warning when there is
// none, so it is not empty.
QList<Finding> checkDictationDevices(const QString& sysfsClass, const QString& devFolder) {
    const QString item = QStringLiteral("dictation device");
    QList<Finding> findings;
    QStringList others;
    // The entries of a sysfs class are links to device folders, which the Dirs filter lets
    // through. Sorting is by text, so hidraw10 comes before hidraw2.
    const QStringList nodes =
        QDir(sysfsClass)
            .entryList({QStringLiteral("hidraw*")},
                       QDir::Dirs | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& node : nodes) {
        const HidNode hid = readHidNode(sysfsClass, node);
        const QString what =
            QStringLiteral("%1 \"%2\" (%3:%4)")
                .arg(devFolder + QLatin1Char('/') + node, hid.name, hid.vendor, hid.product);
        if (!isDictationHardware(hid)) {
            // Other HID devices, such as a keyboard, are kept only to be named in the closing
            // Warning, which shows that the search did see something.
            others.append(hid.name.isEmpty() ? node : hid.name);
            continue;
        }
        // Opened for reading and writing, so a node this user may only read is reported as Failed.
        const QString error = openError(devFolder + QLatin1Char('/') + node, O_RDWR);
        if (error.isEmpty()) {
            findings.append(finding(Status::Ok, item, what + QStringLiteral(", usable")));
        } else {
            findings.append(
                finding(Status::Failed, item, what + QStringLiteral(", cannot be opened: ") + error,
                        QStringLiteral("install Watchkeep's udev rules (the package puts them in "
                                       "/lib/udev/rules.d), then unplug the device and plug it "
                                       "in again")));
        }
    }
    if (findings.isEmpty()) {
        findings.append(finding(
            Status::Warning, item,
            others.isEmpty() ? QStringLiteral("no HID devices found")
                             : QStringLiteral("none among the HID devices (%1)")
                                   .arg(others.join(QStringLiteral(", "))),
            QStringLiteral("plug in the SpeechMike, DirectRec or foot switch where dictation is "
                           "used")));
    }
    return findings;
}

// An absent joystick is a Warning because only pedals on a joystick port need it. One that is
// present but cannot be opened is Failed. Reading is enough here, unlike for the hidraw nodes.
Finding checkJoystick(const QString& device) {
    const QString item = QStringLiteral("joystick");
    if (!QFileInfo::exists(device)) {
        return finding(Status::Warning, item, device + QStringLiteral(" not present"),
                       QStringLiteral("only needed for foot pedals on a joystick port "
                                      "(\"Monitor footpedals ?\")"));
    }
    if (const QString error = openError(device, O_RDONLY); !error.isEmpty()) {
        return finding(Status::Failed, item, device + QStringLiteral(" cannot be opened: ") + error,
                       QStringLiteral("install the package's udev rules, or add this user to "
                                      "the input group, then log in again"));
    }
    return finding(Status::Ok, item, device + QStringLiteral(" readable"));
}

// Asks the bus about the component's name and makes no call on the component, so the check books
// nothing and does not start it.
Finding checkBookingComponent(const QDBusConnection& bus) {
    const QString item = QStringLiteral("booking component");
    if (!bus.isConnected()) {
        return finding(Status::Failed, item, QStringLiteral("no session bus"),
                       QStringLiteral("run Watchkeep inside a desktop session (it needs the "
                                      "session's D-Bus)"));
    }
    const QString service = QString::fromLatin1(ipc::kBookingService);
    QDBusConnectionInterface* names = bus.interface();
    // Running is asked before startable, so a component that is both is reported as running.
    // Without a bus interface both questions are skipped and the Warning follows.
    if (names && names->isServiceRegistered(service).value()) {
        return finding(Status::Ok, item, service + QStringLiteral(" is running"));
    }
    if (names && names->activatableServiceNames().value().contains(service)) {
        return finding(Status::Ok, item, service + QStringLiteral(" is started on demand"));
    }
    return finding(Status::Warning, item,
                   service + QStringLiteral(" is neither running nor installed on the session bus"),
                   QStringLiteral("booking requests (quellby1, quellby2) fail until the practice's "
                                  "booking component is installed"));
}

Finding checkRunningWatchkeep() {
    const os::SingleInstanceGuard guard;
    // Zero means that no process holds the guard, which is read as Watchkeep not running in this
    // session.
    const qint64 pid = guard.holder();
    if (pid == 0) {
        return finding(Status::Warning, QStringLiteral("Watchkeep"),
                       QStringLiteral("not running in this session"),
                       QStringLiteral("start it from the desktop's menu; it starts with every "
                                      "desktop session through /etc/xdg/autostart"));
    }
    return finding(Status::Ok, QStringLiteral("Watchkeep"),
                   QStringLiteral("running in this session (process %1)").arg(pid));
}

// Returns 1 when at least one finding is Failed and 0 otherwise, so a run with nothing worse than
// warnings ends with 0.
int reportWorkstation(QTextStream& out) {
    bool failed = false;
    // Each line as soon as its item is known: a slow item (a network scanner) shows where
    // the check is.
    auto report = [&](const QList<Finding>& findings) {
        for (const Finding& f : findings) {
            out << formatFinding(f) << '\n';
            // Once set it stays set; a later Ok does not clear it.
            failed = failed || f.status == Status::Failed;
        }
        // The stream buffers its text, so without the flush finished lines could stay unseen while
        // the next group is being checked.
        out.flush();
    };
    // The checks in a braced list run from left to right and all finish before report prints, so
    // these three lines appear together.
    report({checkDropFolder(), checkWine(), checkDropFolderInPrefix()});
    report(checkSitePrograms());
    report(checkTablesAndTemplates());
    // In a group of its own, so the lines before it are already out while SANE searches for
    // devices.
    report({checkScanners()});
    report(checkSound());
    report({checkCameras()});
    report(checkDictationDevices());
    report({checkJoystick(), checkBookingComponent(), checkRunningWatchkeep()});
    return failed ? 1 : 0;
}

}  // namespace wk::diagnostics
