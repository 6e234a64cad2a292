#pragma once

// Looks inside JPEG files written by the program: the frame type and the luminance table;
// and makes JPEG files as cameras and other writers leave them.

#include <cstdio>  // before jpeglib.h, which uses FILE

#include <jpeglib.h>
#include <QByteArray>
#include <QList>
#include <algorithm>

namespace wk::test {

// 0xC0 (baseline), 0xC1, 0xC2 (progressive)...; 0 when the bytes are no JPEG.
inline int jpegFrameMarker(const QByteArray& bytes) {
    if (bytes.size() < 4 || quint8(bytes[0]) != 0xFF || quint8(bytes[1]) != 0xD8) {
        return 0;
    }
    qsizetype pos = 2;
    while (pos + 4 <= bytes.size()) {
        if (quint8(bytes[pos]) != 0xFF) {
            return 0;
        }
        const int marker = quint8(bytes[pos + 1]);
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
            marker != 0xCC) {
            return marker;
        }
        const int length = (quint8(bytes[pos + 2]) << 8) | quint8(bytes[pos + 3]);
        pos += 2 + length;
    }
    return 0;
}

// The luminance quantisation table of a JPEG file, read with libjpeg itself.
inline QList<int> lumaTable(const QByteArray& bytes) {
    jpeg_decompress_struct info;
    jpeg_error_mgr err;
    info.err = jpeg_std_error(&err);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.constData()), bytes.size());
    jpeg_read_header(&info, TRUE);
    QList<int> table;
    for (int i = 0; i < DCTSIZE2; ++i) {
        table.append(info.quant_tbl_ptrs[0]->quantval[i]);
    }
    jpeg_destroy_decompress(&info);
    return table;
}

// The table libjpeg writes for a quality, by the IJG scaling rule.
inline QList<int> expectedLumaTable(int quality) {
    static const int base[DCTSIZE2] = {
        16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
        14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
        18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
        49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
    const int scale = quality < 50 ? 5000 / quality : 200 - quality * 2;
    // libjpeg keeps quantval[] in natural (row by row) order, as above.
    QList<int> natural;
    for (int v : base) {
        natural.append(std::clamp((v * scale + 50) / 100, 1, 255));
    }
    return natural;
}

// The bytes with an Exif block (APP1) right after the start-of-image marker whose first
// directory gives this Orientation, in either byte order.
inline QByteArray withExifOrientation(const QByteArray& jpeg, int orientation, bool bigEndian) {
    auto put16 = [&](QByteArray& b, int v) {
        b.append(char(bigEndian ? (v >> 8) & 0xff : v & 0xff));
        b.append(char(bigEndian ? v & 0xff : (v >> 8) & 0xff));
    };
    auto put32 = [&](QByteArray& b, quint32 v) {
        for (int i = 0; i < 4; ++i) {
            const int shift = bigEndian ? 8 * (3 - i) : 8 * i;
            b.append(char((v >> shift) & 0xff));
        }
    };
    QByteArray tiff(bigEndian ? "MM" : "II");
    put16(tiff, 42);
    put32(tiff, 8);
    put16(tiff, 2);  // two entries: a resolution unit first, then the orientation
    put16(tiff, 0x0128);
    put16(tiff, 3);
    put32(tiff, 1);
    put16(tiff, 2);
    put16(tiff, 0);
    put16(tiff, 0x0112);
    put16(tiff, 3);
    put32(tiff, 1);
    put16(tiff, orientation);
    put16(tiff, 0);
    put32(tiff, 0);
    const QByteArray body = QByteArray("Exif\0\0", 6) + tiff;
    QByteArray segment("\xff\xe1", 2);
    segment.append(char(((body.size() + 2) >> 8) & 0xff));
    segment.append(char((body.size() + 2) & 0xff));
    segment.append(body);
    return jpeg.left(2) + segment + jpeg.mid(2);
}

// The bytes with a few stray bytes put before the first header segment of type 'marker'.
inline QByteArray withStrayBytesBefore(const QByteArray& jpeg, int marker) {
    const QByteArray stray("\x12\x34\x00\x56", 4);
    qsizetype pos = 2;
    while (pos + 4 <= jpeg.size() && quint8(jpeg[pos]) == 0xFF) {
        if (quint8(jpeg[pos + 1]) == marker) {
            return jpeg.left(pos) + stray + jpeg.mid(pos);
        }
        pos += 2 + ((quint8(jpeg[pos + 2]) << 8) | quint8(jpeg[pos + 3]));
    }
    return {};
}

}  // namespace wk::test
