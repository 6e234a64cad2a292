#pragma once

// The per-user settings store: the registry key "TavroOstrel\Watchkeep" on Windows, an
// ini file under the user's configuration folder here. Scanner settings live at its top;
// window state in the groups "TavroWatchkeep" and "HandwrittenNotes".

#include <QSettings>
#include <memory>

namespace wk::os {

std::unique_ptr<QSettings> openSettings();

}  // namespace wk::os
