#include "tools/vazuvurid/scanjob.h"

#include "platform/imaging/multipagetiff.h"
#include "platform/scanner/sanescanner.h"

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
std::unique_ptr<Scanner> openScanner(const scanner::Session& session, bool wantFeeder,
                                     QTextStream& messages) {
    const QList<scanner::DeviceInfo> devices = session.devices();
    if (devices.isEmpty()) {
        throw ScannerError(QStringLiteral("no scanner was found"));
    }
    const QString preferred = qEnvironmentVariable("SANE_DEFAULT_DEVICE");
    const QString first = scanner::defaultDeviceName(devices);
    if (wantFeeder && first != preferred) {
        for (const scanner::DeviceInfo& d : devices) {
            try {
                auto candidate = std::make_unique<Scanner>(d.name);
                if (candidate->sources().contains(Source::Feeder)) {
                    return candidate;
                }
            } catch (const ScannerError& e) {
                messages << "vazuvurid: skipping " << d.name << ": " << e.message() << '\n';
            }
        }
    }
    return std::make_unique<Scanner>(first);
}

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
        const int dpmX = page.dotsPerMeterX(), dpmY = page.dotsPerMeterY();
        page = page.convertToFormat(QImage::Format_Grayscale8)
                   .convertToFormat(QImage::Format_Mono, Qt::ThresholdDither);
        page.setDotsPerMeterX(dpmX);
        page.setDotsPerMeterY(dpmY);
    }
    if (r.invert) {
        page.invertPixels();
    }
    return page;
}

}  // namespace

int runScanJob(const ScanRequest& r, QTextStream& messages, const NextPagePrompt& nextPage) {
    std::unique_ptr<TiffPageAppender> file;
    try {
        file = std::make_unique<TiffPageAppender>(
            r.scanFile, r.compatibility ? TiffCoding::Lzw : TiffCoding::Jpeg);
    } catch (const TiffChainLoopError& e) {
        messages << "vazuvurid: " << e.what() << '\n';
        return kChainLoops;
    } catch (const TiffError& e) {
        messages << "vazuvurid: " << e.what() << '\n';
        return kWriteFailed;
    }

    std::unique_ptr<scanner::Session> session;
    std::unique_ptr<Scanner> device;
    bool thresholdBySelf = false;
    try {
        session = std::make_unique<scanner::Session>();
        device = openScanner(*session, r.fromFeeder(), messages);
        setUp(*device, r, messages, &thresholdBySelf);
    } catch (const ScannerError& e) {
        messages << "vazuvurid: " << e.message() << '\n';
        return kNoScanner;
    }

    int exitCode = kScanned;
    try {
        auto add = [&](const QImage& page) {
            file->addPage(finished(page, r, thresholdBySelf));
            return true;
        };
        const QVariant source = device->value(QStringLiteral("source"));
        const std::optional<Source> from = source.isValid() ? scanner::sourceOf(source.toString())
                                                            : std::optional(Source::Flatbed);
        // Both sides, by the source itself or by a duplex setting beside the feeder.
        const bool bothSides = from == Source::Duplex ||
                               device->value(QStringLiteral("duplex")).toBool() ||
                               device->value(QStringLiteral("adf-mode"))
                                       .toString()
                                       .compare(QStringLiteral("Duplex"), Qt::CaseInsensitive) == 0;
        if (from != Source::Flatbed) {
            device->acquirePages(r.imagesWanted(bothSides), add);
        } else {
            const int total = qMax(1, r.pages);
            for (int page = 1; page <= total; ++page) {
                if (page > 1 && !(nextPage && nextPage(page, total))) {
                    break;
                }
                add(device->acquire());
            }
        }
    } catch (const ScannerError& e) {
        messages << "vazuvurid: " << e.message() << '\n';
        exitCode = kScanFailed;
    } catch (const TiffError& e) {
        messages << "vazuvurid: " << e.what() << '\n';
        return kWriteFailed;
    }

    if (file->addedPages() == 0) {
        if (exitCode == kScanned) {
            messages << "vazuvurid: the document feeder is empty\n";
            exitCode = kNothingToScan;
        }
        return exitCode;
    }
    // Pages scanned before a failure are kept: the user sees them and scans the rest.
    try {
        file->commit();
    } catch (const TiffError& e) {
        messages << "vazuvurid: " << e.what() << '\n';
        return kWriteFailed;
    }
    messages << "vazuvurid: " << file->addedPages() << " page(s) added, "
             << file->existingPages() + file->addedPages() << " in the file\n";
    return exitCode;
}

}  // namespace wk::vazuvurid
