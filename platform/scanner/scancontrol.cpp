/*
 * Passes progress from the acquiring thread to whoever polls it and a cancel request the other
 * way, with one mutex guarding the device, the byte counts and the flag. cancelled_ is never
 * cleared, so a device attached after a cancel is stopped too.
 */
#include "platform/scanner/scancontrol.h"

#include "platform/scanner/sanescanner.h"

#include <thread>

namespace wk::scanner {

namespace {

void cancelOnAThreadOfItsOwn(std::shared_ptr<Scanner> device) {
    // The thread's own shared pointer keeps the device alive until cancel() returns, even after
    // detach().
    std::thread([device = std::move(device)] { device->cancel(); }).detach();
}

}  // namespace

void ScanControl::attach(const std::shared_ptr<Scanner>& device) {
    bool cancelNow = false;
    {
        std::lock_guard lock(mutex_);
        device_ = device;
        // Read under the same lock that stores device_: a concurrent cancel() either finds the
        // device or has its flag seen here.
        cancelNow = cancelled_;
    }
    if (device) {
        device->setProgressReport(
            [this](qint64 read, qint64 expected) { setBytes(read, expected); });
    }
    // On the acquiring thread, before the acquisition: the device stops as soon as it starts.
    if (cancelNow && device) {
        device->cancel();
    }
}

void ScanControl::detach() {
    std::lock_guard lock(mutex_);
    device_.reset();
}

void ScanControl::startPage(int page) {
    std::lock_guard lock(mutex_);
    progress_ = {page, 0, 0};
}

void ScanControl::setBytes(qint64 read, qint64 expected) {
    std::lock_guard lock(mutex_);
    progress_.read = read;
    progress_.expected = expected;
}

ScanControl::Progress ScanControl::progress() const {
    std::lock_guard lock(mutex_);
    return progress_;
}

void ScanControl::cancel() {
    std::lock_guard lock(mutex_);
    if (cancelled_) {
        return;
    }
    cancelled_ = true;
    if (device_) {
        cancelOnAThreadOfItsOwn(device_);
    }
}

bool ScanControl::cancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

}  // namespace wk::scanner
