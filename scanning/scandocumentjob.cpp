/*
 * Carries a scan request from its message file to the result handed back. The request is read and
 * taken from the drop folder, scan runs build up SCAN.TIF there, page edits change that file in
 * place, and OK makes a zip and a plain copy of it. The methods share state through scanFileName_,
 * set once a run has left a file, editedInPlace_, which decides whether OK rewrites the file, and
 * the problem texts, which are stored by the working steps and shown later by separate calls that
 * have a window to show them over.
 */
#include "scanning/scandocumentjob.h"

#include "core/tokencommit.h"
#include "core/waits.h"
#include "platform/imaging/multipagetiff.h"
#include "platform/imaging/ziparchive.h"
#include "platform/os/dropfolder.h"
#include "platform/scanner/offthread.h"
#include "platform/text/ansitext.h"
#include "platform/ui/prompts.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace wk::scanning {

namespace {

// The text of what() is taken to be in the local 8-bit encoding, so that reasons come out readable
// in the log and in message boxes.
QString reasonOf(const std::exception& error) {
    return QString::fromLocal8Bit(error.what());
}

// Why the scan file at PATH cannot be handed back: empty when its first page reads.
QString unreadableScan(const QString& path) {
    // A missing file counts as unreadable too, so a run that removed the scan file is handled like
    // one that damaged it.
    if (!QFileInfo(path).isFile()) {
        return QStringLiteral("no scan file");
    }
    try {
        // Starts at 0 so that a load which returns without throwing but reports no pages still
        // gives a reason. Only page 0 is tried: damage on later pages does not make the scan
        // unreadable here, and scanShown() reports it instead.
        int count = 0;
        imaging::loadTiffPage(path, 0, &count);
        return count > 0 ? QString() : QStringLiteral("no pages");
    } catch (const std::exception& e) {
        return reasonOf(e);
    }
}

}  // namespace

// A copy of the scan file beside it for the time of a scan run; gone with this object
// unless put back.
struct ScanDocumentJob::KeptPages {
    // Leaves one of three states. With nothing to keep, held is false and why is empty; with a
    // copy made, held is true; with a failed copy, held is false and why is meant to say what went
    // wrong.
    KeptPages(const QString& scan, const QString& aside) : scan_(scan), aside_(aside) {
        if (scan_.isEmpty() || !QFileInfo(scan_).isFile()) {
            return;
        }
        held = copyInBlocks(scan_, aside_, &why);
    }
    // Runs on each way out of the scan run, an exception included, so the copy does not stay
    // behind in the drop folder. After a restore there is nothing left to remove.
    ~KeptPages() {
        if (held) {
            QFile::remove(aside_);
        }
    }
    // Not copyable: two objects holding the same copy would both remove it, the first while the
    // second still counts on it.
    KeptPages(const KeptPages&) = delete;
    KeptPages& operator=(const KeptPages&) = delete;

    // The kept pages become the scan file again.
    bool restore() {
        // On POSIX systems rename replaces an existing target in one step, so the unreadable scan
        // file need not be deleted first and there is no moment without a scan file.
        if (std::rename(QFile::encodeName(aside_).constData(),
                        QFile::encodeName(scan_).constData()) != 0) {
            why = QString::fromLocal8Bit(std::strerror(errno));
            return false;
        }
        // The copy's name is gone now; clearing held keeps the destructor from removing a file
        // under it.
        held = false;
        return true;
    }

    // True while the file at aside_ is a whole copy that this object has to remove.
    bool held = false;
    // The reason of the last failure, from the copy or from putting it back.
    QString why;

private:
    QString scan_;
    QString aside_;
};

ScanDocumentJob::ScanDocumentJob(Services services) : services_(std::move(services)) {}

void ScanDocumentJob::log(const QString& message) const {
    services_.log(message);
}

void ScanDocumentJob::removeOldScanFiles() {
    // Clearing SCAN.TIF here is what lets holdsScannedPages() take a scan file found later as this
    // request's own.
    for (const char* name : {"SCAN.TIF", "SCANNED.TIF", "SCANNED.ZIP"}) {
        os::dropFileDelete(QString::fromLatin1(name));
    }
}

