/*
 * Turns pedal states into marker files. Foot-switch reports only set three flags, and
 * OlympusTimerTimer later brings the files in line with them; JoystickPedalsTick does the same
 * straight from a button mask, without touching the flags. Both end in ShowPedal, which compares
 * the wanted state with the file on disk at every tick, so a failed write or a marker deleted by
 * others is made good at the next one.
 */
#include "devices/footpedals.h"

#include "platform/os/dropfolder.h"
#include "platform/text/ansitext.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace wk::devices {

// Indexed by Pedal, so the order must stay that of the enum.
const char* const FootPedals::kMarkerNames[3] = {"leftpedal.msg", "centrepedal.msg",
                                                 "rightpedal.msg"};

FootPedals::FootPedals(QString dropFolder, std::function<void(const QString&)> log)
    : dropFolder_(std::move(dropFolder)), log_(std::move(log)) {}

QString FootPedals::markerPath(Pedal pedal) const {
    const QString name = QString::fromLatin1(kMarkerNames[pedal]);
    return dropFolder_.isEmpty() ? wk::os::dropPath(name) : QDir(dropFolder_).filePath(name);
}

void FootPedals::WritePedalMarker(const QString& path) {
    const QFileInfo target(path);
    // Written in full beside the marker, then renamed over it in one step.
    QTemporaryFile temporary(target.absoluteDir().filePath(QStringLiteral(".pedal-XXXXXX")));
    if (!temporary.open()) {
        throw wk::text::TextFileError("cannot create " + path.toStdString() + ": " +
                                      temporary.errorString().toStdString());
    }
    temporary.close();
    wk::text::writeLines(temporary.fileName(), {QStringLiteral("pressed")});
    // Readable by the practice system as any file it finds in the folder.
    temporary.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                             QFileDevice::ReadGroup | QFileDevice::ReadOther);
    if (std::rename(QFile::encodeName(temporary.fileName()).constData(),
                    QFile::encodeName(path).constData()) != 0) {
        throw wk::text::TextFileError("cannot create " + path.toStdString() + ": " +
                                      std::strerror(errno));
    }
    // After the rename the temporary name is gone, so there is nothing left to remove. If an
    // earlier step throws, auto-removal is still on and deletes the temporary file.
    temporary.setAutoRemove(false);
}

void FootPedals::ShowPedal(Pedal pedal, bool down) {
    const QString path = markerPath(pedal);
    const bool present = QFileInfo::exists(path);
    if (down && !present) {
        try {
            WritePedalMarker(path);
            failing_[pedal] = false;
        } catch (const wk::text::TextFileError& e) {
            // Three failing ticks in a row give one log line; a success or a release resets the
            // flag, so the next failure is logged again.
            if (!failing_[pedal]) {
                failing_[pedal] = true;
                if (log_) {
                    log_(QStringLiteral("Watchkeep - ERROR writing pedal marker %1: %2")
                             .arg(QString::fromLatin1(kMarkerNames[pedal]),
                                  QString::fromLocal8Bit(e.what())));
                }
            }
        }
    } else if (!down) {
        failing_[pedal] = false;
        if (present) {
            QFile::remove(path);
        }
    } else {
        failing_[pedal] = false;
    }
}

void FootPedals::PedalsShowRead(wk::hid::HidDevice& /*device*/, quint8 /*reportId*/,
                                const QByteArray& data) {
    try {
        if (data.size() < 3) {
            return;
        }
        // Whole values are compared, not bits: 03 after 01 leaves the left pedal down and the
        // right one up.
        switch (static_cast<quint8>(data.at(2))) {
            case 0x00:
                left_ = centre_ = right_ = false;
                break;
            case 0x01:
                left_ = true;
                centre_ = right_ = false;
                break;
            case 0x02:
                right_ = true;
                left_ = centre_ = false;
                break;
            case 0x04:
                centre_ = true;
                left_ = right_ = false;
                break;
            default:  // two pedals together, for one: no change
                break;
        }
    } catch (const std::exception&) {
        if (log_) {
            log_(QStringLiteral("Watchkeep - ERROR with Pedals Show Read"));
        }
    }
}

void FootPedals::ClearOlympusStates() {
    left_ = centre_ = right_ = false;
}

void FootPedals::OlympusTimerTimer() {
    ShowPedal(Left, left_);
    ShowPedal(Centre, centre_);
    ShowPedal(Right, right_);
}

// Mask 5 has bits 1 and 4 set, so left and centre are shown down and right is released.
void FootPedals::JoystickPedalsTick(std::uint32_t buttons) {
    ShowPedal(Left, (buttons & 1U) != 0);
    ShowPedal(Centre, (buttons & 4U) != 0);
    ShowPedal(Right, (buttons & 2U) != 0);
}

// The three Olympus states stay as they are, so an Olympus tick after this writes the marker of a
// pedal still down again.
void FootPedals::RemoveMarkers() {
    for (const Pedal pedal : {Left, Centre, Right}) {
        QFile::remove(markerPath(pedal));
        failing_[pedal] = false;
    }
}

}  // namespace wk::devices
