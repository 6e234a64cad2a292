/*
 * Free functions that turn field texts, settings and file names into results for a scan window,
 * keeping no state between calls. The text functions hand back new text, or the old text where a
 * step does not apply. The two file functions return false on failure and put the reason in an
 * optional string, which may be null. Both take care that an existing target is not lost: the copy
 * replaces it only when complete, the rename refuses it.
 */
#include "scanning/scanrules.h"

#include "core/dates.h"
#include "platform/os/dropfolder.h"
#include "platform/text/leadingnumber.h"

#include <fcntl.h>
#include <unistd.h>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace wk::scanning {

QString scanProgramFailure(int exitCode) {
    switch (exitCode) {
        case 2:
            return QStringLiteral("its command line was refused");
        case 3:
            return QStringLiteral("no scanner was found, or it could not be opened");
        case 4:
            return QStringLiteral("the scan failed");
        case 5:
            return QStringLiteral("the document feeder was empty");
        case 6:
            return QStringLiteral("the scan file could not be read or written");
        case 7:
            return QStringLiteral("the scan file's pages are chained in a loop");
        default:
            return {};
    }
}

QString scanCommandLine(const QString& pagesToAdd, const TScannerSettings& s, bool duplex,
                        bool colour) {
    auto flag = [](bool on) { return on ? QStringLiteral("Y") : QStringLiteral("N"); };
    // The fields are told apart by position alone, so their order is the format. Two pages in
    // colour with default settings give "2 200 N N N N N Y N N N".
    QStringList fields{pagesToAdd,
                       QString::number(s.Resolution),
                       flag(s.ADF),
                       flag(s.ScannerUI),
                       flag(s.Invert),
                       flag(s.AutoDeskew),
                       flag(duplex),
                       flag(colour),
                       flag(s.AutoBorder),
                       flag(s.AutoFeed),
                       flag(s.CompatibilityMode)};
    return os::windowsDropPath(QStringLiteral("VAZUVURID.EXE")) + QLatin1Char(' ') +
           os::windowsDropPath(QStringLiteral("SCAN.TIF")) + QLatin1Char(' ') +
           fields.join(QLatin1Char(' '));
}

int screenPercent(const QSize& screen) {
    if (screen == QSize(640, 480)) {
        return 100;
    }
    // Nearest whole number, halves to even (the default rounding mode).
    const double byWidth = std::nearbyint(screen.width() / 640.0 * 100.0);
    const double byHeight = std::nearbyint(screen.height() / 480.0 * 100.0);
    // The tighter side decides: 1280 x 720 gives 200 by width and 150 by height, so 150.
    return int(std::min(byWidth, byHeight));
}

int panelScale(int p) {
    // Half of the growth, rounded down: 225 gives 100 + 62 = 162.
    return p > 100 ? 100 + (p - 100) / 2 : 100;
}

QString stepDateText(const QString& text, int days, bool* valid) {
    if (valid) {
        *valid = true;
    }
    // The mask is compared untrimmed, since trimming would strip its outer blanks. Neither case
    // counts as invalid.
    if (text.trimmed().isEmpty() || text == QStringLiteral("  /  /    ")) {
        return text;
    }
    // Also refuses days that do not exist, such as 31/02/2024.
    const QDate date = QDate::fromString(text.trimmed(), QStringLiteral("dd/MM/yyyy"));
    if (!date.isValid()) {
        if (valid) {
            *valid = false;
        }
        return text;
    }
    return ShortDateText(date.addDays(days));
}

QString stepPagesText(const QString& text, bool up) {
    const int value = wk::text::leadingNumber(text);
    if (up) {
        return QString::number(value < std::numeric_limits<int>::max() ? value + 1 : value);
    }
    // At 0 or below, the text itself comes back, not its number.
    return value > 0 ? QString::number(value - 1) : text;
}

ScanDocumentRequest scanDocumentRequestFromLines(const QStringList& lines) {
    ScanDocumentRequest request;
    request.name = lines.isEmpty() ? QString() : lines.at(0);
    // With a single line the caption keeps its default; a second line replaces it even when empty.
    if (lines.size() >= 2) {
        request.caption = lines.at(1);
    }
    return request;
}

QString knownScanTypesFrom(const QStringList& types) {
    QString known = QStringLiteral("|");
    for (const QString& t : types) {
        // "A" and "B" give "|A|B|"; an empty list still gives "|".
        known += t + QLatin1Char('|');
    }
    return known;
}

bool isListedScanType(const QString& knownScanTypes, const QString& type) {
    // The bars stop a match across neighbours: "BC" is not found in "|AB|CD|". Case matters.
    return !knownScanTypes.isEmpty() && knownScanTypes.contains(type);
}

bool copyInBlocks(const QString& from, const QString& to, QString* error) {
    const auto failed = [error](const QString& why) {
        if (error) {
            *error = why;
        }
        return false;
    };
    // The source is never waited on (a FIFO under its name) nor followed through a link.
    const int fd = os::openRegularFile(from, O_RDONLY);
    if (fd < 0) {
        // errno is read at once, before another call can change it.
        return failed(errno == ELOOP    ? QStringLiteral("it is a link")
                      : errno == EINVAL ? QStringLiteral("not a regular file")
                                        : QString::fromLocal8Bit(std::strerror(errno)));
    }
    QFile source;
    // Once this open succeeds, QFile owns the descriptor and closes it on every return; until then
    // it must be closed by hand.
    if (!source.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return failed(source.errorString());
    }
    // Tested before the target is touched, so an empty source leaves even a link there alone.
    if (source.size() == 0) {
        return failed(QStringLiteral("empty file"));
    }
    // Written beside the target and renamed over it once whole: a copy that fails part-way
    // (a full disc) leaves no part of a file under the target's name.
    // QSaveFile would write through a link standing under the name: the link goes instead.
    if (QFileInfo(to).isSymLink()) {
        QFile::remove(to);
    }
    QSaveFile target(to);
    // Without this, a folder that takes no temporary file would have the target overwritten
    // directly, and a failure could leave it cut short.
    target.setDirectWriteFallback(false);
    // Unbuffered: a write the disc refuses fails with its own reason.
    if (!target.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        return failed(target.errorString());
    }
    char block[4096];
    for (;;) {
        // A read may give less than a block, and 0 marks the end: 10000 bytes come as 4096, 4096
        // and 1808 when the blocks fill.
        const qint64 got = source.read(block, sizeof block);
        if (got < 0) {
            target.cancelWriting();
            return failed(source.errorString());
        }
        if (got == 0) {
            break;
        }
        if (target.write(block, got) != got) {
            // Taken before cancelWriting, which sets an error of its own.
            const QString why = target.errorString();
            target.cancelWriting();
            return failed(why);
        }
    }
    // Only the commit puts the new file under the target's name.
    if (!target.commit()) {
        return failed(target.errorString());
    }
    return true;
}

bool renameNoReplace(const QString& from, const QString& to, QString* error) {
    const QByteArray a = QFile::encodeName(from);
    const QByteArray b = QFile::encodeName(to);
    // The kernel tests and renames in one step, so a target that another process creates meanwhile
    // is not overwritten.
    if (::renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno == EINVAL || errno == ENOSYS) {
        // A file system without the flag: the test and the rename are two steps.
        if (QFile::exists(to)) {
            // Set by hand so that the message below says the file exists; a failed rename leaves
            // its own errno.
            errno = EEXIST;
        } else if (::rename(a.constData(), b.constData()) == 0) {
            return true;
        }
    }
    if (error) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
    }
    return false;
}

}  // namespace wk::scanning
