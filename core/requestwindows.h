#pragma once

// The one place where the windows that serve requests are plugged into the dispatcher.
// Each subsystem provides its window; a window that is not plugged in cannot be created,
// which the dispatcher treats like any window that fails to be created.

#include <QString>
#include <functional>
#include <memory>

class QDialog;
class QWidget;

namespace wk {

struct RequestWindows {
    // Created anew for each request and released after it.
    std::function<std::unique_ptr<QDialog>()> scanDocument;  // TNewScanForm
    std::function<std::unique_ptr<QDialog>()> videoCapture;  // TVideoCaptureForm
    // THandwritingForm, with its load and save paths (both the note image's path).
    std::function<std::unique_ptr<QDialog>(const QString& loadPath, const QString& savePath)>
        handwriting;
    std::function<std::unique_ptr<QDialog>()> scanPhoto;  // TScanPhotoForm
    // The dictation window lives for the whole run and is only shown.
    std::function<QDialog*()> dictation;  // TDictateLetterForm
};

}  // namespace wk
