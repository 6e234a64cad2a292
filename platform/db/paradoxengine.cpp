#include "platform/db/paradoxengine.h"

extern "C" {
#include <paradox.h>
}

namespace wk::db {

bool paradoxEngineAvailable() {
    pxdoc_t* doc = PX_new();
    if (!doc) {
        return false;
    }
    PX_delete(doc);
    return true;
}

QString paradoxEngineVersion() {
    return QStringLiteral("%1.%2.%3")
        .arg(PX_get_majorversion())
        .arg(PX_get_minorversion())
        .arg(PX_get_subminorversion());
}

}  // namespace wk::db
