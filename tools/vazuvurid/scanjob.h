#pragma once

// One run of the scan program: find the scanner, set it up as the command line asks,
// scan the pages and add them to the scan file.

#include "tools/vazuvurid/scanrequest.h"

#include <QTextStream>
#include <functional>
#include <memory>
#include <mutex>

class QImage;

namespace wk::imaging {
class TiffPageAppender;
}
namespace wk::scanner {
class ScanControl;
}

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
    kCancelled = 8,      // the user cancelled the scan (pages scanned before are kept)
};

// Asked before each further page on the flatbed (page is 2..total); false stops there.
using NextPagePrompt = std::function<bool(int page, int total)>;

// The scan file the new pages go to. Pages are added under a lock, so that the program
// can still keep the pages scanned when the scanning thread is stuck in a driver call:
// once the pages are committed, the stuck thread can add no more.
class PageSink {
public:
    // Throws imaging::TiffError when the scan file cannot be read or the work file made.
    PageSink(const QString& scanFile, bool compatibility);
    ~PageSink();

    // Adds a page; false once the pages were committed.
    bool add(const QImage& page);
    // Puts the pages added so far into the scan file, once. Throws imaging::TiffError.
    void commit();
    int added() const;
    int inFile() const;  // pages the file holds with the added ones

private:
    mutable std::mutex mutex_;
    std::unique_ptr<imaging::TiffPageAppender> file_;
    bool committed_ = false;
};

// Opens the scan file for the pages to come. Null when it cannot be read (the reason goes
// to messages and exitCode says kChainLoops or kWriteFailed).
std::shared_ptr<PageSink> openPageSink(const ScanRequest& request, QTextStream& messages,
                                       int* exitCode);

// Runs the scan; progress and failures go to messages. Returns an ExitCode. With a
// control, the scan reports its progress there and stops (kCancelled) when it is cancelled;
// with a sink, the pages go there (the caller made it), otherwise to a sink of its own.
int runScanJob(const ScanRequest& request, QTextStream& messages, const NextPagePrompt& nextPage,
               const std::shared_ptr<scanner::ScanControl>& control = {},
               std::shared_ptr<PageSink> sink = {});

// Keeps the pages a scan added to the sink (the commit, with its message), for a scan whose
// thread was given up. Returns kCancelled, or kWriteFailed when they cannot be written.
int keepPages(PageSink& sink, QTextStream& messages);

}  // namespace wk::vazuvurid
