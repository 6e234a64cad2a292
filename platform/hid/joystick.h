#pragma once

// The first joystick's buttons through the Linux joystick API (/dev/input/js0).

#include <QElapsedTimer>
#include <QString>
#include <cstdint>

namespace wk::hid {

class Joystick {
public:
    // `node` is the joystick device node; the first joystick by default.
    explicit Joystick(QString node = QStringLiteral("/dev/input/js0"));
    ~Joystick();
    Joystick(const Joystick&) = delete;
    Joystick& operator=(const Joystick&) = delete;

    // The button mask now: bit 0 is button 1, bit 1 button 2, and so on. Reads the
    // events that arrived since the last call without waiting. A missing, vanished or
    // unreadable joystick reads as no button pressed (and is looked for again later).
    std::uint32_t buttons();

private:
    bool open();
    void close();

    QString node_;
    int fd_ = -1;
    std::uint32_t state_ = 0;
    // Since the last attempt to open the node; a missing joystick is looked for again
    // only after a second, so polling one that is not there costs next to nothing.
    QElapsedTimer lastOpenAttempt_;
};

}  // namespace wk::hid
