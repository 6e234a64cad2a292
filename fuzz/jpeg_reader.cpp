// The JPEG reader as the notes window and the photo window use it: any bytes give a
// picture within the page limits or an ImageFileError, never a crash, a hang or an
// allocation beyond the limits.

#include "fuzz/fuzzsupport.h"
#include "platform/imaging/jpegfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace wk::imaging;
    try {
        LoadedPage page = decodeJpeg(wk::fuzz::bytesOf(data, size), QStringLiteral("note.jpg"));
        WK_FUZZ_CHECK(!page.image.isNull());
        WK_FUZZ_CHECK(pageSizeAccepted(page.image.width(), page.image.height()));
        makeResolutionsEqual(page);
        WK_FUZZ_CHECK(pageSizeAccepted(page.image.width(), page.image.height()));
    } catch (const ImageFileError&) {
    }
    return 0;
}
