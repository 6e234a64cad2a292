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
// case ("switch.exe" finds "SWITCH.EXE"); otherwise the path has NAME as spelt.
QString dropPath(const QString& name);

// True when NAME exists in the drop folder as anything but a folder.
bool dropFileExists(const QString& name);

// Deletes NAME from the drop folder when present; true when it is gone afterwards.
bool dropFileDelete(const QString& name);

// Why NAME, as a request gives it, may not be used for a file of the drop folder that
// Watchkeep writes or deletes; empty when it may. NAME must be a plain file name that
// Windows takes as such (no folder, drive or stream part, none of \ / : * ? " < > |, no
// control character, not "." or ".."), and never a file the site or Watchkeep keeps in
// the folder, whatever its case or the trailing dots and blanks Windows drops: the
// practice's tables and their companion files, the templates, the site's programs and
// libraries, the logs, the practice system's lists, request, token and result files of
// any kind, and the document scan's files. The reason reads as a sentence with the name
// in double quotes ("empty.wav" is the recording template of the site).
QString requestedNameProblem(const QString& name);

// requestedNameProblem(), then the entry of that name on disc: one that exists must be a
// regular file. A link (wherever it leads), a FIFO, a device or a folder is refused.
QString requestedFileProblem(const QString& name);

// Opens PATH without following a link at its end and without waiting on a FIFO or device,
// and only when it is a regular file ('flags' as for open(2): O_RDONLY, or O_WRONLY with
// O_CREAT / O_TRUNC). Returns the descriptor, or -1 with errno set (ELOOP for a link,
// EINVAL for anything but a regular file). The descriptor is blocking again on return.
int openRegularFile(const QString& path, int flags);

// True when some process (this one included) has the file at PATH open for writing, as
// far as a read lease can tell. False when nobody writes it, and also when the check
// cannot be made (not a regular file, not ours to lease, leases unsupported).
bool fileOpenForWriting(const QString& path);

// Maps a Windows path inside the drop folder ("c:\corbeck\body.wav", any case, or the
// folder itself "c:\corbeck") to its local path; other text is returned unchanged.
// Sets *mapped to whether a mapping happened.
QString localFromWindowsPath(const QString& text, bool* mapped = nullptr);

}  // namespace wk::os
