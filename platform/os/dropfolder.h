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
// A writer opening the file during the check waits the few microseconds the lease is
// held; the lease's break signal never ends this program (SIGIO is ignored while at its
// default).
bool fileOpenForWriting(const QString& path);

// Deletes a request as it is taken; true when it is gone afterwards. One that stays is
// noted for the dispatcher, which then serves it only once.
bool dropRequestDelete(const QString& name);
// True when a dropRequestDelete of NAME failed since the last call for NAME.
bool takeRequestDeleteFailure(const QString& name);
// For tests: while set, every request deletion fails and leaves the file, as on a
// folder that turned read-only (which the tests cannot make when run as root).
void setRequestDeletesFail(bool fail);

// What stands under a request's name in the drop folder, seen without opening it.
struct RequestEntry {
    enum class Kind {
        Absent,   // nothing there (a link to nothing counts as refused, not absent)
        Regular,  // a regular file in the folder, or a link to one in the folder
        Refused,  // anything else: a folder, a pipe, a device, a socket, a link leading
                  // out of the folder or to something that is not a regular file
    };
    Kind kind = Kind::Absent;
    QString reason;  // why it is refused, for the log
    // The entry itself (a link's own, not its target's): a request the same in all three
    // is the same request.
    qint64 size = 0;
    qint64 modifiedNs = 0;
    bool operator==(const RequestEntry& other) const {
        return kind == other.kind && size == other.size && modifiedNs == other.modifiedNs;
    }
};
RequestEntry inspectRequest(const QString& name);

// Moves a refused request out of the way under a name no request has, NAME + ".refused"
// (".refused.2" and so on when taken), never replacing anything. Returns the new name;
// empty when it could not be moved, with the reason in *error.
QString setRequestAside(const QString& name, QString* error = nullptr);

// Maps a Windows path inside the drop folder ("c:\corbeck\body.wav", any case, or the
// folder itself "c:\corbeck") to its local path; other text is returned unchanged.
// Sets *mapped to whether a mapping happened.
QString localFromWindowsPath(const QString& text, bool* mapped = nullptr);

}  // namespace wk::os
