/*
 * Walks the linked page directories of a classic or BigTIFF file and records where each one lies
 * and where its link to the next is stored. Both readChain() overloads supply a way of reading
 * bytes and hand it to walk(), so a file descriptor and a memory block are judged by the same
 * rules. The resulting Chain is what the other functions work from: stillMatches() compares a kept
 * one with the file, unusedBytes() measures the bytes its pages do not account for, and
 * encodeOffset() turns an offset into bytes for one of its links. Nothing here writes to the file
 * or keeps state between calls.
 */
#include "platform/imaging/tiffchain.h"

#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <unordered_set>
#include <utility>

namespace wk::imaging::tiffchain {
namespace {

constexpr uint16_t kTagImageWidth = 256;
constexpr uint16_t kTagImageLength = 257;
// Picture data lies in strips or tiles, with offsets and byte counts as two parallel arrays.
// walk() only asks whether offsets are present; unusedBytes() pairs the arrays by index.
constexpr uint16_t kTagStripOffsets = 273;
constexpr uint16_t kTagTileOffsets = 324;
constexpr uint16_t kTagStripByteCounts = 279;
constexpr uint16_t kTagTileByteCounts = 325;
constexpr uint16_t kTagJpegInterchangeFormat = 513;  // old-style JPEG pages
constexpr uint16_t kTagJpegInterchangeLength = 514;
constexpr uint16_t kTypeShort = 3;
constexpr uint16_t kTypeLong = 4;
// The 8-byte integer type of BigTIFF.
constexpr uint16_t kTypeLong8 = 16;
// More entries than any page carries (libtiff knows a few hundred tags).
constexpr uint64_t kMaxEntries = 65535;

using ReadAt = std::function<bool(uint64_t pos, void* buffer, size_t bytes)>;

// Carries the file's byte order, so that each read of a number needs only a position and a width.
class Bytes {
public:
    explicit Bytes(bool bigEndian) : big_(bigEndian) {}
    uint64_t get(const unsigned char* p, unsigned width) const {
        return decodeNumber(big_, p, width);
    }

private:
    bool big_;
};

// Bytes of one value of each TIFF field type (0: unknown type).
unsigned typeSize(uint64_t type) {
    switch (type) {
        case 1:
        case 2:
        case 6:
        case 7:  // byte, ASCII, signed byte, undefined
            return 1;
        case 3:
        case 8:  // short, signed short
            return 2;
        case 4:
        case 9:
        case 11:
        case 13:  // long, signed long, float, IFD
            return 4;
        case 5:
        case 10:
        case 12:
        case 16:
        case 17:
        case 18:  // rationals, double, 8-byte
            return 8;
        default:
            // Callers have to rule out 0 before dividing by the result.
            return 0;
    }
}

// Throws only when not even one page can be used; trouble after a good page ends the walk and is
// told in chain.damage. A returned chain therefore has at least one page.
Chain walk(uint64_t fileSize, const ReadAt& readAt) {
    Chain chain;
    chain.fileSize = fileSize;
    unsigned char header[16] = {};
    if (fileSize < 8 || !readAt(0, header, 8)) {
        throw ChainError(QStringLiteral("the file is too short to be a TIFF"));
    }
    // The byte order has to be known before any number, even the version, can be decoded.
    if (header[0] == 'I' && header[1] == 'I') {
        chain.bigEndian = false;
    } else if (header[0] == 'M' && header[1] == 'M') {
        chain.bigEndian = true;
    } else {
        throw ChainError(QStringLiteral("the file is not a TIFF (it does not begin as one)"));
    }
    const Bytes bytes(chain.bigEndian);
    const uint64_t version = bytes.get(header + 2, 2);
    if (version == 43) {
        chain.bigTiff = true;
        // The BigTIFF header is 16 bytes long. Its second half is read only here, because a
        // classic file needs no more than 8.
        if (fileSize < 16 || !readAt(8, header + 8, 8)) {
            throw ChainError(QStringLiteral("the file is too short to be a TIFF"));
        }
        // BigTIFF states its offset width, which must be 8, followed by a zero field.
        if (bytes.get(header + 4, 2) != 8 || bytes.get(header + 6, 2) != 0) {
            throw ChainError(QStringLiteral("the file is not a TIFF (its header is damaged)"));
        }
    } else if (version != 42) {
        throw ChainError(QStringLiteral("the file is not a TIFF (it does not begin as one)"));
    }
    const unsigned offsetWidth = chain.bigTiff ? 8 : 4;
    const unsigned countWidth = chain.bigTiff ? 8 : 2;
    const unsigned entryWidth = chain.bigTiff ? 20 : 12;
    uint64_t next = bytes.get(header + (chain.bigTiff ? 8 : 4), offsetWidth);

    std::unordered_set<uint64_t> seen;
    std::vector<unsigned char> entries;
    while (next != 0) {
        const size_t page = chain.pages.size() + 1;  // 1-based, as people count
        auto stop = [&](const QString& why) { chain.damage = why; };
        // The test that makes the walk end on a looping file. With pages at 8, 500 and 900 and the
        // third linking to 8, page is 4 here and target becomes 1, giving "from page 3 to page 1".
        // The first offset can never be in the set, so page - 1 is at least 1.
        if (seen.count(next)) {
            chain.loops = true;
            size_t target = 0;
            for (size_t i = 0; i < chain.pages.size(); ++i) {
                if (chain.pages[i].offset == next) {
                    target = i + 1;
                }
            }
            stop(QStringLiteral("the page chain loops back from page %1 to page %2")
                     .arg(page - 1)
                     .arg(target));
            break;
        }
        seen.insert(next);
        // An offset that points into the header also sets leadsPastTheEnd; only the message
        // differs. Passing this test means next < fileSize, which the subtraction further down
        // relies on.
        if (next < chain.headerSize() || next >= fileSize) {
            chain.leadsPastTheEnd = true;
            stop(
                next >= fileSize
                    ? QStringLiteral("page %1 lies beyond the end of the file (it is cut short)")
                          .arg(page)
                    : QStringLiteral("page %1 has no directory (its offset is damaged)").arg(page));
            break;
        }
        unsigned char countBytes[8];
        if (next + countWidth > fileSize || !readAt(next, countBytes, countWidth)) {
            chain.leadsPastTheEnd = true;
            stop(QStringLiteral("page %1 lies beyond the end of the file (it is cut short)")
                     .arg(page));
            break;
        }
        const uint64_t count = bytes.get(countBytes, countWidth);
        // The upper bound keeps the size sum from overflowing and limits the buffer to about 1.3
        // MB, whatever a damaged count says.
        if (count == 0 || count > kMaxEntries) {
            stop(QStringLiteral("the directory of page %1 is damaged").arg(page));
            break;
        }
        // A classic directory of 12 entries takes 2 + 12 * 12 + 4 = 150 bytes; the same one in
        // BigTIFF takes 8 + 12 * 20 + 8 = 256.
        const uint64_t size = countWidth + count * entryWidth + offsetWidth;
        if (size > fileSize - next) {
            chain.leadsPastTheEnd = true;
            stop(QStringLiteral("the directory of page %1 runs past the end of the file (it is "
                                "cut short)")
                     .arg(page));
            break;
        }
        // The entries and the link behind them are fetched in one read; the link is decoded at the
        // end of the loop.
        entries.resize(size_t(count * entryWidth + offsetWidth));
        if (!readAt(next + countWidth, entries.data(), entries.size())) {
            stop(QStringLiteral("the directory of page %1 cannot be read").arg(page));
            break;
        }
        bool width = false, length = false, data = false;
        for (uint64_t i = 0; i < count; ++i) {
            const unsigned char* e = entries.data() + i * entryWidth;
            const uint64_t tag = bytes.get(e, 2);
            const uint64_t type = bytes.get(e + 2, 2);
            const uint64_t n = bytes.get(e + 4, chain.bigTiff ? 8 : 4);
            const unsigned char* value = e + (chain.bigTiff ? 12 : 8);
            // A value shorter than its field sits at the field's start in either byte order, so it
            // must be read at its own width. A big-endian short of 2480 is stored as 09 B0 00 00,
            // and four bytes would give a far larger number.
            auto positive = [&] {
                if (n != 1) {
                    return false;
                }
                switch (type) {
                    case kTypeShort:
                        return bytes.get(value, 2) > 0;
                    case kTypeLong:
                        return bytes.get(value, 4) > 0;
                    case kTypeLong8:
                        return bytes.get(value, 8) > 0;
                    default:
                        return false;
                }
            };
            if (tag == kTagImageWidth) {
                width = positive();
            } else if (tag == kTagImageLength) {
                length = positive();
            } else if (tag == kTagStripOffsets || tag == kTagTileOffsets ||
                       tag == kTagJpegInterchangeFormat) {
                // One non-empty array is enough, and a later empty entry does not undo it. The
                // offsets themselves are not looked at here.
                data = data || n > 0;
            }
        }
        if (!width || !length) {
            stop(QStringLiteral("page %1 has no picture size").arg(page));
            break;
        }
        if (!data) {
            stop(QStringLiteral("page %1 has no picture data").arg(page));
            break;
        }
        // Reached only when every check has passed, so a page's index in chain.pages is its place
        // in the chain. For the 150-byte directory at offset 8, linkPos is 8 + 2 + 144 = 154.
        Directory d;
        d.offset = next;
        d.linkPos = next + countWidth + count * entryWidth;
        d.size = size;
        chain.pages.push_back(d);
        next = bytes.get(entries.data() + count * entryWidth, offsetWidth);
    }
    // Covers both a first link of zero, which leaves no damage text, and a first page that failed
    // a check.
    if (chain.pages.empty()) {
        throw ChainError(chain.damage.isEmpty() ? QStringLiteral("the file holds no page")
                                                : chain.damage);
    }
    return chain;
}

}  // namespace

// Reads by position, so the descriptor's own file offset is neither used nor moved. Returns false
// at the end of the file or on an error, when the buffer may be partly filled; asking for zero
// bytes succeeds.
bool readFully(int fd, uint64_t pos, void* buffer, size_t bytes) {
    auto* out = static_cast<char*>(buffer);
    while (bytes > 0) {
        const ssize_t n = ::pread(fd, out, bytes, off_t(pos));
        // A signal interrupted the read before any data came; this is no failure.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        out += n;
        pos += uint64_t(n);
        bytes -= size_t(n);
    }
    return true;
}

Chain readChain(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        throw ChainError(QString::fromLocal8Bit(std::strerror(errno)));
    }
    return walk(uint64_t(st.st_size), [fd](uint64_t pos, void* buffer, size_t bytes) {
        return readFully(fd, pos, buffer, bytes);
    });
}

