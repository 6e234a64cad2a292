#pragma once

// The work of one scan document request, without a window: the request and its lists
// read at show, the scan program's runs, the pages of the scan file, OK's hand-back,
// Cancel's tidy-up and the result committed at close, each step logged under SCANNING.
// The window holds one and says what happens; where the user must be asked, the window
// passes itself as the owner of the message box (nullptr in tests).

#include "core/services.h"
#include "platform/scanner/sanescanner.h"
#include "scanning/configscan.h"
#include "scanning/scanrules.h"

#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>
#include <exception>
#include <optional>

class QWidget;

namespace wk::scanning {

// What the window shows once the request is read.
struct ScanDocumentOpening {
    ScanDocumentRequest request;
    StoredScannerSettings scanner;
    // "users.txt" when one came with the request: the people a notification may go to.
    std::optional<QStringList> users;
    // "scantype.txt" when one came: the document types, and the known types made of them.
    std::optional<QStringList> types;
    QString knownScanTypes;
};

class ScanDocumentJob {
public:
    explicit ScanDocumentJob(Services services);

    // At creation: the scan files of an earlier request go.
    void removeOldScanFiles();

    // At show: pauses for the request to settle, reads "scanme.msg" and deletes it, loads
    // the scanner settings and takes the lists that came with the request (each deleted
    // once read).
    ScanDocumentOpening readRequest();

    // The stored scanner settings; a resolution that is not a whole number is logged.
    StoredScannerSettings readScannerSettings();

    // "Scan Pages" pressed: true when the scan program is there to run; otherwise the
    // user is told so over 'owner'.
    bool mayScan(QWidget* owner);
    // Runs the scan program for these choices with the scanner chosen last and waits for
    // its end. True when it left a scan file, whose name is then scanFileName().
    bool runScanProgram(const QString& pagesToAdd, const TScannerSettings& settings, bool duplex,
                        bool colour);
    // A run left a scan file that cannot be read after earlier pages: those were put back
    // (logged); the user is told so over 'owner'. Nothing when the last run had no problem.
    void tellRunProblem(QWidget* owner);
    // "c:\corbeck\scan.tif" once a scan run found the scan file; empty before.
    const QString& scanFileName() const { return scanFileName_; }
    // The scan file a run left is on view. A page that cannot be read (and the pages
    // after it, kept in the file all the same) is logged and said over 'owner'.
    void scanShown(QWidget* owner);
    // The scan file by its local path.
    QString localScanFile() const;

    // Removes the scan file's last page unless it is the only one (that one is kept, and
    // logged). Returns the count of pages the file had.
    int dropLastPage();
    // Page 'index' of the scan file; *count gets the file's page count. Throws when the
    // file cannot be read.
    QImage loadPage(int index, int* count) const;
    // Writes an edited page over page 'index' of the scan file (when there is one); a
    // failure is logged with 'what' ("rotated page") and the file stays as it was.
    void writeEditedPage(int index, const QImage& page, const QString& what);
    // Writes a cropped page; a failure is logged and shown over 'owner'.
    void writeCroppedPage(int index, const QImage& page, QWidget* owner);
    // Logs "what - why" as an ERROR and shows it over 'owner'.
    void reportFailure(QWidget* owner, const QString& what, const std::exception& error);

    // The scanners of this workstation; an empty list when none can be listed or none is
    // there (the user is told over 'owner').
    QList<scanner::DeviceInfo> listScanners(QWidget* owner);
    // The scanner chosen last (empty while none was), and the one chosen now: it holds for
    // every scan program started from now on.
    QString chosenScanner() const;
    void rememberScanner(const QString& device);

    // A type not among the known ones asks whether it should be added to the list.
    static bool isNewScanType(const QString& knownScanTypes, const QString& type);
    bool confirmAddToList(QWidget* owner);

    // The date stepped by 'days'; nothing (and an ERROR line) when the text is not a date.
    std::optional<QString> steppedDate(const QString& dateText, int days);

    // OK's steps: the new type for the list, the zipped scan and its copy. Whatever fails
    // is logged; nothing escapes but the application's end. False when there is a scan and
    // it did not go back whole (the zip or its copy not in place): the scan is still in
    // SCAN.TIF, and tellHandBackFailed() says why.
    bool handBack(const QString& type, bool addTypeToList, const QString& knownScanTypes);
    // Tells the user over 'owner' that the scan did not go back and is kept.
    void tellHandBackFailed(QWidget* owner);

    // True when the scan file holds pages this request's scan runs added.
    bool holdsScannedPages() const;
    // True when nothing was scanned or the user agrees over 'owner' to let the pages go.
    bool mayDiscardScannedPages(QWidget* owner);
    // Cancel: the scan and what was made of it go.
    void discardScan();

    // The lines of the result file: date, comment, type, and the person to notify when the
    // notification is offered, ticked and names someone.
    static QStringList resultLines(const QString& date, const QString& comment, const QString& type,
                                   bool notify, const QString& notifyWho);
    // At close: the result is committed as "scanme.ok".
    void commitResult(const QStringList& lines);

private:
    // Writes 'page' over page 'index' of the scan file when a scan run made one; throws
    // when it cannot be written.
    void replacePage(int index, const QImage& page);
    void handBackSteps(const QString& type, bool addTypeToList, const QString& knownScanTypes);
    void log(const QString& message) const;

    Services services_;
    QString scanFileName_;
    // A page of the scan file was replaced or dropped in place: its old bytes are still in
    // the file until OK writes it out anew.
    bool editedInPlace_ = false;
    struct KeptPages;
    // What went wrong with the last scan run, for the user; empty when nothing did.
    QString runProblem_;
    // Why the last OK did not hand the scan back whole; empty when it did.
    QStringList handBackFailures_;
};

}  // namespace wk::scanning
