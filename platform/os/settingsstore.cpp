/*
 * Each call builds a separate QSettings object, in native format and user scope, which the caller
 * owns.
 */
#include "platform/os/settingsstore.h"

namespace wk::os {

std::unique_ptr<QSettings> openSettings() {
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                       QStringLiteral("TavroOstrel"), QStringLiteral("Watchkeep"));
}

}  // namespace wk::os
