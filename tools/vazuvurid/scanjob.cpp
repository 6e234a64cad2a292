/*
 * Carries out one scan, from choosing and setting up a scanner to writing the new pages into the
 * scan file. runScanJob() leads: each image passes through finished() into a PageSink, and the
 * sink is committed once at the end. The sink locks its state, so that another thread can call
 * keepPages() and save what has arrived while the scan itself hangs; after a commit it takes no
 * more pages. Problems are written to the message stream, and the returned exit code tells the
 * outcome.
 */
#include "tools/vazuvurid/scanjob.h"

#include "platform/imaging/multipagetiff.h"
#include "platform/scanner/sanescanner.h"
#include "platform/scanner/scancontrol.h"

#include <memory>

namespace wk::vazuvurid {

using imaging::TiffChainLoopError;
using imaging::TiffCoding;
using imaging::TiffError;
using imaging::TiffPageAppender;

namespace {

using scanner::ColourMode;
using scanner::Scanner;
using scanner::ScannerError;
using scanner::Source;

// The scanner to use: $SANE_DEFAULT_DEVICE when it is there; otherwise, for a feeder
// scan, the first device with a feeder; otherwise the first device.
std::shared_ptr<Scanner> openScanner(const scanner::Session& session, bool wantFeeder,
                                     QTextStream& messages) {
    const QList<scanner::DeviceInfo> devices = session.devices();
    if (devices.isEmpty()) {
        throw ScannerError(QStringLiteral("no scanner was found"));
    }
    const QString preferred = qEnvironmentVariable("SANE_DEFAULT_DEVICE");
    const QString first = scanner::defaultDeviceName(devices);
    // When the default is the device named in the environment, it is used as it is, even for a
    // feeder scan and even without a feeder. The search runs only when that device is unset or not
    // in the list.
    if (wantFeeder && first != preferred) {
        for (const scanner::DeviceInfo& d : devices) {
            // A feeder can only be seen by opening the device, and that may fail for one of
            // several. Such a device is reported and passed over, so it does not end the search.
            try {
                auto candidate = std::make_shared<Scanner>(d.name);
                if (candidate->sources().contains(Source::Feeder)) {
                    return candidate;
                }
            } catch (const ScannerError& e) {
                messages << "vazuvurid: skipping " << d.name << ": " << e.message() << '\n';
            }
        }
    }
    // Also reached when no device has a feeder; setUp() then falls back to the flatbed. A failure
    // to open this one is not caught here and ends the job with kNoScanner.
    return std::make_shared<Scanner>(first);
}

// Fits the request to what the device offers, taking the nearest thing where a wish cannot be met.
// 'thresholdBySelf' tells finished() that black and white still has to be made from a grey image.
// A device that lists no sources keeps its own setting.
void setUp(Scanner& device, const ScanRequest& r, QTextStream& messages, bool* thresholdBySelf) {
    const QList<Source> sources = device.sources();
    if (r.duplex && sources.contains(Source::Duplex)) {
        device.setSource(Source::Duplex);
    } else if (r.fromFeeder() && sources.contains(Source::Feeder)) {
        if (r.duplex) {
            messages << "vazuvurid: the scanner cannot scan both sides; scanning the fronts\n";
        }
        device.setSource(Source::Feeder);
    } else if (sources.contains(Source::Flatbed)) {
        if (r.fromFeeder()) {
            messages << "vazuvurid: the scanner has no document feeder; using the flatbed\n";
        }
        device.setSource(Source::Flatbed);
    } else if (sources.contains(Source::Feeder)) {
        device.setSource(Source::Feeder);  // a sheet-fed scanner only has its feeder
    }

    *thresholdBySelf = false;
    if (r.colour) {
        if (!device.setColourMode(ColourMode::Colour)) {
            messages << "vazuvurid: the scanner has no colour mode; scanning in grey\n";
            device.setColourMode(ColourMode::Grey);
        }
    } else if (!device.setColourMode(ColourMode::Lineart)) {
        // Black and white made here from a grey scan.
        device.setColourMode(ColourMode::Grey);
        *thresholdBySelf = true;
    }
    // Returns the resolution actually set, which may differ: asked for 250 and given 300, the
    // message names 300. A 0 is passed over without a message.
    const int dpi = device.setResolution(r.resolution);
    if (dpi != 0 && dpi != r.resolution) {
        messages << "vazuvurid: scanning at " << dpi << " dpi, the nearest the scanner offers\n";
    }
    // Straightening and border removal where the device's driver offers them.
    if (r.autoDeskew) {
        device.setValue(QStringLiteral("swdeskew"), true);
    }
    if (r.autoBorder) {
        device.setValue(QStringLiteral("swcrop"), true);
    }
}

QImage finished(QImage page, const ScanRequest& r, bool thresholdBySelf) {
    if (thresholdBySelf && page.format() != QImage::Format_Mono) {
        // The resolution is read before the conversions and set again afterwards, so the page's
        // physical size does not depend on their carrying it over.
        const int dpmX = page.dotsPerMeterX(), dpmY = page.dotsPerMeterY();
        // The threshold flag gives a plain cut between black and white. Qt's default for this
        // conversion is diffusion, which would turn grey areas into scattered dots.
        page = page.convertToFormat(QImage::Format_Grayscale8)
                   .convertToFormat(QImage::Format_Mono, Qt::ThresholdDither);
        page.setDotsPerMeterX(dpmX);
        page.setDotsPerMeterY(dpmY);
    }
    // Comes last, so it works on the final pixels: the threshold is applied to the image as
    // scanned, not to its negative.
    if (r.invert) {
        page.invertPixels();
    }
    return page;
}

}  // namespace

// Opens the scan file at once, so a file that cannot be used throws here, before a page is
// scanned. Compatibility mode selects LZW, which is lossless, in place of JPEG.
PageSink::PageSink(const QString& scanFile, bool compatibility)
    : file_(std::make_unique<TiffPageAppender>(
          scanFile, compatibility ? TiffCoding::Lzw : TiffCoding::Jpeg)) {}

// Defined here, where TiffPageAppender is a complete type, as unique_ptr needs in order to delete
// it.
PageSink::~PageSink() = default;

// Returns false once the sink is committed, so a page that arrives late from an abandoned scan is
// dropped and its scan is told to stop. The lock is held while the page is added, so a commit
// cannot cut in halfway.
bool PageSink::add(const QImage& page) {
    std::lock_guard lock(mutex_);
    if (committed_) {
        return false;
    }
    file_->addPage(page);
    return true;
}

void PageSink::commit() {
    std::lock_guard lock(mutex_);
    if (committed_) {
        return;
    }
    // Set before the write, so a commit that throws closes the sink as well: no page can follow
    // and no second write is tried.
    committed_ = true;
    file_->commit();
}

int PageSink::added() const {
    std::lock_guard lock(mutex_);
    return file_->addedPages();
}

// Pages already in the file plus those added by this sink: 3 there and 2 added give 5.
int PageSink::inFile() const {
    std::lock_guard lock(mutex_);
    return file_->existingPages() + file_->addedPages();
}

namespace {

// Writes the pages scanned into the scan file; returns kWriteFailed when that fails.
int commitPages(PageSink& sink, QTextStream& messages, int exitCode) {
    // A successful write hands back the caller's exit code, so a cancelled or failed scan keeps
    // its own outcome although its pages were saved. Only a failed write replaces it.
    try {
        sink.commit();
    } catch (const TiffError& e) {
        messages << "vazuvurid: " << e.what() << '\n';
        return kWriteFailed;
    }
    // Read after the commit, when add() refuses further pages, so the two numbers cannot change
    // between the calls.
    messages << "vazuvurid: " << sink.added() << " page(s) added, " << sink.inFile()
             << " in the file\n";
    messages.flush();
    return exitCode;
}

}  // namespace

// Returns null on failure and sets 'exitCode' only then. A loop in the file's page chain has an
// exit code of its own; other TIFF errors count as a failed write.
std::shared_ptr<PageSink> openPageSink(const ScanRequest& request, QTextStream& messages,
                                       int* exitCode) {
    try {
        return std::make_shared<PageSink>(request.scanFile, request.compatibility);
    } catch (const TiffChainLoopError& e) {
        messages << "vazuvurid: " << e.what() << '\n';
        *exitCode = kChainLoops;
    } catch (const TiffError& e) {
        messages << "vazuvurid: " << e.what() << '\n';
        *exitCode = kWriteFailed;
    }
    return nullptr;
}

// Saves what the sink holds without waiting for runScanJob() to finish. With no page added, the
// scan file is not written at all. The result is kCancelled, or kWriteFailed when the write fails.
int keepPages(PageSink& sink, QTextStream& messages) {
    if (sink.added() == 0) {
        return kCancelled;
    }
    return commitPages(sink, messages, kCancelled);
}

// 'control' and 'nextPage' may be empty. A caller that wants to use keepPages() must pass its own
// sink; otherwise one is opened here and stays out of its reach.
int runScanJob(const ScanRequest& r, QTextStream& messages, const NextPagePrompt& nextPage,
               const std::shared_ptr<scanner::ScanControl>& control,
               std::shared_ptr<PageSink> sink) {
    // Done before the scanner is opened, so trouble with the scan file shows up before any paper
    // moves.
    if (!sink) {
        int failure = kScanned;
        sink = openPageSink(r, messages, &failure);
        if (!sink) {
            return failure;
        }
    }
    auto cancelled = [&] { return control && control->cancelled(); };

    // Declared before the device, so on return this function lets go of the device first and of
    // the session it was found in afterwards.
    std::unique_ptr<scanner::Session> session;
    std::shared_ptr<Scanner> device;
    bool thresholdBySelf = false;
    try {
        session = std::make_unique<scanner::Session>();
        device = openScanner(*session, r.fromFeeder(), messages);
        setUp(*device, r, messages, &thresholdBySelf);
    } catch (const ScannerError& e) {
        messages << "vazuvurid: " << e.message() << '\n';
        return kNoScanner;
    }
    if (control) {
        control->startPage(1);
        control->attach(device);
    }

    int exitCode = kScanned;
    try {
        // Takes each page from either route below; false means stop. The page is stored before
        // cancelling is checked, so one that was already scanned is kept.
        auto add = [&](const QImage& page) {
            if (!sink->add(finished(page, r, thresholdBySelf))) {
                return false;
            }
            if (cancelled()) {
                return false;
            }
            if (control) {
                // Announces the page about to be scanned: after the first one is stored, that is
                // page 2.
                control->startPage(sink->added() + 1);
            }
            return true;
        };
        // Asked of the device, not taken from the request, because setUp() may have fallen back to
        // another source. A device without this setting is treated as a flatbed.
        const QVariant source = device->value(QStringLiteral("source"));
        const std::optional<Source> from = source.isValid() ? scanner::sourceOf(source.toString())
                                                            : std::optional(Source::Flatbed);
        // Both sides, by the source itself or by a duplex setting beside the feeder.
        const bool bothSides = from == Source::Duplex ||
                               device->value(QStringLiteral("duplex")).toBool() ||
                               device->value(QStringLiteral("adf-mode"))
                                       .toString()
                                       .compare(QStringLiteral("Duplex"), Qt::CaseInsensitive) == 0;
        // An unrecognised source name leaves 'from' empty, which differs from Flatbed, so it takes
        // this route too. The number of images depends on 'bothSides', as a sheet then gives two.
        if (from != Source::Flatbed) {
            device->acquirePages(r.imagesWanted(bothSides), add);
        } else {
            const int total = qMax(1, r.pages);
            for (int page = 1; page <= total && !cancelled(); ++page) {
                // Page 1 is scanned without asking; each further one needs a prompt that agrees.
                // With 3 pages wanted and no prompt, the loop ends after one.
                if (page > 1 && !(nextPage && nextPage(page, total))) {
                    break;
                }
                if (!add(device->acquire())) {
                    break;
                }
            }
        }
        // A cancel can end either route without an exception, so it is checked here as well as in
        // the handler below.
        if (cancelled()) {
            exitCode = kCancelled;
        }
    } catch (const ScannerError& e) {
        if (cancelled() || e.cancelled()) {
            exitCode = kCancelled;
        } else {
            messages << "vazuvurid: " << e.message() << '\n';
            exitCode = kScanFailed;
        }
    } catch (const TiffError& e) {
        messages << "vazuvurid: " << e.what() << '\n';
        return kWriteFailed;
    }
    if (control) {
        control->detach();
    }
    if (exitCode == kCancelled) {
        messages << "vazuvurid: the scan was cancelled\n";
    }

    // A scan that ended normally without a page means an empty feeder. A cancelled or failed one
    // keeps its own code, and in each case the scan file is not written.
    if (sink->added() == 0) {
        if (exitCode == kScanned) {
            messages << "vazuvurid: the document feeder is empty\n";
            exitCode = kNothingToScan;
        }
        return exitCode;
    }
    // Pages scanned before a failure are kept: the user sees them and scans the rest.
    return commitPages(*sink, messages, exitCode);
}

}  // namespace wk::vazuvurid
