#pragma once

// The heart of Watchkeep: one tick of the main window's IdleTimer looks for each known
// request file in a fixed order and serves every one present, one after the other.

#include "core/requestwindows.h"
#include "core/services.h"
#include "platform/os/dropfolder.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <optional>

namespace wk {

class RequestDispatcher {
public:
    // minimise: hide the application in the notification area, then minimise the main
    // window (what every served window ends with).
    RequestDispatcher(Services services, RequestWindows windows, std::function<void()> minimise);

    // Steps 2 to 10 of a tick: every check in its order. A failure anywhere ends the
    // tick's work silently; nothing escapes. The caller stops and restarts the timer.
    void tick();

    // The last tick looked at every request file and found none (nothing refused, left
    // alone, still being written or owed either): while nothing comes, a tick has nothing
    // to do.
    bool foundNoRequest() const { return foundNoRequest_; }

    // The request files a tick looks for, in its order.
    static const QStringList& requestNames();

    // The first line of the last "tabletme.msg" read.
    const QString& tabletRequestLine() const { return tabletRequestLine_; }

    RequestWindows& windows() { return windows_; }

private:
    void serveScan();
    void serveCapture();
    void serveTablet();
    void serveScanPhoto();
    void serveDictation();
    bool stillBeingWritten(const QString& request);
    void refuse(const QString& request, const os::RequestEntry& entry);
    void keepFromServingAgain(const QString& request, const os::RequestEntry& entry);

    Services services_;
    RequestWindows windows_;
    std::function<void()> minimise_;
    QString tabletRequestLine_;
    bool inTick_ = false;
    bool foundNoRequest_ = false;
    // Each request seen still open for writing: since when, and whether the long wait
    // was logged.
    struct WriteWait {
        std::int64_t since = 0;
        bool logged = false;
    };
    QHash<QString, WriteWait> writingSince_;
    // Requests dealt with but still in the folder, as they were then: not served again
    // while they stay the same.
    QHash<QString, os::RequestEntry> leftAlone_;
    // A transcription's result owed since the drop folder went under it: when the
    // request was taken.
    std::optional<QString> owedTranscription_;
};

}  // namespace wk
