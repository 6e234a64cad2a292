#pragma once

// What the scan document tests share: pages told apart by their dots, scan files made of
// them, a stand-in scan program, result files and zips read back.

#include "platform/imaging/multipagetiff.h"
#include "tests/support/testsupport.h"

#include <zip.h>
#include <QFile>
#include <QImage>
#include <QRandomGenerator>
#include <QSize>
#include <QString>
#include <QStringList>

namespace wk::test::scanfixtures {

// A bilevel page that tells pages apart: 'seed' dots in the top half and a bar across
// the top-left corner.
inline QImage page(int width, int height, int seed) {
    QImage image(width, height, QImage::Format_Mono);
    image.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    image.fill(0);
    QRandomGenerator random{quint32(seed)};
    for (int i = 0; i < width * height / 50; ++i) {
        image.setPixel(random.bounded(width), random.bounded(height / 2), 1);
    }
    for (int x = 0; x < width / 3; ++x)
        image.setPixel(x, 0, 1);
    return image;
}

inline QImage rgb(const QImage& image) {
    return image.convertToFormat(QImage::Format_RGB32);
}

// A scan program that leaves 'source' as SCAN.TIF and records its arguments.
inline void installScanProgram(const DropFolder& drop, const QString& source) {
    drop.writeProgram(QStringLiteral("VAZUVURID.EXE"),
                      QStringLiteral("printf '%s\\n' \"$@\" > \"$DROP/args.txt\"\n"
                                     "cp \"$DROP/%1\" \"$1\"")
                          .arg(source));
}

inline void writeScan(const DropFolder& drop, const QString& name, int pages,
                      QSize size = {120, 160}) {
    QList<QImage> images;
    for (int i = 0; i < pages; ++i)
        images.append(page(size.width(), size.height(), i + 1));
    wk::imaging::writeTiffPages(drop.path(name), images);
}

inline QStringList lines(const DropFolder& drop, const QString& name) {
    QString text = QString::fromLatin1(drop.readBytes(name));
    QStringList out = text.split(QStringLiteral("\r\n"));
    if (!out.isEmpty() && out.last().isEmpty())
        out.removeLast();
    return out;
}

struct ZipEntry {
    int count = 0;
    QString name;
    int method = -1;
    QByteArray content;
};

inline ZipEntry readZip(const QString& path) {
    ZipEntry e;
    int error = 0;
    zip_t* z = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &error);
    if (!z)
        return e;
    e.count = int(zip_get_num_entries(z, 0));
    zip_stat_t st;
    if (e.count > 0 && zip_stat_index(z, 0, 0, &st) == 0) {
        e.name = QString::fromUtf8(st.name);
        e.method = st.comp_method;
        e.content.resize(qsizetype(st.size));
        zip_file_t* f = zip_fopen_index(z, 0, 0);
        zip_fread(f, e.content.data(), st.size);
        zip_fclose(f);
    }
    zip_close(z);
    return e;
}

}  // namespace wk::test::scanfixtures
