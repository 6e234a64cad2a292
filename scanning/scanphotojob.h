#pragma once

// The work of one scan photo request, without a window: the request read at show, the
// scanners listed, the photo scanned from the chosen (or default) scanner, and OK's photo
// and result files. The window holds one and says what happens; where the user must be
// told, the window passes itself as the owner of the message box (nullptr in tests).

#include "core/services.h"
#include "platform/scanner/sanescanner.h"
#include "platform/text/ansitext.h"

#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>
#include <chrono>
#include <memory>
#include <optional>

class QWidget;

namespace wk::scanner {
class ScanControl;
}

namespace wk::scanning {

class ScanPhotoJob {
public:
    // How long a cancelled scan may take to stop before it is given up.
    static constexpr std::chrono::seconds kCancelGrace{10};

    explicit ScanPhotoJob(Services services);

    // At show: "scanphotome.msg" (the patient's name, then the pick list's choices), read
    // and deleted. A request that cannot be read leaves the name and the list empty.
    text::NameAndList readRequest();

    // Before a scan: an earlier photo must never go back with this request. False (and the
    // user told over 'owner') when it cannot be removed.
    bool removeOldPhoto(QWidget* owner);

    // Scans one photo, in colour, from 'device' (the default scanner when empty) on a thread
    // of its own, reporting to and stopped through 'control'. A failure is told to the user
    // over 'owner' (a cancelled scan is none) and gives nothing.
    std::optional<QImage> scanPhoto(const QString& device,
                                    const std::shared_ptr<scanner::ScanControl>& control,
                                    QWidget* owner);

    // The scanners of this workstation; an empty list when none can be listed or none is
    // there (the user is told over 'owner').
    QList<scanner::DeviceInfo> listScanners(QWidget* owner);

    // OK: the photo as "scanned.jpg" (a photo that cannot be saved is told over 'owner')
    // and the result "scanphotome.ok", written whatever happened to the photo.
    void handBack(const QImage& photo, const QStringList& resultLines, QWidget* owner);

    // The result's lines: the date field as it shows (blanks for its unfilled places), the
    // notes one line each, the pick list's text.
    static QStringList resultLines(const QString& dateShown, const QString& notes,
                                   const QString& choice);

    // A picture saved as the practice system takes photos (Save As on the tool bar).
    static void savePhoto(const QImage& photo, const QString& path);

private:
    Services services_;
};

}  // namespace wk::scanning
