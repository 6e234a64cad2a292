#pragma once

// Multi-page TIFF files as the scan program leaves them: count the pages, load one page
// for the viewer, change the file a page at a time, and add scanned pages at its end.
//
// A page edit costs one page, whatever the file's size: the new page is written after the
// end of the file and then the one link that led to the old page is switched to it, each
// step flushed to disc in turn, so the file is at every moment a valid TIFF holding either
// the old page or the new one, and the other pages' bytes are never touched. Dropping the
// last page is one link set to the end of the chain. The bytes left unused are removed by
// compactTiff(), which writes the file anew (every page's stored data carried over as it
// is) through a work file renamed over it. Adding scanned pages also works on a copy that
// replaces the file only when complete.
//
// The page chain is read from the file's bytes and kept between calls while the file is
// unchanged, so loading page k of a long scan does not walk every page. A chain that loops
// back or a page whose directory cannot be read ends the pages that count; the messages
// then say what is wrong. An edit leaves exactly the pages shown where the chain loops (the
// last of them then ends it), and keeps what follows a damaged directory, unread but
// whole. No picture beyond picturelimits.h is decoded.
//
// Pages that are shown and can be edited: bilevel (any compression, strips or tiles),
// 8-bit and 16-bit grey or colour, palette, tiled or stripped, contiguous or separate
// planes, JPEG and old-style JPEG, with any Orientation. A page is loaded upright (its
// Orientation applied). A page written anew is stored as CCITT G4 when bilevel, as 8-bit
// grey or RGB with Adobe deflate otherwise (or as the appender is asked); a 16-bit page that is
// edited is therefore stored back at 8 bits per sample. Old-style JPEG pages cannot be carried over
// as they are (their data points into the old file), so they are re-encoded losslessly from their
// decoded pixels when another page changes. Floating-point samples cannot be shown.

#include <QImage>
#include <QList>
#include <QString>
#include <memory>
#include <stdexcept>

namespace wk::imaging {

// Any failure to read or write a TIFF file; the text says which file (by its bare name),
// which page and why.
class TiffError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The file's page chain leads back to a page met before: libtiff would follow it for ever
// to add a page.
class TiffChainLoopError : public TiffError {
public:
    using TiffError::TiffError;
};

// The number of pages that can be read. Throws TiffError when the file is missing or not a
// readable TIFF.
int tiffPageCount(const QString& path);

// The pages of a file that can be read, and why the chain ends where it does when it does
// not end cleanly.
struct TiffPageSummary {
    int pages = 0;
    // Empty when the chain ends cleanly; otherwise what is wrong, in words ("page 2 has no
    // picture size", "the page chain loops back from page 3 to page 1").
    QString damage;
    // The first page (1-based) that cannot be shown: pages + 1 when there is damage, else 0.
    int firstUnreadable = 0;
    // The chain leads back to a page met before: nothing follows the pages shown.
    bool loops = false;
};

// Throws TiffError when the file is missing or not a readable TIFF.
TiffPageSummary tiffPageSummary(const QString& path);

// Page 'page' (0-based) as an image, upright; *pageCount gets the file's page count.
// Bilevel pages come as QImage::Format_Mono, grey as Grayscale8, colour as RGB32 (ARGB32
// when the page has alpha). The image's dots per metre carry the page's resolution.
QImage loadTiffPage(const QString& path, int page, int* pageCount = nullptr);

// Replaces page 'page' with 'image' in place (see above); every other page keeps its bytes.
// The new page keeps the old page's resolution unless the image carries one. 'image' is
// never changed. Throws TiffError; the file then still holds the old page.
void replaceTiffPage(const QString& path, int page, const QImage& image);

// Removes the last page in place. A file of a single page cannot lose it (a TIFF needs a
// page): throws TiffError and leaves the file as it was.
void deleteLastTiffPage(const QString& path);

// Writes the file anew without the bytes that page edits left unused; does nothing (and
// returns false) when there are none, or when pages after a damaged directory cannot be
// read (they would be lost). Throws TiffError; the file is then as it was.
bool compactTiff(const QString& path);

// Removes the named work files of this process (where the file system cannot make
// unnamed ones). Safe to call from a signal handler that then ends the program.
void removeTiffWorkFiles();

// Writes a new multi-page file from images (replacing any file of that name the same
// safe way). Bilevel images become G4 pages.
void writeTiffPages(const QString& path, const QList<QImage>& pages);

// How grey and colour pages written anew are compressed; bilevel pages are always CCITT
// Group 4 with 0 as white.
enum class TiffCoding {
    Deflate,  // lossless and small: what the page tools write
    Lzw,      // lossless, read by the oldest readers
    Jpeg,     // quality 75, colour as YCbCr: grey and colour scans
};

// Adds pages at the end of a file, one at a time as they are scanned, without touching
// the pages already in it: the file is copied byte for byte to a work file beside it (one
// without a name where the file system allows it), the new pages are appended there, and
// the work file is flushed to disc and renamed over the original only on commit(). Until
// then, and after any failure, the original stays as it was. Mono and two-colour pictures become
// bilevel pages, grey pictures grey pages, everything else colour pages.
class TiffPageAppender {
public:
    // Starts adding to path, which need not exist (an empty file counts as missing).
    // Throws TiffChainLoopError when the existing file's page chain loops, TiffError when
    // it is not a readable TIFF, is damaged, or the work file cannot be made.
    explicit TiffPageAppender(const QString& path, TiffCoding coding = TiffCoding::Jpeg);
    // Discards the work file unless commit() succeeded.
    ~TiffPageAppender();
    TiffPageAppender(const TiffPageAppender&) = delete;
    TiffPageAppender& operator=(const TiffPageAppender&) = delete;

    // Pages the file held before, and pages added since.
    int existingPages() const;
    int addedPages() const;

    // Appends one page. Throws TiffError.
    void addPage(const QImage& page);

    // Puts the work file in place of the original. Throws TiffError (also when no page
    // was added); the original is then unchanged.
    void commit();

private:
    struct State;
    std::unique_ptr<State> d_;
};

}  // namespace wk::imaging
