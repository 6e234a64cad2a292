#include "core/tokencommit.h"

#include "core/waits.h"
#include "platform/os/dropfolder.h"
#include "platform/text/ansitext.h"

#include <unistd.h>
#include <QFile>
#include <cerrno>
#include <cstring>

namespace wk {

void commitResult(const Services& services, const QString& kind, const QString& area,
                  const QStringList& lines) {
    const QString tok = kind + QStringLiteral(".tok");
    const QString ok = kind + QStringLiteral(".ok");
    const QString p = area + QStringLiteral(" - ");

    // A token left by an earlier commit goes first.
    os::dropFileDelete(tok);
    services.clock->pause(150);

    services.log(p + QStringLiteral("opening ") + tok);
    QFile file(os::dropPath(tok));
    // Unbuffered: a write that fails (a full disc) fails here, not later in a flush.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        services.log(p + QStringLiteral("ERROR - could not create ") + tok + QStringLiteral(" - ") +
                     file.errorString());
        return;
    }

    services.log(p + QStringLiteral("writing to ") + tok);
    bool written = true;
    for (const QString& line : lines) {
        QByteArray bytes = text::toAnsi(line);
        bytes.append("\r\n");
        if (file.write(bytes) != bytes.size()) {
            written = false;
            break;
        }
    }
    if (written) {
        services.log(p + QStringLiteral("written to ") + tok);
    }

    // Whatever was written is committed; it reaches the disk before the rename makes it
    // visible under the result's name. A token that cannot be closed ends the commit: it
    // never becomes a result.
    bool closed = true;
    if (::fsync(file.handle()) != 0 && errno != EINVAL && errno != EROFS) {
        closed = false;
    }
    const int error = errno;
    file.close();
    if (!closed || file.error() != QFileDevice::NoError) {
        services.log(p + QStringLiteral("ERROR - could not close ") + tok + QStringLiteral(" - ") +
                     (closed ? file.errorString() : QString::fromLocal8Bit(std::strerror(error))));
        return;
    }
    services.clock->pause(150);
    services.log(p + QStringLiteral("closed ") + tok);

    if (os::dropFileExists(ok)) {
        services.log(p + QStringLiteral("ERROR - ") + ok +
                     QStringLiteral(" still exists when should have been deleted"));
        os::dropFileDelete(ok);
        services.clock->pause(150);
        if (os::dropFileExists(ok)) {
            services.log(p + QStringLiteral("ERROR - failed to delete ") + ok +
                         QStringLiteral(" again"));
        } else {
            services.log(p + QStringLiteral("managed to delete ") + ok +
                         QStringLiteral(" properly this time"));
        }
    }

    services.clock->pause(150);
    const QString from = os::dropPath(tok);
    const QString to = os::dropFolderRoot() + QLatin1Char('/') + ok;
    // The rename never replaces a result that could not be deleted.
    const bool renamed =
        !os::dropFileExists(ok) &&
        ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
    services.clock->pause(150);
    services.log(p + QStringLiteral("renamed ") + tok + QStringLiteral(" to ") + ok);
    if (!renamed) {
        services.log(p + QStringLiteral("ERROR - failed to rename ") + tok +
                     QStringLiteral(" to ") + ok);
    }
}

}  // namespace wk
