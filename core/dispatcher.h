#pragma once

// The heart of Watchkeep: one tick of the main window's IdleTimer looks for each known
// request file in a fixed order and serves every one present, one after the other.

#include "core/requestwindows.h"

#include <QHash>
#include <QString>
#include <cstdint>
#include <functional>

namespace wk {

class RequestDispatcher {
public:
    // minimise: hide the application in the notification area, then minimise the main
    // window (what every served window ends with).
    RequestDispatcher(RequestWindows windows, std::function<void()> minimise);

    // Steps 2 to 10 of a tick: every check in its order. A failure anywhere ends the
    // tick's work silently; nothing escapes. The caller stops and restarts the timer.
    void Tick();

    // The first line of the last "tabletme.msg" read.
    const QString& TabletRequestLine() const { return tabletRequestLine_; }

    RequestWindows& windows() { return windows_; }

    // Milliseconds on a steady clock; tests set their own.
    void setClock(std::function<std::int64_t()> clock) { clock_ = std::move(clock); }

private:
    void ServeScan();
    void ServeCapture();
    void ServeTablet();
    void ServeScanPhoto();
    void ServeDictation();
    bool StillBeingWritten(const QString& request);

    RequestWindows windows_;
    std::function<void()> minimise_;
    QString tabletRequestLine_;
    bool inTick_ = false;
    std::function<std::int64_t()> clock_;
    // When each request was first seen still open for writing.
    QHash<QString, std::int64_t> writingSince_;
};

}  // namespace wk
