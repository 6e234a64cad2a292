#pragma once

// The rules of the scan document window that need no window: the scan program's command
// line, the screen-size scaling of its panels, the date and page-count steps, the list of
// known document types, and the file steps of handing a scan back.

#include <QDate>
#include <QSize>
#include <QString>
#include <QStringList>

namespace wk::scanning {

// The scanner settings as the scan window holds them (booleans off, 200 DPI by default).
struct TScannerSettings {
    bool ADF = false;
    bool Invert = false;
    bool AutoDeskew = false;
    bool ScannerUI = false;
    bool AutoBorder = false;
    bool AutoFeed = false;
    bool DeleteLastPage = false;
    bool CompatibilityMode = false;
    int Resolution = 200;
};

// The exit code with which the Linux scan program reports a scan the user cancelled
// (the pages scanned before are kept in the scan file).
constexpr int kScanProgramCancelled = 8;

// What a failure exit code of the Linux scan program means ("no scanner was found"), for
// the log; empty for a code that is no failure of it (0, the cancel, any code it never
// gives).
QString scanProgramFailure(int exitCode);

// "c:\corbeck\VAZUVURID.EXE c:\corbeck\SCAN.TIF " followed by the page count as typed,
// the resolution and the nine Y/N flags, blank-separated.
QString scanCommandLine(const QString& pagesToAdd, const TScannerSettings& settings, bool duplex,
                        bool colour);

// Percentage of a 640 x 480 screen (100 for exactly that size), and the panel scale it
// gives: 100 + (p - 100) div 2 when p > 100, else 100.
int screenPercent(const QSize& screen);
int panelScale(int screenPercent);

// The date field's text moved by 'days' in the short date format. Empty text or the empty
// mask "  /  /    " stays as it is (returns it unchanged). Sets *valid to false (and returns
// the text unchanged) when the text is not a date.
QString stepDateText(const QString& text, int days, bool* valid = nullptr);

// The page-count field's text after a step up (+1) or down (-1 while above 0, else as it
// was), from its leading number as wk::text::leadingNumber reads it; a step up at the
// largest count stays there.
QString stepPagesText(const QString& text, bool up);

// What "scanme.msg" asks for: line 1 is the patient's name; line 2, when the file has one,
// is the caption for the name or the keyword "NOTES" (notes mode); further lines are
// ignored. Missing lines read as empty.
struct ScanDocumentRequest {
    QString name;
    QString caption = QStringLiteral("Patient");
    bool notesMode() const { return caption == QLatin1String("NOTES"); }
};
ScanDocumentRequest scanDocumentRequestFromLines(const QStringList& lines);

// Known document types: "|" then each type followed by "|"; empty while no list arrived.
QString knownScanTypesFrom(const QStringList& types);
// A type counts as listed when it occurs anywhere in the known types (so a fragment of a
// listed type counts too); nothing is listed while the known types are empty.
bool isListedScanType(const QString& knownScanTypes, const QString& type);

// Copies 'from' to 'to' in blocks of 4096 bytes, beside the target, which the copy
// replaces once it is whole. No target is made when the source is empty, cannot be opened
// or is not a regular file; a copy that fails leaves the target as it was. Returns false on
// any failure (with the reason in *error).
bool copyInBlocks(const QString& from, const QString& to, QString* error = nullptr);

// Renames without ever replacing an existing target. Returns false (reason in *error)
// when the rename did not happen.
bool renameNoReplace(const QString& from, const QString& to, QString* error = nullptr);

}  // namespace wk::scanning