Chain readChain(const char* data, uint64_t size) {
    return walk(size, [data, size](uint64_t pos, void* buffer, size_t bytes) {
        // Testing pos first keeps size - pos from wrapping below zero.
        if (pos > size || bytes > size - pos) {
            return false;
        }
        std::memcpy(buffer, data + pos, bytes);
        return true;
    });
}

// Tells whether a kept chain still describes the file around one page (0-based), with three small
// reads instead of a new walk: the header, the page's entry count and its link. A read that fails
// counts as a mismatch.
bool stillMatches(int fd, const Chain& chain, size_t page) {
    if (page >= chain.pages.size()) {
        return false;
    }
    unsigned char b[16];
    const unsigned width = chain.linkSize();
    if (!readFully(fd, 0, b, chain.headerSize()) || b[0] != (chain.bigEndian ? 'M' : 'I') ||
        decodeNumber(chain.bigEndian, b + (chain.bigTiff ? 8 : 4), width) !=
            chain.pages[0].offset) {
        return false;
    }
    const Directory& d = chain.pages[page];
    const unsigned countWidth = chain.bigTiff ? 8 : 2;
    if (!readFully(fd, d.offset, b, countWidth)) {
        return false;
    }
    const uint64_t count = decodeNumber(chain.bigEndian, b, countWidth);
    // The link's place is worked out again from the count now in the file. If 12 entries at offset
    // 8 have become 13, the sum is 166 instead of 154 and the page no longer matches.
    if (count > kMaxEntries ||
        d.offset + countWidth + count * (chain.bigTiff ? 20 : 12) != d.linkPos ||
        !readFully(fd, d.linkPos, b, width)) {
        return false;
    }
    const uint64_t next = decodeNumber(chain.bigEndian, b, width);
    if (page + 1 < chain.pages.size()) {
        return next == chain.pages[page + 1].offset;
    }
    // The last page of a clean chain must link to nothing. After damage its link led to the loop
    // or the bad directory, so it must still be non-zero; which offset it holds is not compared.
    return chain.damage.isEmpty() ? next == 0 : next != 0;
}

