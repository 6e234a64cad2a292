#pragma once

// The workstation check (watchkeep --check): one finding per item that Watchkeep needs on
// this workstation, each OK, WARNING or FAILED with what to do about it. It opens no
// window and changes nothing, and runs the same whether Watchkeep runs or not.

#include <QDBusConnection>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTextStream>

namespace wk::diagnostics {

enum class Status { Ok, Warning, Failed };

struct Finding {
    Status status = Status::Ok;
    QString item;    // "drop folder", "site program VAZUVURID.EXE", ...
    QString detail;  // what was found
    QString advice;  // what to do; empty when nothing is to be done
};

// "OK      item: detail", then " -> advice" when there is any.
QString formatFinding(const Finding& finding);

// The drop folder: its path, that it exists and is writable, and its free space.
Finding checkDropFolder();
// How much free space is enough for scans and recordings; a figure that could not be
// read (negative) gives a warning.
Status freeSpaceStatus(qint64 bytesFree);
// The free space of the folder itself (statvfs); -1 when it cannot be read.
qint64 freeBytesOf(const QString& folder);
// The drop-folder finding for a writable folder with that much free space.
Finding freeSpaceFinding(const QString& root, qint64 bytesFree);
// Whether the drop folder is the c:\corbeck of Wine's prefix, where the practice system
// and the Windows programs look: FAILED when a prefix is there and the folder is another
// (in another prefix, or outside any), WARNING when there is no prefix at all.
Finding checkDropFolderInPrefix();

// Wine and its prefix (the practice system's C: drive).
Finding checkWine();

// The outside programs in the drop folder: present, Windows or native, runnable.
QList<Finding> checkSitePrograms();

// The practice's tables (with the fields the dictation window reads) and the two
// templates: the recording template and the handwriting window's blank page.
QList<Finding> checkTablesAndTemplates();

// Scanners SANE can see.
Finding checkScanners();

// The default sound input and output (none when the sound server cannot be reached).
QList<Finding> checkSound();

// Cameras, from the names of the video inputs found.
Finding checkCameras();
Finding judgeCameras(const QStringList& names);

// Dictation devices and foot switches among the hidraw nodes listed under SYSFSCLASS
// (/sys/class/hidraw), with whether this user may open their nodes under DEVFOLDER.
QList<Finding> checkDictationDevices(
    const QString& sysfsClass = QStringLiteral("/sys/class/hidraw"),
    const QString& devFolder = QStringLiteral("/dev"));

// The first joystick (the joystick-port foot pedals).
Finding checkJoystick(const QString& device = QStringLiteral("/dev/input/js0"));

// The booking component on the session bus.
Finding checkBookingComponent(const QDBusConnection& bus = QDBusConnection::sessionBus());

// Whether a Watchkeep runs in this session.
Finding checkRunningWatchkeep();

// Checks every item above, in order, and prints every finding, one line each; 0 when nothing
// failed, 1 otherwise.
int reportWorkstation(QTextStream& out);

}  // namespace wk::diagnostics
