/*
 * Turns the scan program's argument list into a ScanRequest, or throws UsageError at the first
 * field that does not fit. The last ten arguments are found by counting back from the end, so
 * whatever lies between them and the scan file becomes the pages text.
 */
#include "tools/vazuvurid/scanrequest.h"

#include "platform/text/leadingnumber.h"

#include <limits>

namespace wk::vazuvurid {
namespace {

constexpr int kFixedFields = 10;  // resolution and nine flags, after the pages text

// Upper and lower case are both accepted, but nothing is trimmed: "y" passes, while " Y" and an
// empty field throw.
bool flag(const QString& text, const char* name) {
    if (text.compare(QStringLiteral("Y"), Qt::CaseInsensitive) == 0) {
        return true;
    }
    if (text.compare(QStringLiteral("N"), Qt::CaseInsensitive) == 0) {
        return false;
    }
    throw UsageError(QStringLiteral("the %1 flag must be Y or N, not \"%2\"")
                         .arg(QLatin1String(name), text)
                         .toStdString());
}

}  // namespace

int ScanRequest::imagesWanted(bool bothSides) const {
    if (pages <= 0) {
        return 0;
    }
    // The doubling is guarded against overflow: 3 sheets give 6 images, while 1073741824 sheets or
    // more give 0, which stands for no limit.
    return bothSides ? (pages > std::numeric_limits<int>::max() / 2 ? 0 : pages * 2) : pages;
}

ScanRequest parseScanArguments(const QStringList& arguments) {
    if (arguments.size() < 1 + kFixedFields) {
        throw UsageError(QStringLiteral("expected at least %1 arguments, got %2")
                             .arg(1 + kFixedFields)
                             .arg(arguments.size())
                             .toStdString());
    }
    ScanRequest r;
    r.scanFile = arguments.first();
    if (r.scanFile.isEmpty()) {
        throw UsageError("the scan file name is empty");
    }
    // With 13 arguments fixed is 3, so arguments 1 and 2 are joined by a blank into the pages
    // text; with the minimum of 11 it is 1 and the text is empty.
    const qsizetype fixed = arguments.size() - kFixedFields;
    r.pagesText = arguments.mid(1, fixed - 1).join(u' ');
    r.pages = wk::text::leadingNumber(r.pagesText);
    bool ok = false;
    r.resolution = arguments[fixed].toInt(&ok);
    if (!ok || r.resolution <= 0) {
        throw UsageError(
            QStringLiteral("the resolution must be a positive whole number, not \"%1\"")
                .arg(arguments[fixed])
                .toStdString());
    }
    r.adf = flag(arguments[fixed + 1], "ADF");
    r.scannerDialog = flag(arguments[fixed + 2], "scanner dialog");
    r.invert = flag(arguments[fixed + 3], "invert");
    r.autoDeskew = flag(arguments[fixed + 4], "auto deskew");
    r.duplex = flag(arguments[fixed + 5], "duplex");
    r.colour = flag(arguments[fixed + 6], "colour");
    r.autoBorder = flag(arguments[fixed + 7], "auto border");
    r.autoFeed = flag(arguments[fixed + 8], "auto feed");
    r.compatibility = flag(arguments[fixed + 9], "compatibility");
    return r;
}

// The --no-window option is listed here but parseScanArguments does not know it and would take it
// for the scan file, so it has to be removed before that call.
QString usageText() {
    return QStringLiteral(
        "usage: VAZUVURID.EXE [--no-window] SCANFILE PAGES RESOLUTION ADF SCANNERUI INVERT "
        "AUTODESKEW DUPLEX COLOUR AUTOBORDER AUTOFEED COMPATIBILITY\n"
        "  On a desktop a window shows the scan's progress and can cancel it (exit code 8);\n"
        "  --no-window scans without it.\n"
        "  Scans PAGES pages (0: every page in the feeder) at RESOLUTION dpi and adds them\n"
        "  to the multi-page TIFF SCANFILE. The other fields are Y or N.\n");
}

}  // namespace wk::vazuvurid
