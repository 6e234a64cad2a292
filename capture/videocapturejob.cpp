/*
 * Carries one capture request from the drop folder to its result, apart from any window.
 * takeRequest reads and removes the request, framePath tells where the picture belongs, and save
 * has the picture written before the result is committed. Cancel removes the picture and commits
 * nothing. The services object held by the job takes the log lines and the commit.
 */
#include "capture/videocapturejob.h"

#include "core/dates.h"
#include "core/tokencommit.h"
#include "platform/os/dropfolder.h"
#include "platform/text/ansitext.h"

#include <QDate>
#include <QFileInfo>
#include <cmath>

namespace wk::capture {

namespace {

const QString kRequest = QStringLiteral("captureme.msg");
const QString kFrame = QStringLiteral("captureme.jpg");

}  // namespace

QSize fitPreview(int areaWidth, int areaHeight, int videoWidth, int videoHeight) {
    if (videoWidth <= 0 || videoHeight <= 0) {
        return {areaWidth, areaHeight};
    }
    // std::nearbyint rounds halves to even in the default rounding mode.
    const double pw = std::nearbyint(100.0 / videoWidth * areaWidth);
    const double ph = std::nearbyint(100.0 / videoHeight * areaHeight);
    const double s = ph > pw ? pw / 100.0 : ph / 100.0;
    return {static_cast<int>(std::nearbyint(videoWidth * s)),
            static_cast<int>(std::nearbyint(videoHeight * s))};
}

VideoCaptureJob::VideoCaptureJob(Services services) : services_(std::move(services)) {}

CaptureRequest VideoCaptureJob::takeRequest() {
    QStringList lines;
    // Something under the request's name that is not a readable file is a failure; no
    // request at all is not.
    if (QFileInfo::exists(os::dropPath(kRequest))) {
        try {
            lines = text::readLines(os::dropPath(kRequest));
        } catch (const text::TextFileError& e) {
            // The window still opens, with empty fields.
            services_.log(QStringLiteral("CAPTURE - ERROR - captureme.msg could not be read - ") +
                          QString::fromLocal8Bit(e.what()));
        }
    }
    const text::NameAndList asked = text::nameAndListFromLines(lines);
    // Reached after a failed read too, so an unreadable request is also taken away.
    os::dropRequestDelete(kRequest);
    return {asked.name, asked.list};
}

QString VideoCaptureJob::framePath() const {
    return os::dropPath(kFrame);
}

QString VideoCaptureJob::save(const std::function<void(const QString& framePath)>& captureFrame,
                              const QString& description, const QString& category) {
    captureFrame(framePath());
    // Read once, so the date returned is the same text that was committed.
    const QString date = ShortDateText(QDate::currentDate());
    commitResult(services_, QStringLiteral("captureme"), QStringLiteral("CAPTURE"),
                 {date, text::typedLine(description), text::typedLine(category)});
    return date;
}

void VideoCaptureJob::cancel() {
    os::dropFileDelete(kFrame);
}

void VideoCaptureJob::deviceLost(const QString& reason) {
    services_.log(QStringLiteral("CAPTURE - ERROR - capture device lost - ") + reason);
}

}  // namespace wk::capture
