#pragma once

// 8-bit text as the practice system writes and reads it: Windows-1252 bytes,
// lines ended by CR LF when written, CR LF or LF when read. Every byte value
// decodes to one character and encodes back to the same byte, so text that
// passes through the program comes out byte for byte as it came in.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <stdexcept>

namespace wk::text {

// A file that cannot be opened, read, written or closed.
class TextFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A line longer than this is refused: request lines are names, file names and list
// entries, and a line of many megabytes is a damaged or hostile file, not a request.
inline constexpr qsizetype kMaxLineBytes = 1024 * 1024;

// A file larger than this, or of more lines, is refused whole before a line is read:
// requests and lists are a few lines of names, and a file of megabytes or of many thousand
// lines is a damaged or hostile one that would hold the program (its windows, and its end
// when asked to stop) while it is read and its lines are shown.
inline constexpr qint64 kMaxTextFileBytes = 2 * 1024 * 1024;
inline constexpr qsizetype kMaxTextFileLines = 20000;

// A file that is refused for its size, whatever its bytes; the message names the file and
// the limit. Reading it again will not help.
class TextTooLargeError : public TextFileError {
public:
    using TextFileError::TextFileError;
};

// A line beyond kMaxLineBytes.
class LineTooLongError : public TextTooLargeError {
public:
    using TextTooLargeError::TextTooLargeError;
};

// A file beyond kMaxTextFileBytes or kMaxTextFileLines.
class FileTooLargeError : public TextTooLargeError {
public:
    using TextTooLargeError::TextTooLargeError;
};

QString fromAnsi(const QByteArray& bytes);
// Characters outside Windows-1252 become '?'.
QByteArray toAnsi(const QString& text);

// Reads up to maxLines lines (all lines when maxLines < 0). Lines the file does not
// have are not invented: the caller pads when a missing line reads as empty.
// Throws TextFileError when the file is missing, not a regular file or unreadable,
// FileTooLargeError when it is larger than kMaxTextFileBytes (however few lines are asked
// for) or more than kMaxTextFileLines lines are to be read, and LineTooLongError at a line beyond
// kMaxLineBytes (line ending not counted). The file is read a line at a time: no more than
// one line's bytes are held besides the lines read.
QStringList readLines(const QString& path, qsizetype maxLines = -1);

// Line n (1-based) of a list, empty when the list is shorter.
QString lineAt(const QStringList& lines, qsizetype n);

// A request of a name and a list (the scan photo's choices, the video capture's
// categories): line 1 is the name; every further line up to the end of the file is one
// entry of the list, in file order, empty lines included.
struct NameAndList {
    QString name;
    QStringList list;
};
NameAndList nameAndListFromLines(const QStringList& lines);

// Creates or replaces the file with each line followed by CR LF. The file appears whole:
// it is written beside and renamed over the old one. Throws TextFileError on any
// failure, and the old file (or none) is then left as it was.
void writeLines(const QString& path, const QStringList& lines);

// A line typed by the user as it may stand in a result file: a tab becomes a blank and
// every other control character (C0, DEL, C1) is left out, so a line of a result is
// always one line of printable text whatever was typed or pasted.
QString typedLine(const QString& line);

// Splits text bytes into lines: CR LF or LF ends a line; a last line without
// an ending still counts; an empty file has no lines.
QStringList splitLines(const QByteArray& bytes, qsizetype maxLines = -1);

}  // namespace wk::text
