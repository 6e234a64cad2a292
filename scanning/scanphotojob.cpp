#include "scanning/scanphotojob.h"

#include "platform/os/dropfolder.h"
#include "platform/scanner/offthread.h"
#include "platform/scanner/scancontrol.h"
#include "platform/ui/prompts.h"
#include "scanning/photojpeg.h"

namespace wk::scanning {

namespace {

const QString kRequest = QStringLiteral("scanphotome.msg");
const QString kPhoto = QStringLiteral("scanned.jpg");
const QString kResult = QStringLiteral("scanphotome.ok");

// The photo as the practice system takes it.
constexpr int kJpegQuality = 25;
constexpr int kJpegSmoothing = 5;
// A photo is scanned in colour at this resolution (or the nearest the scanner has).
constexpr int kPhotoResolution = 300;

// No scanner at all on this machine.
struct NoScannerFound {};

const QString kNoScanner = QStringLiteral(
    "No scanner was found. Check that the scanner is connected and switched on, then try "
    "again.");

const QString kScannerStuck = QStringLiteral(
    "The scanner does not respond, so the scan was given up. Switch the scanner off and on "
    "again before the next scan; if it still does not respond, restart Watchkeep.");

const QString kOldPhotoStays = QStringLiteral(
    "An earlier scanned.jpg could not be removed from the drop folder, so no new photo can "
    "be scanned. Please contact Tavro !");

}  // namespace

ScanPhotoJob::ScanPhotoJob(Services services) : services_(std::move(services)) {}

text::NameAndList ScanPhotoJob::readRequest() {
    QStringList lines;
    try {
        lines = text::readLines(os::dropPath(kRequest));
    } catch (const text::TextFileError& e) {
        // The window still opens, its fields empty.
        services_.log(QStringLiteral("SCANPHOTO - ERROR - %1 not read - %2")
                          .arg(kRequest, QString::fromLocal8Bit(e.what())));
    }
    os::dropRequestDelete(kRequest);
    return text::nameAndListFromLines(lines);
}

bool ScanPhotoJob::removeOldPhoto(QWidget* owner) {
    if (os::dropFileDelete(kPhoto)) {
        return true;
    }
    services_.prompts->warn(owner, kOldPhotoStays);
    return false;
}

std::optional<QImage> ScanPhotoJob::scanPhoto(const QString& device,
                                              const std::shared_ptr<scanner::ScanControl>& control,
                                              QWidget* owner) {
    // The scan runs on a thread of its own, which owns all it touches: a scanner that
    // never returns from a call is given up, and its thread may outlive this job.
    auto photo = std::make_shared<QImage>();
    auto work = [device, control, photo] {
        scanner::Session session;
        QString name = device;
        if (name.isEmpty()) {
            name = scanner::defaultDeviceName(session.devices());
            if (name.isEmpty()) {
                throw NoScannerFound{};
            }
        }
        auto scanner = std::make_shared<scanner::Scanner>(name);
        if (scanner->sources().contains(scanner::Source::Flatbed)) {
            scanner->setSource(scanner::Source::Flatbed);
        }
        scanner->setColourMode(scanner::ColourMode::Colour);
        scanner->setResolution(kPhotoResolution);
        control->startPage(1);
        control->attach(scanner);
        try {
            *photo = scanner->acquire();
        } catch (...) {
            control->detach();
            throw;
        }
        control->detach();
    };
    try {
        scanner::runOffThread(
            work, [control] { return control->cancelled(); }, kCancelGrace);
        return *photo;
    } catch (const NoScannerFound&) {
        services_.prompts->warn(owner, kNoScanner);
    } catch (const scanner::WorkAbandoned&) {
        // The scan's thread stays behind, stuck in the scanner's driver; the window goes on.
        services_.log(QStringLiteral("SCANPHOTO - ERROR - the scanner did not stop within %1 s "
                                     "of the cancel - the scan was given up")
                          .arg(kCancelGrace.count()));
        services_.prompts->warn(owner, kScannerStuck);
    } catch (const scanner::ScannerError& e) {
        if (!e.cancelled()) {
            services_.prompts->warn(owner, e.message());
        }
    } catch (const ApplicationEnding&) {
        throw;
    } catch (const std::exception& e) {
        // Any other failure of the scan (such as no memory for a huge picture).
        services_.prompts->warn(
            owner, QStringLiteral("The scan failed: %1").arg(QString::fromLocal8Bit(e.what())));
    }
    return std::nullopt;
}

QList<scanner::DeviceInfo> ScanPhotoJob::listScanners(QWidget* owner) {
    QList<scanner::DeviceInfo> devices;
    try {
        scanner::runOffThread([&] { devices = scanner::Session().devices(); });
    } catch (const scanner::ScannerError& e) {
        services_.prompts->warn(owner, e.message());
        return {};
    }
    if (devices.isEmpty()) {
        services_.prompts->warn(owner, kNoScanner);
    }
    return devices;
}

void ScanPhotoJob::handBack(const QImage& photo, const QStringList& resultLines, QWidget* owner) {
    try {
        savePhoto(photo, os::dropPath(kPhoto));
    } catch (const PhotoSaveError& e) {
        services_.prompts->warn(owner, QString::fromStdString(e.what()));
    }
    try {
        text::writeLines(os::dropPath(kResult), resultLines);
    } catch (const text::TextFileError& e) {
        // Not shown to the user: the window still closes.
        services_.log(QStringLiteral("SCANPHOTO - ERROR - %1 not written - %2")
                          .arg(kResult, QString::fromLocal8Bit(e.what())));
    }
}

QStringList ScanPhotoJob::resultLines(const QString& dateShown, const QString& notes,
                                      const QString& choice) {
    // The date as the masked field holds it, its unfilled places as blanks ("  /  /    "
    // when emptied); the notes one or more lines; the pick list's line. What was typed
    // keeps no control characters (a pasted tab, a stray CR) that would break the lines.
    QStringList lines{QString(dateShown).replace(u'_', u' ')};
    for (const QString& line : notes.split(QLatin1Char('\n'))) {
        lines.append(text::typedLine(line));
    }
    lines.append(text::typedLine(choice));
    return lines;
}

void ScanPhotoJob::savePhoto(const QImage& photo, const QString& path) {
    savePhotoJpeg(photo, path, kJpegQuality, kJpegSmoothing);
}

}  // namespace wk::scanning
