#pragma once

// The page on the clipboard: copied as an ordinary image for other programs and, beside
// it, in Watchkeep's own format, which keeps every pixel and the page's resolutions.
// Pasting prefers our own format, then any image.

#include "capture/notepage.h"
#include "platform/imaging/jpegfile.h"

#include <QByteArray>
#include <QString>

class QMimeData;

namespace wk::capture {

using imaging::LoadedPage;

inline constexpr char kNotePageMimeType[] = "application/x-watchkeep-note-page";

// Our own format: "WKPG", width, height and the two resolutions (32-bit little-endian),
// then the RGB32 rows.
QByteArray notePageBytes(const NotePage& page);
// False when the bytes are not a whole page of that format within the page limits.
bool notePageFromBytes(const QByteArray& bytes, LoadedPage& page);

// Puts the page on the clipboard (nothing for a page with no picture).
void copyPageToClipboard(const NotePage& page);

enum class PasteOutcome { Page, Nothing, TooLarge };
// What the clipboard's data gives as a page.
PasteOutcome pageFromMimeData(const QMimeData* mime, LoadedPage& page);

}  // namespace wk::capture
