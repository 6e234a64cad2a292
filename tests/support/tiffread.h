#pragma once

// Reads back every page of a TIFF file with libtiff, for the checks of the scan program.

#include <tiffio.h>
#include <QFile>
#include <QImage>
#include <QList>
#include <QString>

struct TiffPage {
    int width = 0, height = 0;
    int compression = 0, photometric = 0, bitsPerSample = 0, samplesPerPixel = 0;
    float xResolution = 0;
    QImage pixels;  // decoded, as ARGB32
};

inline QList<TiffPage> readTiffPages(const QString& path) {
    QList<TiffPage> pages;
    TIFF* t = TIFFOpen(QFile::encodeName(path).constData(), "r");
    if (!t) {
        return pages;
    }
    do {
        TiffPage p;
        uint32_t w = 0, h = 0;
        uint16_t compression = 0, photometric = 0, bits = 0, samples = 0;
        TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
        TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
        TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);
        TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
        TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
        TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &samples);
        TIFFGetField(t, TIFFTAG_XRESOLUTION, &p.xResolution);
        p.width = int(w);
        p.height = int(h);
        p.compression = compression;
        p.photometric = photometric;
        p.bitsPerSample = bits;
        p.samplesPerPixel = samples;
        QImage image(p.width, p.height, QImage::Format_ARGB32);
        std::vector<uint32_t> raster(std::size_t(w) * h);
        if (TIFFReadRGBAImageOriented(t, w, h, raster.data(), ORIENTATION_TOPLEFT, 0)) {
            for (uint32_t y = 0; y < h; ++y) {
                auto* line = reinterpret_cast<QRgb*>(image.scanLine(int(y)));
                for (uint32_t x = 0; x < w; ++x) {
                    const uint32_t v = raster[y * w + x];
                    line[x] = qRgba(TIFFGetR(v), TIFFGetG(v), TIFFGetB(v), TIFFGetA(v));
                }
            }
            p.pixels = image;
        }
        pages.append(p);
    } while (TIFFReadDirectory(t));
    TIFFClose(t);
    return pages;
}

// Every pixel of the image has about this colour (JPEG pages are not exact).
inline bool nearlyUniform(const QImage& image, QRgb colour, int tolerance = 8) {
    if (image.isNull()) {
        return false;
    }
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            if (qAbs(qRed(p) - qRed(colour)) > tolerance ||
                qAbs(qGreen(p) - qGreen(colour)) > tolerance ||
                qAbs(qBlue(p) - qBlue(colour)) > tolerance) {
                return false;
            }
        }
    }
    return true;
}

// ---- Damaging classic little-endian TIFFs on purpose --------------------------------------

// Where each page's directory starts, as libtiff follows the chain.
inline QList<quint64> tiffDirectoryOffsets(const QString& path) {
    QList<quint64> offsets;
    TIFF* t = TIFFOpen(QFile::encodeName(path).constData(), "r");
    if (!t) {
        return offsets;
    }
    do {
        offsets.append(TIFFCurrentDirOffset(t));
    } while (TIFFReadDirectory(t));
    TIFFClose(t);
    return offsets;
}

inline bool patchFile(const QString& path, qint64 at, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::ReadWrite) && f.seek(at) && f.write(bytes) == bytes.size();
}

inline QByteArray littleEndian32(quint32 v) {
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i) {
        b[i] = char((v >> (8 * i)) & 0xff);
    }
    return b;
}

// The directory at 'offset' of a classic little-endian TIFF: where its entry for 'tag'
// starts (-1 when it has none), and where its next-directory offset is stored.
inline qint64 tiffEntryPosition(const QString& path, quint64 offset, quint16 tag) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly) || !f.seek(qint64(offset))) {
        return -1;
    }
    const QByteArray count = f.read(2);
    const int n = quint8(count[0]) | quint8(count[1]) << 8;
    const QByteArray entries = f.read(12 * n);
    for (int i = 0; i < n; ++i) {
        const quint16 t = quint8(entries[12 * i]) | quint8(entries[12 * i + 1]) << 8;
        if (t == tag) {
            return qint64(offset) + 2 + 12 * i;
        }
    }
    return -1;
}

inline qint64 tiffLinkPosition(const QString& path, quint64 offset) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly) || !f.seek(qint64(offset))) {
        return -1;
    }
    const QByteArray count = f.read(2);
    return qint64(offset) + 2 + 12 * (quint8(count[0]) | quint8(count[1]) << 8);
}

// Makes page 'from' (0-based) lead back to page 'to': a chain that loops.
inline bool loopTiffChain(const QString& path, int from, int to) {
    const QList<quint64> dirs = tiffDirectoryOffsets(path);
    if (from >= dirs.size() || to >= dirs.size()) {
        return false;
    }
    return patchFile(path, tiffLinkPosition(path, dirs[from]), littleEndian32(quint32(dirs[to])));
}

// Every directory of a classic little-endian TIFF as its links lead, read from the bytes
// (libtiff stops at a page it cannot read; this does not). *loops is set when a link leads
// back to a directory met before.
inline QList<quint64> rawTiffChain(const QString& path, bool* loops = nullptr) {
    QList<quint64> offsets;
    if (loops) {
        *loops = false;
    }
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        return offsets;
    }
    const QByteArray bytes = f.readAll();
    auto number = [&](qint64 at, int width) -> quint64 {
        quint64 v = 0;
        for (int i = 0; i < width && at + i < bytes.size(); ++i) {
            v |= quint64(quint8(bytes[at + i])) << (8 * i);
        }
        return v;
    };
    quint64 next = number(4, 4);
    while (next != 0 && next + 2 <= quint64(bytes.size())) {
        if (offsets.contains(next)) {
            if (loops) {
                *loops = true;
            }
            break;
        }
        offsets.append(next);
        next = number(qint64(next) + 2 + 12 * qint64(number(qint64(next), 2)), 4);
    }
    return offsets;
}
