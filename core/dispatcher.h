#pragma once

// The heart of Watchkeep: one tick of the main window's IdleTimer looks for each known
// request file in a fixed order and serves every one present, one after the other.

#include "core/requestwindows.h"
#include "core/services.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>

namespace wk {

class RequestDispatcher {
public:
    // minimise: hide the application in the notification area, then minimise the main
    // window (what every served window ends with).
    RequestDispatcher(Services services, RequestWindows windows, std::function<void()> minimise);

    // Steps 2 to 10 of a tick: every check in its order. A failure anywhere ends the
    // tick's work silently; nothing escapes. The caller stops and restarts the timer.
    void tick();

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

    Services services_;
    RequestWindows windows_;
    std::function<void()> minimise_;
    QString tabletRequestLine_;
    bool inTick_ = false;
    // When each request was first seen still open for writing.
    QHash<QString, std::int64_t> writingSince_;
};

}  // namespace wk
