// The request files: any bytes are read as lines (or refused for a line beyond the limit),
// and every request kind's reading of those lines keeps its promises: booking calls get
// exactly their number of arguments, the transcription line reaches its program as one
// argument, a note image name that is accepted stays inside the drop folder, and each line
// goes into the log as one line of bounded length.

#include "capture/Handwriting.h"
#include "core/booking.h"
#include "core/transcription.h"
#include "dictation/dictateletter.h"
#include "fuzz/fuzzsupport.h"
#include "platform/os/commandline.h"
#include "platform/os/dropfolder.h"
#include "platform/text/ansitext.h"
#include "platform/text/printable.h"
#include "scanning/scanrules.h"

#include <QDir>
#include <QFileInfo>

namespace {

bool plainFileName(const QString& name) {
    for (const QChar c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':') ||
            c.unicode() < 0x20) {
            return false;
        }
    }
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..");
}

void checkLogForm(const QString& line) {
    const QString logged = wk::text::printableForLog(line);
    WK_FUZZ_CHECK(logged.size() <=
                  wk::text::kMaxLoggedChars + wk::text::cutMarker(line.size()).size());
    for (const QChar c : logged) {
        WK_FUZZ_CHECK(c.unicode() >= 0x20 && c.unicode() != 0x7F);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString path = wk::fuzz::writeInput(QStringLiteral("request.msg"), data, size);
    QStringList lines;
    try {
        lines = wk::text::readLines(path);
    } catch (const wk::text::LineTooLongError&) {
        return 0;
    }
    // Read from a file or split from memory, the lines are the same.
    WK_FUZZ_CHECK(lines == wk::text::splitLines(wk::fuzz::bytesOf(data, size)));
    for (const QString& line : lines) {
        WK_FUZZ_CHECK(line.size() <= wk::text::kMaxLineBytes);
        WK_FUZZ_CHECK(!line.contains(QLatin1Char('\n')));
        checkLogForm(line);
    }
    const QString line1 = wk::text::lineAt(lines, 1);

    // Transcription: line 1 is the last argument of the transcription program, whole.
    const QStringList transcribe =
        wk::os::splitWindowsCommandLine(wk::transcribeCommandLine(line1));
    WK_FUZZ_CHECK(transcribe.size() == 4);
    WK_FUZZ_CHECK(transcribe.last() == line1);

    // Handwritten notes: an accepted note image name is a plain name in the drop folder.
    if (wk::capture::noteImageNameAccepted(line1)) {
        WK_FUZZ_CHECK(plainFileName(line1));
        const QString local = wk::os::localFromWindowsPath(wk::os::windowsDropPath(line1));
        WK_FUZZ_CHECK(QFileInfo(local).absolutePath() ==
                      QFileInfo(wk::fuzz::workFolder()).absoluteFilePath());
    }

    // Scan document; scan photo and video capture (a name and a list).
    const auto scan = wk::scanning::scanDocumentRequestFromLines(lines);
    WK_FUZZ_CHECK(scan.name == line1);
    const QString known = wk::scanning::knownScanTypesFrom(lines);
    for (const QString& type : lines) {
        WK_FUZZ_CHECK(wk::scanning::isListedScanType(known, type));
    }
    const auto photo = wk::text::nameAndListFromLines(lines);
    WK_FUZZ_CHECK(photo.name == line1);
    WK_FUZZ_CHECK(photo.list.size() == std::max<qsizetype>(0, lines.size() - 1));

    // Dictation: the file names it accepts are plain names in the drop folder.
    const auto dictation = wk::dictation::requestFromLines(lines);
    for (const QString& name :
         {dictation.NotesFileName, dictation.BodyFileName, dictation.WmaFileName}) {
        if (wk::dictation::fileNameProblem(name).isEmpty()) {
            WK_FUZZ_CHECK(plainFileName(name));
        }
    }

    // Bookings: exactly the component's number of arguments, line by line.
    const QStringList create = wk::createBookingArguments(lines);
    const QStringList view = wk::viewBookingArguments(lines);
    WK_FUZZ_CHECK(create.size() == wk::kBookingSlots && view.size() == 34);
    for (int n = 1; n <= 34; ++n) {
        WK_FUZZ_CHECK(create[n - 1] == wk::text::lineAt(lines, n) && view[n - 1] == create[n - 1]);
    }
    return 0;
}
