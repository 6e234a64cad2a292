#pragma once

// What every harness shares: a private work folder (also the drop folder of the run), the
// input written to a file there for readers that take a path, and a check that stops the
// run with a message when a promise of the code under test is broken.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace wk::fuzz {

// Removed when the harness ends normally.
inline const QString& workFolder() {
    static QTemporaryDir dir(QStringLiteral("/tmp/wk-fuzz-XXXXXX"));
    static const bool dropFolderSet = [] {
        qputenv("WATCHKEEP_DROP_FOLDER", QFile::encodeName(dir.path()));
        return true;
    }();
    (void)dropFolderSet;
    static const QString path = dir.path();
    return path;
}

// Writes the input to 'name' in the work folder (replacing the file) and returns its path.
inline QString writeInput(const QString& name, const uint8_t* data, size_t size) {
    const QString path = workFolder() + QLatin1Char('/') + name;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size)) !=
            static_cast<qint64>(size)) {
        std::fprintf(stderr, "cannot write the input to %s\n", qPrintable(path));
        std::abort();
    }
    file.close();
    return path;
}

inline QByteArray bytesOf(const uint8_t* data, size_t size) {
    return QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

}  // namespace wk::fuzz

// A broken promise is a finding: the run stops with the place and the condition.
#define WK_FUZZ_CHECK(condition)                                                               \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                      \
        }                                                                                      \
    } while (false)
