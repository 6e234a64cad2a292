#include "capture/capturerequest.h"

namespace wk::capture {

CaptureRequest captureRequestFromLines(const QStringList& lines) {
    CaptureRequest request;
    if (!lines.isEmpty()) {
        request.name = lines.first();
        request.categories = lines.mid(1);
    }
    return request;
}

}  // namespace wk::capture
