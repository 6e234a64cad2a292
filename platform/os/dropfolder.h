#pragma once

// The drop folder shared with the practice system. On Windows it is "c:\corbeck\";
// here it is $WATCHKEEP_DROP_FOLDER when set, otherwise the corbeck folder of the
// Wine C: drive the practice system runs on. Every drop-folder path goes through
// dropPath(), which finds an existing entry whatever the case of its name.

#include <QString>

namespace wk::os {

// The Windows spelling of the folder, as it appears in command lines.
inline constexpr char16_t kWindowsDropFolder[] = u"c:\\corbeck\\";

// The Windows spelling of NAME in the drop folder, as a command line names it:
// "c:\corbeck\" followed by NAME; for an empty NAME the folder itself, "c:\corbeck"
// (no trailing backslash, the form a working folder or an -outfolder option takes).
QString windowsDropPath(const QString& name);

// The Wine prefix the practice system runs in: $WINEPREFIX, otherwise ~/.wine.
QString winePrefix();

// The local folder, without a trailing slash.
QString dropFolderRoot();

// The local path of NAME in the drop folder. An existing entry is found whatever its
// case ("switch.exe" finds "SWITCH.EXE"): the exact spelling when it exists, else the
// first other spelling in sorted order (the same one every time); otherwise the path has
// NAME as spelt.
QString dropPath(const QString& name);

// True when NAME exists in the drop folder as anything but a folder.
bool dropFileExists(const QString& name);

// Deletes NAME from the drop folder in every spelling present; true when none is left.
bool dropFileDelete(const QString& name);

// True when some process (this one included) has the file at PATH open for writing, as
// far as a read lease can tell. False when nobody writes it, and also when the check
// cannot be made (not a regular file, not ours to lease, leases unsupported).
bool fileOpenForWriting(const QString& path);

// Maps a Windows path inside the drop folder ("c:\corbeck\body.wav", any case, or the
// folder itself "c:\corbeck") to its local path; other text is returned unchanged.
// Sets *mapped to whether a mapping happened.
QString localFromWindowsPath(const QString& text, bool* mapped = nullptr);

}  // namespace wk::os