// Bytes 01 02 give 513 in little-endian order and 258 in big-endian order. The width may be 8 at
// most, or the shift would exceed the result's size.
uint64_t decodeNumber(bool bigEndian, const unsigned char* bytes, unsigned width) {
    uint64_t v = 0;
    for (unsigned i = 0; i < width; ++i) {
        v |= uint64_t(bytes[i]) << (bigEndian ? 8 * (width - 1 - i) : 8 * i);
    }
    return v;
}

// Gathers the byte ranges that the header and the listed pages occupy, then subtracts their union
// from the file size. Pages beyond a damaged directory are not in the chain, so their bytes count
// as unused; chain.damage tells whether that can be the case.
uint64_t unusedBytes(int fd, const Chain& chain) {
    const Bytes bytes(chain.bigEndian);
    const unsigned countWidth = chain.bigTiff ? 8 : 2;
    const unsigned entryWidth = chain.bigTiff ? 20 : 12;
    const unsigned inlineWidth = chain.bigTiff ? 8 : 4;
    std::vector<std::pair<uint64_t, uint64_t>> used;  // [begin, end)
    used.emplace_back(0, chain.headerSize());
    std::vector<unsigned char> entries;
    // The values of one entry as numbers (offsets or byte counts).
    auto numbers = [&](const unsigned char* e) {
        std::vector<uint64_t> values;
        const uint64_t type = bytes.get(e + 2, 2);
        const uint64_t n = bytes.get(e + 4, chain.bigTiff ? 8 : 4);
        const unsigned width = typeSize(type);
        // The type test must come first: it rules out a width of zero before the division. The
        // limit on n keeps a damaged count from asking for more memory than the file has bytes.
        if ((type != 3 && type != 4 && type != 16) || n > chain.fileSize / width) {
            return values;
        }
        std::vector<unsigned char> raw(size_t(n * width));
        const unsigned char* value = e + (chain.bigTiff ? 12 : 8);
        if (n * width <= inlineWidth) {
            // An entry may hold no values at all: nothing to copy then.
            std::copy_n(value, raw.size(), raw.begin());
        } else if (!readFully(fd, bytes.get(value, inlineWidth), raw.data(), raw.size())) {
            return values;
        }
        values.reserve(size_t(n));
        for (uint64_t i = 0; i < n; ++i) {
            values.push_back(bytes.get(raw.data() + i * width, width));
        }
        return values;
    };
    for (const Directory& d : chain.pages) {
        used.emplace_back(d.offset, d.offset + d.size);
        entries.resize(size_t(d.size - countWidth));
        if (!readFully(fd, d.offset + countWidth, entries.data(), entries.size())) {
            continue;
        }
        // The link is as wide as an entry's value field, so inlineWidth stands for it here: (150 -
        // 2 - 4) / 12 = 12 entries.
        const uint64_t count = (d.size - countWidth - inlineWidth) / entryWidth;
        std::vector<uint64_t> offsets, counts;
        for (uint64_t i = 0; i < count; ++i) {
            const unsigned char* e = entries.data() + i * entryWidth;
            const uint64_t tag = bytes.get(e, 2);
            const uint64_t n = bytes.get(e + 4, chain.bigTiff ? 8 : 4);
            // Limiting n first keeps the product from overflowing. An unknown type gives size 0
            // and so claims no range of its own.
            const uint64_t size =
                n > chain.fileSize ? chain.fileSize : typeSize(bytes.get(e + 2, 2)) * n;
            // Values too big for the entry are stored elsewhere and the field holds their offset.
            // Three shorts take 6 bytes: outside the entry in a classic file, inside it in
            // BigTIFF.
            if (size > inlineWidth) {
                const uint64_t at = bytes.get(e + (chain.bigTiff ? 12 : 8), inlineWidth);
                used.emplace_back(at, at > UINT64_MAX - size ? UINT64_MAX : at + size);
            }
            if (tag == kTagStripOffsets || tag == kTagTileOffsets ||
                tag == kTagJpegInterchangeFormat) {
                offsets = numbers(e);
            } else if (tag == kTagStripByteCounts || tag == kTagTileByteCounts ||
                       tag == kTagJpegInterchangeLength) {
                counts = numbers(e);
            }
        }
        // Arrays of unequal length are paired only as far as both reach, and sums that would wrap
        // are held at the largest value.
        for (size_t i = 0; i < std::min(offsets.size(), counts.size()); ++i) {
            const uint64_t size = std::min(counts[i], chain.fileSize);
            used.emplace_back(offsets[i],
                              offsets[i] > UINT64_MAX - size ? UINT64_MAX : offsets[i] + size);
        }
    }
    // Sorting by start lets one pass merge overlapping ranges, so bytes shared by two pages count
    // once. In a 400-byte file, [0,8), [8,158) and [200,301) cover 8 + 150 + 102 = 260 bytes, the
    // odd end being rounded up to 302, which leaves 140 unused.
    std::sort(used.begin(), used.end());
    uint64_t covered = 0;
    uint64_t reach = 0;
    for (auto [begin, end] : used) {
        end = std::min(end + (end & 1 && end < UINT64_MAX),
                       chain.fileSize);  // a padding byte after odd ends
        // Skips what earlier ranges already covered. A range lying wholly inside them, or beyond
        // the end of the file, comes out empty and is ignored.
        begin = std::max(begin, reach);
        if (end > begin) {
            covered += end - begin;
            reach = end;
        }
    }
    return chain.fileSize - std::min(covered, chain.fileSize);
}

// The reverse of decodeNumber(), as wide as the file's links: 300 becomes 2C 01 00 00 in a
// little-endian classic file and 00 00 01 2C in a big-endian one. The offset has to fit that
// width, since higher bits are dropped.
std::vector<unsigned char> encodeOffset(const Chain& chain, uint64_t offset) {
    const unsigned width = chain.linkSize();
    std::vector<unsigned char> out(width);
    for (unsigned i = 0; i < width; ++i) {
        const unsigned shift = chain.bigEndian ? 8 * (width - 1 - i) : 8 * i;
        out[i] = static_cast<unsigned char>((offset >> shift) & 0xff);
    }
    return out;
}

}  // namespace wk::imaging::tiffchain