// The order matters: the request is read before its file is deleted, and each list is looked for
// only after that. A file that fails to read costs its contents but does not stop the opening,
// which then carries empty values.
ScanDocumentOpening ScanDocumentJob::readRequest() {
    log(QStringLiteral("SCANNING - NewScanForm displayed"));
    services_.clock->pause(500);

    ScanDocumentOpening opening;
    QStringList request;
    try {
        request = text::readLines(os::dropPath(QStringLiteral("scanme.msg")), 2);
    } catch (const text::TextFileError& e) {
        // A missing request reads as empty lines; one that is there but cannot be read
        // is worth a line.
        if (os::dropFileExists(QStringLiteral("scanme.msg"))) {
            log(QStringLiteral("SCANNING - ERROR - scanme.msg not read - %1").arg(reasonOf(e)));
        }
    }
    // After a failed read the list is empty here, so the parsing has to cope with no lines at all.
    opening.request = scanDocumentRequestFromLines(request);
    log(QStringLiteral("SCANNING - information read from scanme.msg"));
    // Deleted even when it could not be read, so the same request is not met again.
    os::dropRequestDelete(QStringLiteral("scanme.msg"));
    log(QStringLiteral("SCANNING - scanme.msg deleted"));

    opening.scanner = readScannerSettings();
    log(QStringLiteral("SCANNING - scanner settings loaded"));

    // Each list is read whole or not at all, and taken either way.
    const auto takeList = [this](const QString& name) {
        // Stays empty when the read throws; the caller then gets an empty list, not a missing one.
        QStringList lines;
        try {
            lines = text::readLines(os::dropPath(name));
        } catch (const text::TextFileError& e) {
            log(QStringLiteral("SCANNING - ERROR - %1 not read - %2").arg(name, reasonOf(e)));
        }
        os::dropFileDelete(name);
        return lines;
    };
    // The test keeps two cases apart: without the file, users stays nullopt; with an empty or
    // unreadable one, it holds an empty list.
    if (os::dropFileExists(QStringLiteral("users.txt"))) {
        opening.users = takeList(QStringLiteral("users.txt"));
    }
    if (os::dropFileExists(QStringLiteral("scantype.txt"))) {
        opening.types = takeList(QStringLiteral("scantype.txt"));
        // Without a type list knownScanTypes stays an empty string, and the window passes such a
        // string back to isNewScanType() and handBack().
        opening.knownScanTypes = knownScanTypesFrom(*opening.types);
    }
    return opening;
}

StoredScannerSettings ScanDocumentJob::readScannerSettings() {
    StoredScannerSettings stored = loadScannerSettings();
    // badResolution holds the stored text only when it was not a whole number, so its presence is
    // the test and its value goes into the log line.
    if (stored.badResolution) {
        log(QStringLiteral("SCANNING - ERROR - stored scanner resolution \"%1\" is not a whole "
                           "number - 200 used")
                .arg(*stored.badResolution));
    }
    return stored;
}

// ---- Scan runs -------------------------------------------------------------------------------

bool ScanDocumentJob::mayScan(QWidget* owner) {
    log(QStringLiteral("SCANNING - \"Scan Pages\" button pressed"));
    if (!os::dropFileExists(QStringLiteral("vazuvurid.exe"))) {
        services_.prompts->warn(owner,
                                QStringLiteral("Missing VAZUVURID.EXE - please contact Tavro !"));
        return false;
    }
    return true;
}

