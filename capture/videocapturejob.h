#pragma once

// One capture request of the practice system, without its window: the request
// "captureme.msg" read and taken, Save (the frame written as "captureme.jpg", then the
// result "captureme.ok" through its token file), Cancel, and the log lines of the request.

#include "core/services.h"

#include <QSize>
#include <QString>
#include <QStringList>
#include <functional>

namespace wk::capture {

// The live picture's size: the video (videoWidth x videoHeight) scaled by the smaller of
// the two whole percentages that fit it into the area (areaWidth x areaHeight), so that it
// keeps its proportions. Rounding is to the nearest integer, halves to even.
QSize fitPreview(int areaWidth, int areaHeight, int videoWidth, int videoHeight);

// What the request asks for: the patient's name (line 1) and the categories offered
// (every line after it, empty ones included).
struct CaptureRequest {
    QString name;
    QStringList categories;
};

class VideoCaptureJob {
public:
    explicit VideoCaptureJob(Services services);

    // Reads "captureme.msg" and deletes it. A missing request reads as empty; one that
    // cannot be read reads as empty too, with an ERROR line.
    CaptureRequest takeRequest();

    // Where the frame goes: "captureme.jpg" in the drop folder.
    QString framePath() const;

    // Save: captureFrame(framePath()) writes the picture, and only once it has (it throws
    // when it cannot, and then nothing more happens) the result is committed with today's
    // date, the description and the category. Returns the date written.
    QString save(const std::function<void(const QString& framePath)>& captureFrame,
                 const QString& description, const QString& category);

    // Cancel: a picture left from an earlier Save is deleted.
    void cancel();

    // The capture device went away while connected.
    void deviceLost(const QString& reason);

private:
    Services services_;
};

}  // namespace wk::capture
