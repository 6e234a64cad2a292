#include "platform/imaging/ziparchive.h"

#include <libdeflate.h>
#include <zip.h>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QtEndian>
#include <memory>

namespace wk::imaging {
namespace {

// Files up to this size are compressed whole in memory by libdeflate; larger ones are
// streamed through libzip.
constexpr qint64 kWholeFileLimit = 256LL * 1024 * 1024;
// The top of the usual 1-9 scale ("maximum compression" in every zip tool). libdeflate's
// 9 packs a G4 scan a little tighter than zlib's and in a quarter of the time; its extra
// levels 10-12 would save another 3 % for three times the time.
constexpr int kHighestLevel = 9;

[[noreturn]] void fail(const QString& archive, const QString& why) {
    QFile::remove(archive);
    throw ZipError(QStringLiteral("%1: %2").arg(QFileInfo(archive).fileName(), why).toStdString());
}

QString errorText(zip_error_t* error) {
    return QString::fromLocal8Bit(zip_error_strerror(error));
}

void put16(QByteArray& out, quint16 value) {
    const quint16 le = qToLittleEndian(value);
    out.append(reinterpret_cast<const char*>(&le), 2);
}

void put32(QByteArray& out, quint32 value) {
    const quint32 le = qToLittleEndian(value);
    out.append(reinterpret_cast<const char*>(&le), 4);
}

// The file's time as MS-DOS keeps it: local time, two-second steps, 1980 to 2107.
std::pair<quint16, quint16> dosTimeAndDate(const QDateTime& when) {
    QDateTime local = when.toLocalTime();
    if (local.date().year() < 1980) {
        local = QDateTime(QDate(1980, 1, 1), QTime(0, 0));
    } else if (local.date().year() > 2107) {
        local = QDateTime(QDate(2107, 12, 31), QTime(23, 59, 58));
    }
    const QTime t = local.time();
    const QDate d = local.date();
    return {quint16((t.hour() << 11) | (t.minute() << 5) | (t.second() / 2)),
            quint16(((d.year() - 1980) << 9) | (d.month() << 5) | d.day())};
}

struct CompressorDeleter {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

// One entry, deflated in one piece, written to a file beside the archive and renamed
// over it once complete.
void zipWhole(const QString& archivePath, const QFileInfo& source, const QString& name) {
    QFile in(source.filePath());
    if (!in.open(QIODevice::ReadOnly)) {
        fail(archivePath,
             QStringLiteral("cannot read %1 (%2)").arg(source.fileName(), in.errorString()));
    }
    const QByteArray data = in.readAll();
    if (data.size() != source.size() || in.error() != QFileDevice::NoError) {
        fail(archivePath,
             QStringLiteral("cannot read %1 (%2)").arg(source.fileName(), in.errorString()));
    }
    std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor(
        libdeflate_alloc_compressor(kHighestLevel));
    if (!compressor) {
        fail(archivePath, QStringLiteral("no memory for the compressor"));
    }
    QByteArray packed(
        qsizetype(libdeflate_deflate_compress_bound(compressor.get(), size_t(data.size()))),
        Qt::Uninitialized);
    const size_t packedSize =
        libdeflate_deflate_compress(compressor.get(), data.constData(), size_t(data.size()),
                                    packed.data(), size_t(packed.size()));
    if (packedSize == 0) {
        fail(archivePath, QStringLiteral("cannot compress %1").arg(source.fileName()));
    }
    packed.truncate(qsizetype(packedSize));
    const quint32 crc = libdeflate_crc32(0, data.constData(), size_t(data.size()));

    const QByteArray storedName = name.toUtf8();
    bool ascii = true;
    for (char c : storedName) {
        ascii = ascii && uchar(c) < 0x80;
    }
    const quint16 flags = ascii ? 0 : 0x0800;  // bit 11: the name is UTF-8
    const auto [dosTime, dosDate] = dosTimeAndDate(source.lastModified());
    constexpr quint16 kVersion = 20;  // 2.0: deflate
    constexpr quint16 kDeflated = 8;

    QByteArray local;
    put32(local, 0x04034b50);
    put16(local, kVersion);
    put16(local, flags);
    put16(local, kDeflated);
    put16(local, dosTime);
    put16(local, dosDate);
    put32(local, crc);
    put32(local, quint32(packed.size()));
    put32(local, quint32(data.size()));
    put16(local, quint16(storedName.size()));
    put16(local, 0);
    local += storedName;

    QByteArray central;
    put32(central, 0x02014b50);
    put16(central, kVersion);  // made by: MS-DOS, 2.0
    put16(central, kVersion);
    put16(central, flags);
    put16(central, kDeflated);
    put16(central, dosTime);
    put16(central, dosDate);
    put32(central, crc);
    put32(central, quint32(packed.size()));
    put32(central, quint32(data.size()));
    put16(central, quint16(storedName.size()));
    put16(central, 0);  // extra field
    put16(central, 0);  // comment
    put16(central, 0);  // disk
    put16(central, 0);  // internal attributes
    put32(central, 0);  // external attributes
    put32(central, 0);  // the local header's offset
    central += storedName;

    const qint64 centralOffset = local.size() + packed.size();
    QByteArray end;
    put32(end, 0x06054b50);
    put16(end, 0);
    put16(end, 0);
    put16(end, 1);
    put16(end, 1);
    put32(end, quint32(central.size()));
    put32(end, quint32(centralOffset));
    put16(end, 0);

    // QSaveFile would write through a link standing under the name: the link goes instead.
    if (QFileInfo(archivePath).isSymLink()) {
        QFile::remove(archivePath);
    }
    QSaveFile out(archivePath);
    out.setDirectWriteFallback(false);
    // Unbuffered: every write the disc refuses is seen (a buffered tail would only fail at
    // the commit's flush, unreported, and leave an empty or cut archive in place).
    const bool written = out.open(QIODevice::WriteOnly | QIODevice::Unbuffered) &&
                         out.write(local) == local.size() && out.write(packed) == packed.size() &&
                         out.write(central) == central.size() && out.write(end) == end.size();
    if (!written || !out.commit()) {
        const QString why = out.errorString();
        out.cancelWriting();
        fail(archivePath, QStringLiteral("cannot write the archive (%1)").arg(why));
    }
}

}  // namespace

void zipOneFile(const QString& archivePath, const QString& filePath, const QString& entryName) {
    detail::zipOneFile(archivePath, filePath, entryName, kWholeFileLimit);
}

void detail::zipOneFile(const QString& archivePath, const QString& filePath,
                        const QString& entryName, qint64 wholeFileLimit) {
    const QFileInfo source(filePath);
    if (!source.isFile()) {
        throw ZipError(QStringLiteral("%1: file not found").arg(source.fileName()).toStdString());
    }
    const QString name = entryName.isEmpty() ? source.fileName() : entryName;
    if (name.toUtf8().size() > 0xFFFF) {
        throw ZipError(QStringLiteral("%1: the name is too long for a zip entry")
                           .arg(source.fileName())
                           .toStdString());
    }
    if (source.size() <= wholeFileLimit) {
        zipWhole(archivePath, source, name);
        return;
    }

    int code = 0;
    zip_t* archive =
        zip_open(QFile::encodeName(archivePath).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!archive) {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        const QString why = errorText(&error);
        zip_error_fini(&error);
        fail(archivePath, QStringLiteral("cannot create the archive (%1)").arg(why));
    }
    zip_source_t* data = zip_source_file(archive, QFile::encodeName(filePath).constData(), 0, -1);
    if (!data) {
        const QString why = errorText(zip_get_error(archive));
        zip_discard(archive);
        fail(archivePath, QStringLiteral("cannot read %1 (%2)").arg(source.fileName(), why));
    }
    const zip_int64_t index =
        zip_file_add(archive, name.toUtf8().constData(), data, ZIP_FL_ENC_GUESS);
    if (index < 0) {
        const QString why = errorText(zip_get_error(archive));
        zip_source_free(data);
        zip_discard(archive);
        fail(archivePath, QStringLiteral("cannot add %1 (%2)").arg(name, why));
    }
    if (zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_DEFLATE, 9) != 0) {
        const QString why = errorText(zip_get_error(archive));
        zip_discard(archive);
        fail(archivePath, QStringLiteral("cannot set the compression (%1)").arg(why));
    }
    // Closing writes the archive out (libzip writes a temporary file and renames it).
    if (zip_close(archive) != 0) {
        const QString why = errorText(zip_get_error(archive));
        zip_discard(archive);
        fail(archivePath, QStringLiteral("cannot write the archive (%1)").arg(why));
    }
}

}  // namespace wk::imaging
