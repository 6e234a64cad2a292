#pragma once

// The page chain of a TIFF file read straight from its bytes: the header, then each page's
// directory (its entries and the offset of the next page's directory). Reading the chain
// once gives every page's directory offset, so a page can be opened without walking the
// chain again, and gives the places of the links that the page tools switch when they
// replace a page or drop the last one.
//
// Nothing here decodes pictures. A chain that loops back or a directory that cannot be read
// ends the pages that count; what is wrong is said in words.

#include <QString>
#include <cstdint>
#include <utility>
#include <vector>

namespace wk::imaging::tiffchain {

struct Directory {
    uint64_t offset = 0;   // where the directory starts
    uint64_t linkPos = 0;  // where its next-directory offset is stored
    uint64_t size = 0;     // its bytes, entry count and link included
};

struct Chain {
    bool bigTiff = false;
    bool bigEndian = false;
    uint64_t fileSize = 0;
    std::vector<Directory> pages;  // the pages that can be read, in order
    // Empty when the chain ends cleanly; otherwise why the pages after the last one in
    // 'pages' cannot be read ("page 2 has no picture size", "the page chain loops back
    // from page 3 to page 1").
    QString damage;
    bool loops = false;  // the chain leads back to a directory met before
    // The last readable page leads where no whole directory can be: past the file's end,
    // into its header, or to a directory that the file's end cuts short. Bytes added at
    // the end of the file could then be taken for a page.
    bool leadsPastTheEnd = false;

    // Where the link to page k is stored: the header's first-directory offset for page 0,
    // the previous directory's next-directory offset otherwise.
    uint64_t linkTo(size_t page) const {
        return page == 0 ? (bigTiff ? 8 : 4) : pages[page - 1].linkPos;
    }
    unsigned linkSize() const { return bigTiff ? 8 : 4; }
    unsigned headerSize() const { return bigTiff ? 16 : 8; }
};

// What prevents the file from being read as a TIFF at all.
class ChainError {
public:
    explicit ChainError(QString why) : why_(std::move(why)) {}
    const QString& why() const { return why_; }

private:
    QString why_;
};

// Reads the chain of the open file 'fd'. Throws ChainError when the file has no TIFF
// header (or not a single page can be read: the reason is the first page's damage).
Chain readChain(int fd);

// The chain of a file's bytes in memory (for checks without a file).
Chain readChain(const char* data, uint64_t size);

// Whether the open file still agrees with a chain read earlier where page 'page' is
// concerned: the header leads to the same first page, and that page's directory has the
// same size and leads on as before. (A file's times may not change between two quick
// writes; this catches a file rewritten in place all the same.)
bool stillMatches(int fd, const Chain& chain, size_t page);

// Bytes of the file that no page uses: pages replaced or dropped in place leave their old
// data behind until the file is written anew. Counts the header, each page's directory, the
// values its entries point at and its strips or tiles; a padding byte that keeps a block on
// an even offset counts as used.
uint64_t unusedBytes(int fd, const Chain& chain);

// Reads exactly 'bytes' bytes at 'pos' of the open file 'fd'; false when it cannot.
bool readFully(int fd, uint64_t pos, void* buffer, size_t bytes);

// A number of 'width' bytes as a file of that byte order stores it.
uint64_t decodeNumber(bool bigEndian, const unsigned char* bytes, unsigned width);

// Encodes an offset as the file stores it (byte order and width of the chain's file).
std::vector<unsigned char> encodeOffset(const Chain& chain, uint64_t offset);

}  // namespace wk::imaging::tiffchain
