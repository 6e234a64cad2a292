#include "capture/handwritingjob.h"

#include "capture/notepage.h"
#include "capture/noteprint.h"
#include "core/dates.h"
#include "platform/os/dropfolder.h"
#include "platform/os/settingsstore.h"
#include "platform/text/ansitext.h"

#include <QFile>
#include <QPrinter>
#include <QSettings>
#include <stdexcept>

namespace wk::capture {

namespace {

const QString kBlankPaperFile = QStringLiteral("blankpaper.jpg");
const QString kRequestFile = QStringLiteral("tabletme.msg");
const QString kResultFile = QStringLiteral("tabletme.ok");
const QString kStoreKey = QStringLiteral("HandwrittenNotes/ColorComboBox1.ColorValue");
constexpr int kJpegQuality = 90;

// The stored colour value is the colour box's own: 0x00BBGGRR.
int colourValue(const QColor& c) {
    return (c.blue() << 16) | (c.green() << 8) | c.red();
}
QColor colourFromValue(int v) {
    return QColor(v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF);
}

// The local path of a page path "c:\corbeck\NAME"; otherwise why NAME cannot be used
// (empty for a path outside the drop folder).
bool localNotePath(const QString& windowsPath, QString* local, QString* name, QString* problem) {
    const QString prefix = QString::fromUtf16(os::kWindowsDropFolder);
    if (!windowsPath.startsWith(prefix, Qt::CaseInsensitive)) {
        *name = windowsPath;
        return false;
    }
    *name = windowsPath.mid(prefix.size());
    *problem = os::requestedFileProblem(*name);
    if (!problem->isEmpty()) {
        return false;
    }
    *local = os::localFromWindowsPath(windowsPath);
    return true;
}

}  // namespace

bool noteImageNameAccepted(const QString& name) {
    return os::requestedNameProblem(name).isEmpty();
}

HandwritingJob::HandwritingJob(Services services) : services_(std::move(services)) {}

std::optional<NotePaths> HandwritingJob::acceptPaths(const QString& loadPath,
                                                     const QString& savePath) {
    NotePaths paths;
    QString name;
    QString problem;
    bool accepted = true;
    if (!loadPath.isEmpty()) {
        accepted = localNotePath(loadPath, &paths.load, &name, &problem);
    }
    if (accepted && !savePath.isEmpty()) {
        accepted = localNotePath(savePath, &paths.save, &name, &problem);
    }
    if (accepted) {
        return paths;
    }
    services_.log(QStringLiteral("TABLET - ERROR - note image name refused : ") + name);
    if (!problem.isEmpty()) {
        services_.log(QStringLiteral("TABLET - ERROR - ") + problem);
    }
    os::dropRequestDelete(kRequestFile);
    writeResult();
    return std::nullopt;
}

void HandwritingJob::takeRequest() {
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (os::dropFileExists(kRequestFile) && !os::dropRequestDelete(kRequestFile)) {
            services_.log(QStringLiteral("TABLET - could not delete tabletme.msg"));
        }
        services_.clock->pause(150);
    }
}

imaging::LoadedPage HandwritingJob::openPage(const QString& loadName) {
    if (!loadName.isEmpty()) {
        imaging::LoadedPage page = imaging::loadJpeg(loadName);
        logReadPast(page);
        return page;
    }
    startedBlank_ = true;
    return blankPaper();
}

void HandwritingJob::logReadPast(const imaging::LoadedPage& page) const {
    if (!page.warning.isEmpty()) {
        services_.log(QStringLiteral("TABLET - WARNING - ") + page.warning);
    }
}

void HandwritingJob::keepBlankPage(const NotePage& page, const QString& saveName) {
    if (startedBlank_ && !saveName.isEmpty()) {
        imaging::saveJpeg(page.image(), saveName, kJpegQuality, page.dpiX(), page.dpiY());
    }
}

imaging::LoadedPage HandwritingJob::blankPaper() const {
    imaging::LoadedPage loaded = imaging::loadImageByExtension(os::dropPath(kBlankPaperFile));
    logReadPast(loaded);
    if (startedBlank_) {
        imaging::makeResolutionsEqual(loaded);
    }
    return loaded;
}

void HandwritingJob::savePage(const NotePage& page, const QString& saveName) {
    if (saveName.isEmpty()) {
        return;
    }
    if (page.isNull()) {
        // The note image could not be read at show: it is not replaced by nothing.
        services_.log(QStringLiteral("TABLET - no page to save, ") + saveName +
                      QStringLiteral(" left as it was"));
        return;
    }
    imaging::saveJpeg(page.image(), saveName, kJpegQuality, page.dpiX(), page.dpiY());
}

void HandwritingJob::discardPage(const QString& saveName) {
    if (!saveName.isEmpty() && QFile::exists(saveName) && !QFile::remove(saveName)) {
        services_.log(QStringLiteral("TABLET - could not delete ") + saveName);
    }
}

void HandwritingJob::writeResult() {
    try {
        text::writeLines(os::dropPath(kResultFile), {QStringLiteral("done")});
    } catch (const std::exception& e) {
        services_.log(QStringLiteral("TABLET - could not write tabletme.ok : ") +
                      QString::fromLocal8Bit(e.what()));
    }
}

QString HandwritingJob::printHeading(const QString& patientName, const QString& patientDob,
                                     const QDate& noteDate) {
    return QStringLiteral("Handwritten Notes for ") + patientName + QStringLiteral(" dob:") +
           patientDob + QStringLiteral(" dated ") + ShortDateText(noteDate);
}

void HandwritingJob::print(const QImage& page, const QString& heading) {
    printNotePage(*makePrinter(services_.printers), page, heading);
}

std::optional<QColor> HandwritingJob::storedPenColour() const {
    const auto settings = os::openSettings();
    const QVariant stored = settings->value(kStoreKey);
    bool ok = false;
    const int value = stored.toInt(&ok);
    if (stored.isValid() && ok && value >= 0 && value <= 0xFFFFFF) {
        return colourFromValue(value);
    }
    return std::nullopt;
}

void HandwritingJob::storePenColour(const QColor& colour) const {
    const auto settings = os::openSettings();
    settings->setValue(kStoreKey, colourValue(colour));
}

void HandwritingJob::logProblem(const QString& where, const QString& message) {
    services_.log(QStringLiteral("TABLET - ERROR - ") + where + QStringLiteral(" : ") + message);
}

}  // namespace wk::capture
