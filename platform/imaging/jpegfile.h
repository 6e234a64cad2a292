#pragma once

// JPEG files read and written with libjpeg-turbo: the notes page, the scanned photograph
// and the camera still all go through here. Reading checks the picture's size before any
// pixel is decoded; writing encodes the whole picture first and then replaces the target
// in one rename, so a reader never sees a half-written file and a failed save leaves the
// old file as it was.

#include "platform/imaging/picturelimits.h"

#include <QByteArray>
#include <QImage>
#include <QString>
#include <stdexcept>

namespace wk::imaging {

// A picture file that cannot be read or written; the message says why, in words for people.
class ImageFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A page as read: RGB32 pixels and the resolutions the file gives (0 when it gives none).
struct LoadedPage {
    QImage image;
    int dpiX = 0;
    int dpiY = 0;
    // A flaw that the reader passed over without losing any of the picture (stray bytes
    // before a marker), in words naming the file; empty when there was none. For the log.
    QString warning = {};
};

// Reads a JPEG file whatever its name, upright (an Exif Orientation is applied, and the
// resolutions follow a quarter turn). Throws ImageFileError when the file is missing,
// empty, not a JPEG, damaged or cut short (libjpeg's corrupt-data warnings count as
// errors, except stray bytes before a marker, which cost nothing of the picture: see
// LoadedPage::warning), larger than a page can be (picturelimits.h), or progressive with
// more than kMaxJpegScans scans.
LoadedPage loadJpeg(const QString& path);

// The same for a JPEG file's bytes; 'name' is the file's name as the user knows it, for
// the messages.
LoadedPage decodeJpeg(const QByteArray& bytes, const QString& name);

// A progressive JPEG is read scan by scan, each a pass over the whole picture; encoders
// write about ten. A file with thousands would keep the reader busy for minutes.
inline constexpr int kMaxJpegScans = 200;

// Reads an image file whose format follows from its name's extension (JPEG through
// loadJpeg, other formats through Qt's readers, with the same limits).
LoadedPage loadImageByExtension(const QString& path);

// Resamples a page whose two resolutions differ so that both equal the larger one.
void makeResolutionsEqual(LoadedPage& page);

// How a picture is encoded. Pictures held in a grey format (8 or 16-bit grey, or a grey
// palette) are written with one component, all others in colour (4:2:0).
struct JpegOptions {
    int quality = 75;             // 1..100
    int smoothing = 0;            // libjpeg's smoothing factor, 0..100
    bool progressive = false;     // progressive rather than baseline
    bool optimizeCoding = false;  // Huffman tables made for this picture (smaller file)
    int dpiX = 0;                 // resolutions for the JFIF header; 0 when unknown
    int dpiY = 0;
};

// Encodes an image as JPEG. Throws ImageFileError on failure.
QByteArray encodeJpeg(const QImage& image, const JpegOptions& options);
QByteArray encodeJpeg(const QImage& image, int quality, int dpiX = 0, int dpiY = 0);

// Encodes and writes the image to path: the bytes go to a new file beside the target,
// are flushed to disk and renamed over it. Throws ImageFileError; on failure the target
// is untouched and the temporary file removed.
void saveJpeg(const QImage& image, const QString& path, const JpegOptions& options);
void saveJpeg(const QImage& image, const QString& path, int quality, int dpiX = 0, int dpiY = 0);

// Writes bytes to path the same way (new file beside it, flushed, renamed over it).
void replaceFileWith(const QString& path, const QByteArray& bytes);

}  // namespace wk::imaging