bool ScanDocumentJob::runScanProgram(const QString& pagesToAdd, const TScannerSettings& settings,
                                     bool duplex, bool colour) {
    // Built before anything is touched, from the choices alone; the scanner is not part of it and
    // travels in the environment.
    const QString commandLine = scanCommandLine(pagesToAdd, settings, duplex, colour);
    log(QStringLiteral("SCANNING - running VAZUVURID.EXE"));
    // The scanner picked in "Select Scanner" reaches the scan program through its own
    // environment.
    QStringList environment;
    if (!chosenScanner().isEmpty()) {
        environment.append(QStringLiteral("SANE_DEFAULT_DEVICE=") + chosenScanner());
    }
    // The pages scanned so far are kept aside while the program runs: a run that fails or
    // leaves a file that cannot be read does not take them with it.
    KeptPages kept(scanFileName_.isEmpty() ? QString() : localScanFile(),
                   os::dropPath(QStringLiteral(".SCAN.TIF.kept")));
    // The run goes ahead all the same. held is false then, so the check after the run neither
    // tests nor restores anything.
    if (!kept.why.isEmpty()) {
        log(QStringLiteral("SCANNING - ERROR - the pages so far could not be kept aside - ") +
            kept.why);
    }
    // Filled by the run. It is only looked at for crash and exit code once started is 0, meaning
    // that the program did start.
    os::ProgramOutcome outcome;
    const std::uint32_t started = runAndWait(services_, commandLine, kShowNormal,
                                             os::windowsDropPath({}), &outcome, environment);
    log(QStringLiteral("SCANNING - completed VAZUVURID.EXE"));
    // Judged by the file and not by the exit code: a run that ended badly but left a readable scan
    // keeps that scan. Without earlier pages there is nothing to put back, so an unreadable first
    // scan stays as it is.
    if (kept.held) {
        if (const QString why = unreadableScan(localScanFile()); !why.isEmpty()) {
            if (kept.restore()) {
                log(QStringLiteral("SCANNING - ERROR - SCAN.TIF left by VAZUVURID.EXE cannot be "
                                   "read - %1 - the earlier pages are kept")
                        .arg(why));
                // Only stored here, since this method has no window to show it over;
                // tellRunProblem() shows it afterwards.
                runProblem_ = QStringLiteral(
                                  "The scan program left a scan file that cannot be read "
                                  "(%1).\n\nThe pages scanned before are kept.")
                                  .arg(why);
            } else {
                log(QStringLiteral(
                        "SCANNING - ERROR - the earlier pages could not be put back - ") +
                    kept.why);
            }
        }
    }
    const QString area = QStringLiteral("SCANNING - ");
    const QString program = QStringLiteral("VAZUVURID.EXE");
    // The cases go from the least to the most that is known about the run: not started, crashed,
    // cancelled, a code with a known failure text, any other code but 0. Cancelling comes before
    // the failure texts so that it is logged as the user's choice and not as an error. None of
    // them ends the method; they only log.
    if (started != 0) {
        log(QStringLiteral("SCANNING - ERROR - VAZUVURID.EXE could not be started (error %1)")
                .arg(started));
        logErrorOutput(services_, area, program, outcome);
    } else if (outcome.crashed) {
        log(QStringLiteral("SCANNING - ERROR - VAZUVURID.EXE did not end normally"));
        logErrorOutput(services_, area, program, outcome);
    } else if (outcome.exitCode == kScanProgramCancelled) {
        log(QStringLiteral("SCANNING - scan cancelled by the user"));
    } else if (const QString failure = scanProgramFailure(outcome.exitCode); !failure.isEmpty()) {
        log(QStringLiteral("SCANNING - ERROR - VAZUVURID.EXE ended with code %1 - %2")
                .arg(outcome.exitCode)
                .arg(failure));
        logErrorOutput(services_, area, program, outcome);
    } else if (outcome.exitCode != 0) {
        log(QStringLiteral("SCANNING - VAZUVURID.EXE ended with code %1").arg(outcome.exitCode));
        logErrorOutput(services_, area, program, outcome);
    }

    // The answer depends on the file alone. If three pages were scanned and the next run is
    // cancelled with SCAN.TIF still in place, this returns true and the three pages remain the
    // scan.
    if (!os::dropFileExists(QStringLiteral("SCAN.TIF"))) {
        return false;
    }
    log(QStringLiteral("SCANNING - found SCAN.TIF"));
    // Kept in its Windows form for the outside. File work here goes through localScanFile(), and
    // in this class the member mostly serves as the sign that a run has produced a scan.
    scanFileName_ = os::windowsDropPath(QStringLiteral("scan.tif"));
    return true;
}

void ScanDocumentJob::tellRunProblem(QWidget* owner) {
    if (!runProblem_.isEmpty()) {
        // exchange() empties the member before the box opens, so each problem is told once, even
        // if this is called again while the user is still reading.
        services_.prompts->warn(owner, std::exchange(runProblem_, QString()));
    }
}

