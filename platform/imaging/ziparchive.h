#pragma once

// Zip archives of one file, as the practice system collects a scan: a standard archive
// with a single entry stored under the file's bare name (no drive, no folder), deflated
// at the highest level of the usual 1-9 scale. Files up to 256 MiB are compressed whole
// by libdeflate; larger ones are streamed through libzip (zlib).

#include <QString>
#include <stdexcept>

namespace wk::imaging {

class ZipError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Creates (or replaces) 'archivePath' holding 'filePath' under 'entryName' (by default
// the file's own name as it is spelt on disk). Throws ZipError on any failure; a failed
// archive is removed.
void zipOneFile(const QString& archivePath, const QString& filePath, const QString& entryName = {});

namespace detail {
// The same with the size above which the file is streamed through libzip (for tests).
void zipOneFile(const QString& archivePath, const QString& filePath, const QString& entryName,
                qint64 wholeFileLimit);
}  // namespace detail

}  // namespace wk::imaging
