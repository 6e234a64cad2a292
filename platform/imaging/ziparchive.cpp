#include "platform/imaging/ziparchive.h"

#include <zip.h>
#include <QFile>
#include <QFileInfo>

namespace wk::imaging {
namespace {

[[noreturn]] void fail(const QString& archive, const QString& why) {
    QFile::remove(archive);
    throw ZipError(QStringLiteral("%1: %2").arg(QFileInfo(archive).fileName(), why).toStdString());
}

QString errorText(zip_error_t* error) {
    return QString::fromLocal8Bit(zip_error_strerror(error));
}

}  // namespace

void zipOneFile(const QString& archivePath, const QString& filePath, const QString& entryName) {
    const QFileInfo source(filePath);
    if (!source.isFile()) {
        throw ZipError(QStringLiteral("%1: file not found").arg(source.fileName()).toStdString());
    }
    const QString name = entryName.isEmpty() ? source.fileName() : entryName;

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