void ScanDocumentJob::scanShown(QWidget* owner) {
    log(QStringLiteral("SCANNING - SCAN.TIF loaded"));
    imaging::TiffPageSummary summary;
    try {
        // Walks the whole file, while showing a page reads just that one; damage further back
        // comes to light here.
        summary = imaging::tiffPageSummary(localScanFile());
    } catch (const imaging::TiffError&) {
        return;  // the page on view was read a moment ago: nothing more to say
    }
    if (summary.damage.isEmpty()) {
        return;
    }
    // Page links that lead back into the file are logged but not shown to the user, because no
    // page is lost by them.
    if (summary.loops) {
        // Nothing is hidden: the pages shown are all the file holds.
        log(QStringLiteral("SCANNING - SCAN.TIF - %1 - its %2 pages are the scan")
                .arg(summary.damage)
                .arg(summary.pages));
        return;
    }
    // The pages from the damaged one on cannot be shown, but they stay in the scan file
    // and go back with it at OK.
    log(QStringLiteral("SCANNING - WARNING - SCAN.TIF page %1 cannot be read - %2 - it is "
                       "kept in the scan with the pages after it")
            .arg(summary.firstUnreadable)
            .arg(summary.damage));
    // summary.pages counts the pages that can be shown: with 3 of them the text says "pages 1 to
    // 3", with 1 it says "page 1".
    const QString shown = summary.pages == 1 ? QStringLiteral("page 1")
                                             : QStringLiteral("pages 1 to %1").arg(summary.pages);
    // The damage text and the page range are filled in by one arg() call, so a percent sign with a
    // digit inside the damage text is not taken for a placeholder.
    services_.prompts->warn(
        owner, QStringLiteral("Page %1 of the scan cannot be read (%2).\n\nIt stays in the "
                              "scan as the scanner wrote it, with the pages after it; only "
                              "%3 can be shown and edited here.")
                   .arg(summary.firstUnreadable)
                   .arg(summary.damage, shown));
}

QString ScanDocumentJob::localScanFile() const {
    return os::dropPath(QStringLiteral("scan.tif"));
}

int ScanDocumentJob::dropLastPage() {
    const QString file = localScanFile();
    // Counted before the removal: a return of 3 means that 2 pages are left, while a return of 1
    // means that the page is still there. A file that cannot be counted or changed throws to the
    // caller.
    const int count = imaging::tiffPageCount(file);
    if (count > 1) {
        imaging::deleteLastTiffPage(file);
        editedInPlace_ = true;
    } else {
        // Removing the only page would leave no scan at all: it is kept for the user to see.
        log(QStringLiteral("SCANNING - SCAN.TIF has only one page - it is kept"));
    }
    return count;
}

QImage ScanDocumentJob::loadPage(int index, int* count) const {
    return imaging::loadTiffPage(localScanFile(), index, count);
}

void ScanDocumentJob::replacePage(int index, const QImage& page) {
    // No run has left a scan yet, so there is no file to write to; the edit then lives only on
    // screen and this is no error.
    if (scanFileName_.isEmpty()) {
        return;
    }
    imaging::replaceTiffPage(localScanFile(), index, page);
    // Reached only when the write did not throw, so a failed edit alone does not make OK rewrite
    // the file.
    editedInPlace_ = true;
}

// Failures go to the log only, without interrupting the user; writeCroppedPage() does the same
// write but shows them.
void ScanDocumentJob::writeEditedPage(int index, const QImage& page, const QString& what) {
    try {
        replacePage(index, page);
    } catch (const std::exception& e) {
        // The page on view now differs from the file until it is loaded again.
        log(QStringLiteral("SCANNING - ERROR - %1 not written to SCAN.TIF - %2")
                .arg(what, reasonOf(e)));
    }
}

void ScanDocumentJob::writeCroppedPage(int index, const QImage& page, QWidget* owner) {
    try {
        replacePage(index, page);
    } catch (const std::exception& e) {
        // Shown as well as logged: the user sees the cropped page on screen and could not tell
        // that the file still holds the uncropped one.
        reportFailure(owner, QStringLiteral("the cropped page cannot be written to SCAN.TIF"), e);
    }
}

void ScanDocumentJob::reportFailure(QWidget* owner, const QString& what,
                                    const std::exception& error) {
    const QString why = reasonOf(error);
    log(QStringLiteral("SCANNING - ERROR - %1 - %2").arg(what, why));
    // The box gets the same reason as the log line, on a paragraph of its own below what failed.
    services_.prompts->warn(owner, what + QStringLiteral("\n\n") + why);
}

// ---- The scanner -----------------------------------------------------------------------------

QList<scanner::DeviceInfo> ScanDocumentJob::listScanners(QWidget* owner) {
    QList<scanner::DeviceInfo> devices;
    try {
        // The lambda fills devices by reference, and the list is read straight after the call, so
        // this relies on runOffThread() returning only when the work is done and on it passing a
        // ScannerError back to this thread.
        scanner::runOffThread([&] { devices = scanner::Session().devices(); });
    } catch (const scanner::ScannerError& e) {
        log(QStringLiteral("SCANNING - ERROR - scanners cannot be listed - %1").arg(e.message()));
        services_.prompts->warn(owner, e.message());
        // Returns at once so that the user does not get "No scanner found." on top of the real
        // reason.
        return {};
    }
    if (devices.isEmpty()) {
        services_.prompts->warn(owner, QStringLiteral("No scanner found."));
    }
    return devices;
}

