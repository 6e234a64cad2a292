#pragma once

// Pages and pointer input for the handwritten notes tests.

#include <jpeglib.h>
#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QPointingDevice>
#include <QRandomGenerator>
#include <QTabletEvent>
#include <QWidget>
#include <algorithm>
#include <cstdio>

namespace wk::test {

// A page like a scanned sheet: near-white with a little noise and some grey lines, so
// that it neither compresses to nothing nor is uniform.
inline QImage paperPage(int width, int height, quint32 seed = 7) {
    QImage image(width, height, QImage::Format_RGB32);
    QRandomGenerator rng(seed);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<quint32*>(image.scanLine(y));
        const bool ruled = y % 90 == 60;
        for (int x = 0; x < width; ++x) {
            const int v = (ruled ? 200 : 250) + int(rng.bounded(5));
            row[x] = qRgb(v, v, v - 2);
        }
    }
    return image;
}

inline QImage whitePage(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    return image;
}

inline void sendMouse(QWidget* widget, QEvent::Type type, QPointF at, Qt::MouseButton button,
                      Qt::MouseButtons buttons) {
    QMouseEvent event(type, at, widget->mapToGlobal(at), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

inline const QPointingDevice* testPen() {
    static QPointingDevice pen(
        QStringLiteral("test pen"), 4711, QInputDevice::DeviceType::Stylus,
        QPointingDevice::PointerType::Pen,
        QInputDevice::Capability::Position | QInputDevice::Capability::Pressure, 1, 3);
    return &pen;
}

inline void sendTablet(QWidget* widget, QEvent::Type type, QPointF at, Qt::MouseButton button,
                       Qt::MouseButtons buttons) {
    QTabletEvent event(type, testPen(), at, widget->mapToGlobal(at), 0.5, 0, 0, 0, 0, 0,
                       Qt::NoModifier, button, buttons);
    QApplication::sendEvent(widget, &event);
}

// True when the pixel is clearly of the colour (a stroke's middle, not its soft edge).
inline bool near(QRgb pixel, const QColor& colour, int tolerance = 40) {
    return std::abs(qRed(pixel) - colour.red()) <= tolerance &&
           std::abs(qGreen(pixel) - colour.green()) <= tolerance &&
           std::abs(qBlue(pixel) - colour.blue()) <= tolerance;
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

}  // namespace wk::test
