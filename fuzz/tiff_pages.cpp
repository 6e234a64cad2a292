// Multi-page TIFF files as the scan window and the scan program meet them: the page chain
// read from the bytes, the page count, the first pages loaded, then the page tools' edits
// on the file (a page replaced, a page added, the last page dropped, the file compacted).
// Any bytes give pages or a TiffError, never a crash, a hang or a sanitizer report, and
// an edit that succeeded leaves a file whose pages can be counted again (a page replaced:
// as many as before).

#include "fuzz/fuzzsupport.h"
#include "platform/imaging/multipagetiff.h"
#include "platform/imaging/tiffchain.h"

#include <QImage>
#include <algorithm>

namespace {

// A small picture in the format of the page it stands in for, so each kind of page is
// written back.
QImage smallPage(QImage::Format format) {
    if (format == QImage::Format_Invalid) {
        format = QImage::Format_Grayscale8;
    }
    QImage page(16, 8, format);
    page.fill(0);
    return page;
}

// The file after an edit that succeeded: still a TIFF with pages.
int countAfterEdit(const QString& path) {
    int pages = 0;
    try {
        pages = wk::imaging::tiffPageCount(path);
    } catch (const wk::imaging::TiffError& e) {
        std::fprintf(stderr, "after an edit: %s\n", e.what());
    }
    WK_FUZZ_CHECK(pages >= 1);
    return pages;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace wk::imaging;
    try {
        (void)tiffchain::readChain(reinterpret_cast<const char*>(data), size);
    } catch (const tiffchain::ChainError&) {
    }

    const QString path = wk::fuzz::writeInput(QStringLiteral("SCAN.TIF"), data, size);
    int pages = 0;
    try {
        pages = tiffPageCount(path);
    } catch (const TiffError&) {
        return 0;
    }
    WK_FUZZ_CHECK(pages >= 1);

    QImage::Format format = QImage::Format_Invalid;
    for (int p = 0; p < std::min(pages, 3); ++p) {
        try {
            int count = 0;
            const QImage page = loadTiffPage(path, p, &count);
            WK_FUZZ_CHECK(count == pages);
            WK_FUZZ_CHECK(!page.isNull());
            if (p == 0) {
                format = page.format();
            }
        } catch (const TiffError&) {
        }
    }

    try {
        replaceTiffPage(path, 0, smallPage(format));
        // An edit leaves exactly the pages shown: no more (a loop leading back to the old
        // page, new bytes read where a broken link leads) and no fewer.
        WK_FUZZ_CHECK(countAfterEdit(path) == pages);
    } catch (const TiffError&) {
    }
    try {
        TiffPageAppender appender(path, TiffCoding::Deflate);
        appender.addPage(smallPage(format));
        appender.commit();
        pages = countAfterEdit(path);
    } catch (const TiffError&) {
    }
    try {
        deleteLastTiffPage(path);
        countAfterEdit(path);
    } catch (const TiffError&) {
    }
    try {
        compactTiff(path);
        countAfterEdit(path);
    } catch (const TiffError&) {
    }
    return 0;
}