QString ScanDocumentJob::chosenScanner() const {
    // The choice lives in the shared services, not in this job; runScanProgram() asks for it
    // afresh at each run.
    return services_.scanners->chosen();
}

void ScanDocumentJob::rememberScanner(const QString& device) {
    services_.scanners->remember(device);
    log(QStringLiteral("SCANNING - scanner chosen : ") + device);
}

// ---- Describing the document -----------------------------------------------------------------

bool ScanDocumentJob::isNewScanType(const QString& knownScanTypes, const QString& type) {
    // An empty type is never new, so leaving the field blank neither raises the question nor
    // writes scantype.new.
    return !type.isEmpty() && !isListedScanType(knownScanTypes, type);
}

bool ScanDocumentJob::confirmAddToList(QWidget* owner) {
    return services_.prompts->confirm(owner, QStringLiteral("Add to list ?"));
}

std::optional<QString> ScanDocumentJob::steppedDate(const QString& dateText, int days) {
    bool valid = true;
    const QString stepped = stepDateText(dateText, days, &valid);
    if (!valid) {
        // The text is logged as typed, and the nullopt tells the window that there is no new date
        // to put in the field.
        log(QStringLiteral("SCANNING - ERROR - \"%1\" is not a valid date").arg(dateText));
        return std::nullopt;
    }
    return stepped;
}

// ---- Handing back ----------------------------------------------------------------------------

bool ScanDocumentJob::handBack(const QString& type, bool addTypeToList,
                               const QString& knownScanTypes) {
    log(QStringLiteral("SCANNING - \"OK\" button pressed"));
    // OK can be pressed again after a failure; without this the reasons of the earlier try would
    // make a good second one count as failed.
    handBackFailures_.clear();
    try {
        handBackSteps(type, addTypeToList, knownScanTypes);
    } catch (const ApplicationEnding&) {
        throw;
    } catch (const std::exception& e) {
        log(QStringLiteral("SCANNING - ERROR - OK steps ended early - %1").arg(reasonOf(e)));
        // An early end counts as a failed hand-back only when there is a scan to lose. Without one
        // the window may close as usual, and the log line is all that remains.
        if (os::dropFileExists(QStringLiteral("scan.tif"))) {
            handBackFailures_.append(reasonOf(e));
        }
    }
    if (!handBackFailures_.isEmpty()) {
        log(QStringLiteral("SCANNING - ERROR - scan not handed back - kept in SCAN.TIF"));
    }
    return handBackFailures_.isEmpty();
}

void ScanDocumentJob::tellHandBackFailed(QWidget* owner) {
    // The reasons are joined one to a line: when both the zip and the copy failed, the user sees
    // both.
    services_.prompts->warn(
        owner, QStringLiteral("The scan could not be handed back:\n\n%1\n\nThe scanned pages "
                              "are kept. Free some space on the disc and press OK again, or "
                              "Cancel.")
                   .arg(handBackFailures_.join(QLatin1Char('\n'))));
}

