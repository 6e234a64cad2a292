#pragma once

// The scan program's command line, as the scan document window builds it:
//
//   VAZUVURID.EXE <scan file> <pages to add> <resolution> <ADF> <scanner dialog> <invert>
//                 <auto deskew> <duplex> <colour> <auto border> <auto feed> <compatibility>
//
// Flags are "Y" or "N". The pages-to-add text is the window's field passed on unaltered,
// so it may be empty or hold blanks: everything between the scan file and the last ten
// fields is that text.

#include <QString>
#include <QStringList>
#include <stdexcept>

namespace wk::vazuvurid {

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ScanRequest {
    QString scanFile;   // the multi-page TIFF the new pages are added to
    QString pagesText;  // as given
    int pages = 0;      // its leading number (wk::text::leadingNumber, as the window reads it);
                        // 0 or less: as many as the source gives
    int resolution = 200;
    bool adf = false;
    bool scannerDialog = false;
    bool invert = false;
    bool autoDeskew = false;
    bool duplex = false;
    bool colour = false;
    bool autoBorder = false;
    bool autoFeed = false;
    bool compatibility = false;

    // Pages come from the document feeder (duplex always feeds).
    bool fromFeeder() const { return adf || duplex; }
    // How many images to take: pages count sheets, so a scan of both sides takes two
    // images of each; 0 means every page in the feeder (one page on the flatbed).
    int imagesWanted(bool bothSides) const;
};

// Parses the arguments after the program name. Throws UsageError with a message that
// names the bad field.
ScanRequest parseScanArguments(const QStringList& arguments);

// The usage text printed with a usage error.
QString usageText();

}  // namespace wk::vazuvurid
