#pragma once

// One handwritten notes request of the practice system, without its window: the page
// names of the request checked, "tabletme.msg" taken, the page read at show and written
// back by OK, deleted by a confirmed Cancel, the result "tabletme.ok" written whatever way
// the window closes, the page printed, the pen colour remembered, and the log lines.

#include "core/services.h"
#include "platform/imaging/jpegfile.h"

#include <QColor>
#include <QDate>
#include <QImage>
#include <QString>
#include <optional>

namespace wk::capture {

class NotePage;

// The page names a request may give: a plain file name of the drop folder (no folder
// part, no drive, not "." or ".."), never one of the files the site or Watchkeep keeps
// there (the drop folder's rule for names in requests).
bool noteImageNameAccepted(const QString& name);

// The local paths of the page the window loads and saves; empty: none.
struct NotePaths {
    QString load;
    QString save;
};

class HandwritingJob {
public:
    explicit HandwritingJob(Services services);

    // The local paths of the request's page paths, each "c:\corbeck\" followed by line 1
    // of "tabletme.msg" (empty: none). A name that would reach outside the drop folder, or
    // names a file the site or Watchkeep keeps there, a link or anything but a regular file, is
    // refused: the request is then answered at once, without touching anything outside the
    // drop folder ("tabletme.msg" taken, "tabletme.ok" written, the refusal logged), so
    // that Ostrel is not left waiting and the request is not tried again; nothing is
    // returned.
    std::optional<NotePaths> acceptPaths(const QString& loadPath, const QString& savePath);

    // Takes "tabletme.msg" as the window opens: two attempts, each followed by a pause of
    // 150 ms. A file that cannot be deleted is logged and left.
    void takeRequest();

    // The page at show, upright: the note image at 'loadName'; without a name the blank
    // paper "blankpaper.jpg" of the drop folder, its resolutions made equal. Throws when the
    // page cannot be read; a flaw read past (stray bytes in a JPEG) is logged.
    imaging::LoadedPage openPage(const QString& loadName);
    // A window that started from the blank paper writes it at once to 'saveName' (when
    // there is one), so that the note image exists from the start. Throws when it cannot
    // be written.
    void keepBlankPage(const NotePage& page, const QString& saveName);
    // The blank paper chosen as background; its resolutions are made equal when the
    // window started from it. Throws when it cannot be read.
    imaging::LoadedPage blankPaper() const;

    // OK: the page written to 'saveName' as JPEG of quality 90 with its resolutions. A page
    // that was never read leaves the file as it was (and says so in the log); no name, no
    // write. Throws when the page cannot be written.
    void savePage(const NotePage& page, const QString& saveName);
    // A confirmed Cancel: the note image is deleted; a failure is logged.
    void discardPage(const QString& saveName);
    // "tabletme.ok" with its one line "done", written in place; a failure is logged.
    void writeResult();

    // The printout's heading.
    static QString printHeading(const QString& patientName, const QString& patientDob,
                                const QDate& noteDate);
    // The page on the services' printer, in a job named 'heading'. Throws when there is
    // no printer or it refuses the job.
    void print(const QImage& page, const QString& heading);

    // The pen colour remembered from the last window; nothing when none is stored or the
    // stored value is not a colour.
    std::optional<QColor> storedPenColour() const;
    void storePenColour(const QColor& colour) const;

    // "TABLET - ERROR - <where> : <message>"
    void logProblem(const QString& where, const QString& message);

private:
    // Logs what the reader passed over in a page it read (nothing when it was clean).
    void logReadPast(const imaging::LoadedPage& page) const;

    Services services_;
    bool startedBlank_ = false;
};

}  // namespace wk::capture
