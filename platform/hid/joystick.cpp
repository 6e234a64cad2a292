/*
 * Keeps a button mask current from a non-blocking device node. A poll opens the node if needed,
 * drains the queued events into state_ and returns the mask once the queue is empty. A failed read
 * closes the node, and a shared timer spaces out the attempts to reopen it.
 */
#include "platform/hid/joystick.h"

#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <linux/joystick.h>
#include <unistd.h>

namespace wk::hid {

namespace {
constexpr qint64 kRetryMs = 1000;
}

Joystick::Joystick(QString node) : node_(std::move(node)) {}

Joystick::~Joystick() {
    close();
}

std::uint32_t Joystick::buttons() {
    if (fd_ < 0 && !open()) {
        return 0;
    }
    js_event event{};
    for (;;) {
        const ssize_t got = ::read(fd_, &event, sizeof event);
        if (got == sizeof event) {
            // The events that describe the state at opening (JS_EVENT_INIT) count alike.
            if ((event.type & ~JS_EVENT_INIT) == JS_EVENT_BUTTON && event.number < 32) {
                // The bound of 32 keeps this shift inside the mask: event number 3 gives 0x8.
                const std::uint32_t bit = std::uint32_t{1} << event.number;
                state_ = event.value ? (state_ | bit) : (state_ & ~bit);
            }
            continue;
        }
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0 && errno == EAGAIN) {
            return state_;
        }
        // Unplugged (ENODEV) or broken: no button, and look for it again later.
        close();
        // Restarting the timer makes open() refuse for kRetryMs, so the next poll does not reopen
        // at once.
        lastOpenAttempt_.start();
        return 0;
    }
}

bool Joystick::open() {
    if (lastOpenAttempt_.isValid() && !lastOpenAttempt_.hasExpired(kRetryMs)) {
        return false;
    }
    lastOpenAttempt_.start();
    fd_ = ::open(QFile::encodeName(node_).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    state_ = 0;
    return fd_ >= 0;
}

void Joystick::close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    state_ = 0;
}

}  // namespace wk::hid
