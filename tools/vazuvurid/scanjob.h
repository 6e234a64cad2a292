#pragma once

// One run of the scan program: find the scanner, set it up as the command line asks,
// scan the pages and add them to the scan file.

#include "tools/vazuvurid/scanrequest.h"

#include <QTextStream>
#include <functional>

namespace wk::vazuvurid {

// Exit codes of the program.
enum ExitCode {
    kScanned = 0,
    kUsage = 2,
    kNoScanner = 3,      // no scanner, or it could not be opened or set up
    kScanFailed = 4,     // the scan failed or was cancelled (pages scanned before are kept)
    kNothingToScan = 5,  // the document feeder was empty
    kWriteFailed = 6,    // the scan file could not be read or written
    kChainLoops = 7,     // the scan file's page chain loops back: no page can be added
};

// Asked before each further page on the flatbed (page is 2..total); false stops there.
using NextPagePrompt = std::function<bool(int page, int total)>;

// Runs the scan; progress and failures go to messages. Returns an ExitCode.
int runScanJob(const ScanRequest& request, QTextStream& messages, const NextPagePrompt& nextPage);

}  // namespace wk::vazuvurid