void ScanDocumentJob::handBackSteps(const QString& type, bool addTypeToList,
                                    const QString& knownScanTypes) {
    // Checked again here although the window asked before, so a listed type is not offered as new.
    // A failed write is logged but not added to handBackFailures_: it does not hold up the scan.
    if (addTypeToList && isNewScanType(knownScanTypes, type)) {
        try {
            text::writeLines(os::dropPath(QStringLiteral("scantype.new")), {type});
        } catch (const text::TextFileError& e) {
            log(QStringLiteral("SCANNING - ERROR - scantype.new not written - %1")
                    .arg(reasonOf(e)));
        }
    }

    // Closing without a scan is a normal end: no failure is recorded, so handBack() returns true.
    if (!os::dropFileExists(QStringLiteral("scan.tif"))) {
        return;
    }
    const QString scan = localScanFile();
    // Page edits leave the old pages' bytes unused in the file: written out once, here,
    // before the scan is handed back (a scan nobody edited goes back as the scan program
    // wrote it). A failure leaves a valid file, sent as it is.
    try {
        // Compaction comes before the zip and the copy so that both are made from the same smaller
        // file.
        if (editedInPlace_) {
            imaging::compactTiff(scan);
        }
    } catch (const imaging::TiffError& e) {
        log(QStringLiteral("SCANNING - ERROR - SCAN.TIF not compacted - %1").arg(reasonOf(e)));
    }
    // The zip is built under a working name and renamed when complete, so whoever waits for
    // SCANNED.ZIP does not find it half written.
    const QString work = os::dropPath(QStringLiteral("scanned.tmp"));
    bool zipped = false;
    try {
        imaging::zipOneFile(work, scan);
        zipped = true;
    } catch (const imaging::ZipError& e) {
        log(QStringLiteral("SCANNING - ERROR - SCAN.TIF not zipped - %1").arg(reasonOf(e)));
        // Recorded but not thrown: the plain copy below is still tried.
        handBackFailures_.append(QStringLiteral("SCAN.TIF not zipped - ") + reasonOf(e));
    }
    if (zipped) {
        services_.clock->pause(150);
        log(QStringLiteral("SCANNING - SCAN.TIF zipped to scanned.tmp"));
        // An earlier OK may have put its zip in place and then failed on the copy. That zip has to
        // go first, as the rename does not replace an existing file.
        if (os::dropFileExists(QStringLiteral("scanned.zip"))) {
            os::dropFileDelete(QStringLiteral("scanned.zip"));
            services_.clock->pause(150);
        }
        QString why;
        const bool renamed =
            renameNoReplace(work, os::dropPath(QStringLiteral("SCANNED.ZIP")), &why);
        services_.clock->pause(150);
        log(QStringLiteral("SCANNING - scanned.tmp renamed to SCANNED.ZIP"));
        if (!renamed) {
            log(QStringLiteral("SCANNING - ERROR - scanned.tmp not renamed to SCANNED.ZIP - %1")
                    .arg(why));
            handBackFailures_.append(QStringLiteral("scanned.tmp not renamed to SCANNED.ZIP - ") +
                                     why);
        }
    }

    QString why;
    // A copy and not a rename: SCAN.TIF stays where it is, so after any failure the pages are
    // still there for another OK.
    const bool copied = copyInBlocks(scan, os::dropPath(QStringLiteral("SCANNED.TIF")), &why);
    services_.clock->pause(150);
    // Only a copy made whole is reported as made.
    if (copied) {
        log(QStringLiteral("SCANNING - SCAN.TIF copied to SCANNED.TIF"));
    } else {
        log(QStringLiteral("SCANNING - ERROR - SCAN.TIF not copied to SCANNED.TIF - %1").arg(why));
        handBackFailures_.append(QStringLiteral("SCAN.TIF not copied to SCANNED.TIF - ") + why);
    }
}

bool ScanDocumentJob::holdsScannedPages() const {
    // The window removes an old scan file when it opens: one that is there now holds
    // pages this request's scan runs added.
    return !scanFileName_.isEmpty() && os::dropFileExists(QStringLiteral("scan.tif"));
}

bool ScanDocumentJob::mayDiscardScannedPages(QWidget* owner) {
    // The question is asked only when there are pages to lose; otherwise the left side is already
    // true and no box appears.
    return !holdsScannedPages() ||
           services_.prompts->confirm(owner, QStringLiteral("Discard the scanned pages ?"));
}

void ScanDocumentJob::discardScan() {
    // scanFileName_ keeps its value; it is the missing scan.tif that makes holdsScannedPages()
    // false from here on.
    for (const char* name : {"scanned.tif", "scan.tif", "scanned.zip"}) {
        os::dropFileDelete(QString::fromLatin1(name));
    }
}

QStringList ScanDocumentJob::resultLines(const QString& date, const QString& comment,
                                         const QString& type, bool notify,
                                         const QString& notifyWho) {
    // Typed text keeps no control characters: each field stays one line of the result.
    QStringList lines{date, text::typedLine(comment), text::typedLine(type)};
    // The fourth line exists only in this case: the result has three lines without a notification
    // and four with one, never an empty fourth.
    if (notify && !notifyWho.isEmpty()) {
        lines.append(text::typedLine(notifyWho));
    }
    return lines;
}

void ScanDocumentJob::commitResult(const QStringList& lines) {
    log(QStringLiteral("SCANNING - closing scan form"));
    // The wk:: is needed: the plain name would find this member function instead of the shared one
    // that commits results for the request name given.
    wk::commitResult(services_, QStringLiteral("scanme"), QStringLiteral("SCANNING"), lines);
}

}  // namespace wk::scanning
