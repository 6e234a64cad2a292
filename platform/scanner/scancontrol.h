#pragma once

// Watches an acquisition that runs on a thread of its own: how far it has come (which
// page, bytes read of the page), and a cancel that never holds up the caller. Shared
// between the acquiring thread and the user-interface thread through a shared pointer.

#include <QtGlobal>
#include <memory>
#include <mutex>

namespace wk::scanner {

class Scanner;

class ScanControl {
public:
    struct Progress {
        int page = 0;         // the page being acquired, from 1; 0 before the first
        qint64 read = 0;      // bytes of that page read so far
        qint64 expected = 0;  // bytes the page will have; 0 when the device cannot tell
    };

    // The acquiring thread: the device that acquires from now on (its progress is
    // reported here while the control lives), and its release when the acquisition has
    // ended. A cancel that came before attach() stops the device as soon as it starts.
    void attach(const std::shared_ptr<Scanner>& device);
    void detach();
    void startPage(int page);
    void setBytes(qint64 read, qint64 expected);

    // Any thread.
    Progress progress() const;
    // Asks the acquisition to stop. The device is told on a thread of its own, so that a
    // driver that never returns from its cancel holds up nobody.
    void cancel();
    bool cancelled() const;

private:
    mutable std::mutex mutex_;
    std::shared_ptr<Scanner> device_;
    Progress progress_;
    bool cancelled_ = false;
};

}  // namespace wk::scanner
