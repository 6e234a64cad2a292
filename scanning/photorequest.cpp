/*
 * Splits the message's lines into name and choices; no lines give an empty request.
 */
#include "scanning/photorequest.h"

namespace wk::scanning {

PhotoRequest photoRequestFromLines(const QStringList& lines) {
    PhotoRequest request;
    if (!lines.isEmpty()) {
        request.name = lines.first();
        request.choices = lines.mid(1);
    }
    return request;
}

}  // namespace wk::scanning
