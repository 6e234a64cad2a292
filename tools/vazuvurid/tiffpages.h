#pragma once

// Adds pages to a multi-page TIFF without touching the pages already in it: the file is
// copied byte for byte to a work file beside it, the new pages are appended there, and
// the work file is renamed over the original only when every page is written. Until
// then, and after any failure, the original stays as it was.
//
// Bilevel pages are written CCITT Group 4; grey and colour pages JPEG-compressed (colour
// as YCbCr), or LZW-compressed when the most widely readable form is asked for.

#include <QImage>
#include <QString>
#include <stdexcept>

struct tiff;

namespace wk::vazuvurid {

class TiffError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TiffAppender {
public:
    // Starts adding to path (which need not exist; an empty file counts as missing).
    // Throws TiffError when an existing file is not a readable TIFF or the work file
    // cannot be made.
    explicit TiffAppender(const QString& path, bool lossless = false);
    // Discards the work file unless commit() succeeded.
    ~TiffAppender();
    TiffAppender(const TiffAppender&) = delete;
    TiffAppender& operator=(const TiffAppender&) = delete;

    // Pages the file held before.
    int existingPages() const { return existingPages_; }
    int addedPages() const { return addedPages_; }

    // Appends one page. Mono and indexed two-colour pictures are written as bilevel
    // pages, grey ones as grey, everything else in colour. Throws TiffError.
    void addPage(const QImage& page);

    // Finishes the work file, flushes it to disc and renames it over the original.
    // Throws TiffError; the original is then unchanged.
    void commit();

private:
    void writeBilevel(const QImage& page);
    void writeGrey(const QImage& page);
    void writeColour(const QImage& page);
    void writeCommonTags(const QImage& page);
    void writeStrips(const QImage& page);

    QString path_;
    QString workPath_;
    bool lossless_;
    tiff* tif_ = nullptr;
    int existingPages_ = 0;
    int addedPages_ = 0;
    bool committed_ = false;
};

// The number of pages of a TIFF file; throws TiffError when it cannot be read.
int tiffPageCount(const QString& path);

}  // namespace wk::vazuvurid
